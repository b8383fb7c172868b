// Bitmaps, colours and colour tables.
#pragma once

#include "foundation/basic_types.h"

struct rgb_color {
    u16 red, green, blue;  // 0..65535
    u16 flags;
};
static_assert(sizeof(rgb_color) == 8);

constexpr i32 MAXIMUM_COLOR_TABLE_COLORS = 256;

struct color_table {
    u32 color_count;
    u32 time_stamp;
    u32 reserved;
    u8 unused[20];
    rgb_color colors[MAXIMUM_COLOR_TABLE_COLORS];
};
static_assert(sizeof(color_table) == 2080);

struct bitmap;
