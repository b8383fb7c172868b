// Shading and transparency tables for the software span rasteriser: shading
// tables turn an 8-bit texel into a screen pixel at one of n levels,
// transparency tables blend two 5-bit channels at one of 16 levels.
#pragma once

#include "platform/basic_types.h"

struct color_table;
struct rgb_color;

constexpr i32 TRANSPARENCY_LEVELS = 16;
constexpr i32 TRANSPARENCY_TABLE_SIZE = TRANSPARENCY_LEVELS * 32 * 32;
constexpr i32 SHADING_ROW_ENTRIES = 256;

// Pixel formats of shading-table entries: 1-5-5-5, 5-6-5 and 8-8-8-8.
enum : i16 {
    SHADING_FORMAT_555 = 0,
    SHADING_FORMAT_565 = 1,
    SHADING_FORMAT_8888 = 2,
};

// Kinds of a shading row (a shading-ramp slot's kind).
enum : i16 {
    SHADING_ROW_PLAIN = -1,     // the colours as they are
    SHADING_ROW_TOWARD = 0,     // moved toward the slot's colour by value / 256
    SHADING_ROW_FILTERED = 1,   // seen through the slot's colour at strength value / 256
};

// One pixel of the format from 16-bit channels (0..65535).
u32 shading_pixel(i16 pixel_format, u32 red, u32 green, u32 blue);

// Bytes of one row of 256 entries; 0 when the bits per pixel do not fit the
// format (16 for formats 0 and 1, 32 for format 2), in which case the
// builders below build nothing.
i32 shading_row_size(i16 bits_per_pixel, i16 pixel_format);

// Fills the 16384-byte table of kind 0 (blend) or 1 (brightness-weighted) and
// returns it; another kind leaves it untouched and gives none.
u8 *build_transparency_table(i16 kind, u8 *table);

// n rows from black (row 0) to the full colours (row n - 1); with n = 1 the
// one row holds the full colours, with n < 1 nothing is built.
void build_linear_shading_table(i16 bits_per_pixel, i16 pixel_format, i16 levels, const color_table *colors,
    void *table);

// n rows: the rows up to the split (a 16.16 fraction of n - 1) move toward the
// dark colour, the rows above it toward the light colour; amounts in 1/256.
void build_tinted_shading_table(i16 bits_per_pixel, i16 pixel_format, i16 levels, const color_table *colors,
    void *table, i32 dark_amount, const rgb_color *dark_color, i32 split, i32 light_amount,
    const rgb_color *light_color);

// One row of 256 entries of the colour table through a shading-ramp slot
// (kind, value in 1/256, colour); a and b are passed through by the
// collections and not used. Entries past the table's colours are 0.
void build_shading_row(i16 bits_per_pixel, i16 pixel_format, const color_table *colors, void *row, i16 kind,
    i32 value, const rgb_color *color, i32 a, i32 b);
