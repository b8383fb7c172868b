// The software polygon rasteriser: draws a frame's polygon list into a
// bitmap of pixel mode 0 (1-5-5-5) or 1 (5-6-5) without OpenGL. Triangles and
// rectangles are textured from 8-bit collection bitmaps through shading
// tables and optionally blended through transparency tables.
#pragma once

#include "platform/basic_types.h"
#include "render/frame.h"

struct bitmap;

// Drawable kinds the rasteriser draws; other kinds are skipped.
enum : u16 {
    DRAWABLE_TEXTURED_TRIANGLE = 0,      // a power-of-two collection bitmap
    DRAWABLE_LARGE_TEXTURE_TRIANGLE = 1, // a 512 × 512 bitmap, coordinates held as 8.24
    DRAWABLE_TEXTURED_TRIANGLE_2 = 2,    // drawn as kind 0
    DRAWABLE_SCALED_RECTANGLE = 5,       // a bitmap scaled into a rectangle
    DRAWABLE_FLAT_TRIANGLE = 6,          // one colour
};

// Drawable flags the rasteriser reads.
enum : u32 {
    DRAWABLE_NOT_IN_SOFTWARE = 0x1,      // never drawn by the walk
    DRAWABLE_FIRST_PASS = 0x2,
    DRAWABLE_SECOND_PASS = 0x4,
    DRAWABLE_TRANSPARENT = 0x8,          // blend even with shade 0
    DRAWABLE_MIRROR_HORIZONTAL = 0x20,   // rectangles
    DRAWABLE_MIRROR_VERTICAL = 0x40,     // rectangles
    DRAWABLE_SECOND_TRANSPARENCY_TABLE = 0x80,
};

struct software_vertex {
    // Texture coordinates. Kinds 0 and 2: 16.16 with 1.0 the whole bitmap
    // (the bitmap repeats). Kind 1: whole values, held as value << 24, where
    // one unit is 8 texels and the 512-texel bitmap repeats every 64 units.
    i32 u, v;
    i16 x, y;        // screen pixel
    u16 color[3];    // kind 6: red, green and blue, 0..65535
    u16 unused;
};

// Kinds 0, 1, 2 and 6 (kind 6 reads only the vertices, flags and shade).
struct software_triangle {
    drawable header;
    const software_vertex *vertices[3];
    u16 shade;         // bits 12-15: transparency level; 0 opaque unless DRAWABLE_TRANSPARENT
    i16 collection;
    i8 color_table;
    i8 shading;        // row of the shading table, -1 its first
    i16 bitmap_index;
};

// Kind 5: the bitmap scaled into left..right, top..bottom (right and bottom
// excluded), drawn only on rows first_row..end_row, which the walk clamps to
// the view bitmap and writes back.
struct software_rectangle {
    drawable header;
    u16 shade;
    i16 collection;
    i8 color_table;
    i8 shading;
    i16 bitmap_index;
    i16 left, top, right, bottom;
    i16 first_row, end_row;
};

// Draws the list into the view's bitmap when it is in mode 0 or 1: three
// passes, each from the last drawable to the first: flag 0x2, then flag 0x4,
// then neither; drawables with flag 0x1 never.
void render_software_polygons(const render_view *view, const polygon_list *list);

// Where the rasteriser finds bitmaps and tables: the collections by default.
// Tests put their own here.
struct software_rasterizer_lookups {
    bitmap *(*get_bitmap)(i16 collection, i16 bitmap_index);
    const u8 *(*get_shading_table)(i16 collection, i16 table, i16 shade);
    const u8 *(*get_transparency_table)(i16 which);
};
extern software_rasterizer_lookups rasterizer_lookups;
