// The frame renderer.
#pragma once

#include "foundation/basic_types.h"

// 1 when the point (x, y in 1/8-cell units) lies in a cell with liquid media
// whose surface is above the ground there. Reads only the mesh, so the
// simulation may ask it.
bool point_is_submerged(i32 x, i32 y);

// Per-tick step of the full-screen colour flash.
void update_screen_flash();

// Overlays drawn after the world, in descending priority; at most 8.
typedef void (*post_frame_callback)(void *view);
void render_add_post_frame_callback(i16 priority, post_frame_callback callback);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
// The view record a frame is rendered for; built by the observer.
struct render_view {
    u32 flags;  // 0x1 drawn with the observer's own view
    u8 data[252];
};

void initialize_render();
bool initialize_render_for_new_map();
void dispose_render();
void setup_render_for_map();
void render_frame(render_view *view);

// Renders the observer's view once into a width × height rectangle centred in
// the screen view and reads it back, top row first, 4 bytes a pixel (red,
// green, blue, alpha); the bitmap's pixel format code in format.
bool render_snapshot(u8 *pixels, u16 width, u16 height, u16 *format);
