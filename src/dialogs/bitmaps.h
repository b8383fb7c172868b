// Bitmaps and colour tables: the 8-, 16- and 32-bit pictures of the 2D layer,
// their colours, and the software drawing into them.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct rectangle;
struct point2d;

enum : u16 {
    BITMAP_POWER_OF_TWO = 0x1,
    BITMAP_TRANSPARENT = 0x2,      // colour index 0 is left out of transfers
    BITMAP_RUN_LENGTH = 0x4,
    BITMAP_LEVELS_8 = 0x8,         // two-byte pixels: index and a 4-bit level
    BITMAP_LEVELS = 0x10,          // two-byte pixels transferred by level
    BITMAP_SINGLE_ADDRESS = 0x20,  // one data offset instead of a row table
    BITMAP_PADDED_ROWS = 0x40,     // run-length rows padded to an even byte count
    BITMAP_READ_ONLY = 0x80,
    BITMAP_DOUBLE_RESOLUTION = 0x100,
    BITMAP_LEVEL_FROM_TABLE = 0x800,
    BITMAP_NEEDS_UPLOAD = 0x1000,  // read and cleared by the OpenGL side
    BITMAP_OWN_OPACITY = 0x4000,   // 16-bit pixels with bit 15 as opacity
};

enum : i16 {
    PIXEL_FORMAT_1555 = 0,
    PIXEL_FORMAT_565 = 1,
    PIXEL_FORMAT_8888 = 2,
    PIXEL_FORMAT_16 = 3,
    PIXEL_FORMAT_INDEXED = 4,
    PIXEL_FORMAT_FIRST_OPENGL = 5,
    PIXEL_FORMAT_LAST_OPENGL = 9,
};

// "bitmap data": the 52-byte header, big-endian when stored. In memory a table
// of row offsets follows unless flag 0x20; row_0 and every table entry are
// byte offsets from the header itself, so the record keeps its stored size.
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
    u16 red, green, blue;  // 0..65535
    u16 flags;
};
static_assert(sizeof(rgb_color) == 8);
extern const byte_swap_descriptor rgb_color_descriptor;

constexpr i32 MAXIMUM_COLOR_TABLE_COLORS = 256;

// "color table": a count, two more words, 20 kept bytes, then the colours
// (32 + 8 × n bytes for n colours).
struct color_table_header {
    u32 count;
    u32 values[2];
    u8 kept[20];
};
static_assert(sizeof(color_table_header) == 32);
extern const byte_swap_descriptor color_table_header_descriptor;

// A whole colour table in memory: the header's fields, then room for 256 colours.
struct color_table {
    u32 color_count;
    u32 time_stamp;
    u32 reserved;
    u8 unused[20];
    rgb_color colors[MAXIMUM_COLOR_TABLE_COLORS];
};
static_assert(sizeof(color_table) == 2080);
extern const byte_swap_descriptor color_table_descriptor;

// Hue (65536 a full turn), saturation, value (0..65535) and flags.
struct hsv_color {
    u16 hue, saturation, value, flags;
};

// Span header and span of a run-length row.
struct bitmap_span_header {
    i16 span_count;
    i16 pixel_count;
};
struct bitmap_span {
    i16 first_x;
    i16 end_x;  // exclusive
};


void set_rgb_color(rgb_color *color, u16 red, u16 green, u16 blue);

bool bitmap_format_is_opengl(i16 format);
i16 get_pixel_format_bytes(i16 format);
// The bytes a header and its row table take.
constexpr i32 get_bitmap_header_size(i32 height, u16 flags) { return flags & BITMAP_SINGLE_ADDRESS ? 52 : 48 + 4 * height; }
constexpr i32 get_color_table_size(i32 colors) { return 32 + 8 * colors; }

// A zero-filled bitmap in one block (freed with dispose_pointer), or none.
bitmap *new_bitmap(i16 width, i16 height, i16 bytes_per_row, i16 format, u16 flags);
// Row offsets of a plain bitmap, or of a run-length one walked inside its
// stored size (data_size bytes after the header and table; < 0: trusted).
// False, with kind 10 reported, when the rows do not fit.
bool build_bitmap_row_table(bitmap *map, i64 data_size = -1);
void set_bitmap_texture_size(bitmap *map);
u8 *get_bitmap_row_address(bitmap *map, i32 x, i32 y);
const u8 *get_bitmap_row_address(const bitmap *map, i32 x, i32 y);

