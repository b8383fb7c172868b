// Bitmaps and colour tables: the 8-, 16- and 32-bit pictures of the 2D layer.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/byte_swapping.h"

constexpr u16 BITMAP_TRANSPARENT = 0x2;
constexpr u16 BITMAP_RUN_LENGTH = 0x4;
constexpr u16 BITMAP_SINGLE_ADDRESS = 0x20;
constexpr i16 PIXEL_FORMAT_INDEXED = 4;

// "bitmap data": the 52-byte header, big-endian when stored. In memory (and
// in a stored collection, as zeros) a row table follows unless flag 0x20.
struct bitmap {
    i16 width;
    i16 height;
    i16 bytes_per_row;
    u16 flags;
    i16 bits_per_pixel;
    i16 log2_width;
    i16 log2_height;
    i16 pixel_size_shift;
    i16 pixel_format;
    u8 kept_18[6];
    i16 reset_24;
    u8 kept_26[2];
    i16 log2_texture_width;
    i16 log2_texture_height;
    i16 texture_height;
    i16 texture_width;
    u8 kept_36[8];
    u32 reset_44;
    u32 row_0;
};
static_assert(sizeof(bitmap) == 52);
extern const byte_swap_descriptor bitmap_header_descriptor;

struct rgb_color {
    u16 red, green, blue, flags;
};
static_assert(sizeof(rgb_color) == 8);

// "color table": a count, two more words, 20 kept bytes, then the colours
// (32 + 8 × n bytes for n colours).
struct color_table_header {
    u32 count;
    u32 values[2];
    u8 kept[20];
};
static_assert(sizeof(color_table_header) == 32);
extern const byte_swap_descriptor color_table_header_descriptor;
extern const byte_swap_descriptor rgb_color_descriptor;

constexpr i32 MAXIMUM_COLOR_TABLE_COLORS = 256;

// A whole colour table in memory: the header's fields, then room for 256 colours.
struct color_table {
    u32 color_count;
    u32 time_stamp;
    u32 reserved;
    u8 unused[20];
    rgb_color colors[MAXIMUM_COLOR_TABLE_COLORS];
};
static_assert(sizeof(color_table) == 2080);

// The bytes a header and its row table take.
constexpr i32 get_bitmap_header_size(i32 height, u16 flags) { return flags & BITMAP_SINGLE_ADDRESS ? 52 : 48 + 4 * height; }

// Converts a collection's stored bitmap (size bytes) for drawing. Least
// behaviour until the 2D layer lands: the header is converted, the pixels are
// left for drawing, which nothing in the simulation does.
void fix_up_collection_bitmap(void *data, u32 size);
