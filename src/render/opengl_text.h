// Text on the OpenGL screen: glyph quads drawn from the glyph cache's atlas.
#pragma once

#include "platform/basic_types.h"

struct bitmap;

// One glyph: its place on the screen and its place in the atlas, in pixels.
struct opengl_glyph_quad {
    i16 x, y, width, height;
    i16 atlas_x, atlas_y;
};

// Draws the quads in screen pixels (origin top left) with the colour's 8-bit
// channels and alpha, under a projection of their own. The atlas (a 256 × 256
// one-byte bitmap of coverage) is sent again whenever its flag 0x1000 is set.
void opengl_draw_glyph_quads(bitmap *atlas, const opengl_glyph_quad *quads, i32 count, const u8 color[4],
                             i16 screen_width, i16 screen_height);
// Deletes the atlas texture (the context or the cache went away).
void opengl_dispose_glyph_texture();