void byte_swap_bitmap_header(bitmap *map);
void byte_swap_color_table(color_table *table);
// The pixels (16-bit) or the row headers, spans and 16-bit pixels of run-length
// rows; size bounds the walk. to_memory: the headers are read after (true) or
// before (false) they are swapped.
bool byte_swap_bitmap_pixels(bitmap *map, i64 size, bool to_memory);

// Converts a collection's stored bitmap (size bytes from its header) for
// drawing: header, pixels, row table. A bitmap whose rows do not fit is made
// empty (0 × 0) so that nothing draws it.
void fix_up_collection_bitmap(void *data, u32 size);

void convert_bitmap_pixels(const color_table *table, const bitmap *source, u8 *destination, i32 width, i32 rows,
                           i32 destination_stride, i32 two_bytes);
i16 find_closest_color(const color_table *table, const rgb_color *color);
void rgb_to_hsv(const rgb_color *rgb, hsv_color *hsv);
void hsv_to_rgb(const hsv_color *hsv, rgb_color *rgb);

void fill_bitmap_rectangle(bitmap *map, const rgb_color *color, const rectangle *area, const rectangle *clip,
                           u16 translucency, const u8 *transparency_table);
void draw_line(bitmap *map, const rgb_color *color, u16 translucency, const u8 *transparency_table,
               const rectangle *clip, const point2d *a, const point2d *b);
void frame_bitmap_rectangle(bitmap *map, const rgb_color *color, const rectangle *area, const rectangle *clip,
                            u16 translucency, const u8 *transparency_table);
void frame_polygon(bitmap *map, const rgb_color *color, const rectangle *clip, u16 translucency,
                   const u8 *transparency_table, const point2d *points, i32 count);
void fill_polygon(bitmap *map, const rgb_color *color, const rectangle *clip, u16 translucency,
                  const u8 *transparency_table, const point2d *points, i32 count);

// A colour packed for a 16- or 32-bit format, as fills write it.
u32 pack_bitmap_color(i16 format, const rgb_color *color);
// Writes one packed pixel (the low byte on 8-bit bitmaps), blended over the
// pixel at level 1..15 of the transparency table; level 0 writes it as it is.
void put_bitmap_pixel(bitmap *map, i32 x, i32 y, u32 packed, i32 level, const u8 *transparency_table);

// The transfer mode draw_bitmap would use (after keying), 0 for none.
i16 get_bitmap_transfer_mode(const bitmap *destination, const bitmap *source, u16 translucency);
// shading_table: 256 u16 or u32 pixel values in the destination's format.
void draw_bitmap(bitmap *destination, const point2d *where, const bitmap *source, const rectangle *clip,
                 const void *shading_table, u16 translucency, const u8 *transparency_table);

enum : u16 {
    PLACE_LEFT = 0x1,
    PLACE_RIGHT = 0x2,
    PLACE_TOP = 0x4,
    PLACE_BOTTOM = 0x8,
    PLACE_ORIGIN_AT_CENTRE = 0x10,
    PLACE_GIVEN_SHADING = 0x20,
    PLACE_WRITE_BACK = 0x40,
};
void draw_sequence_frame(bitmap *destination, i16 collection, i16 sequence, i16 facing, i32 frame, rectangle *area,
                         const rectangle *clip, const void *shading_table, u16 translucency, i16 transparency_table,
                         u16 placement, i16 margin);
bitmap *new_bitmap_from_sequence(i16 collection, i16 sequence, i16 format, u16 flags, i16 source);
bitmap *new_picture_bitmap(tag picture_tag);
bitmap *scale_bitmap(bitmap *map, i16 width, i16 height);
void tile_bitmap(bitmap *destination, const bitmap *source, const rectangle *area, const rectangle *clip);
void tile_sequence_frames(bitmap *destination, i16 collection, i16 sequence, i16 facing, const rectangle *area,
                          const rectangle *clip, const void *shading_table, u16 translucency, i16 transparency_table);
