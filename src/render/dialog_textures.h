// Dialogs as textures: each dialog draws into a 16-bit surface (format 0,
// 1-5-5-5 with bit 15 as opacity) cut into texture tiles; only the changed
// rectangles of a tile are sent, when the tile is next bound.
#pragma once

#include "platform/basic_types.h"
#include "dialogs/rectangles.h"

struct dialog;
struct opengl_texture;

// A dialog's tiles form an array ended by a record whose dialog is none.
struct opengl_dialog_tile {
    dialog *window;
    opengl_texture *texture;
    rectangle bounds;  // dialog coordinates
    rectangle dirty;
    u32 dirty_flag;
};

constexpr i32 DIALOG_SURFACE_MAXIMUM_SIDE = 4096;

// (remaining extent) -> used extent and texture size.
void texture_tile_size(i32 remaining, i32 *used, i32 *texture_size);

// Makes the surface and tiles when missing, then draws the dialog into it.
void opengl_prepare_dialog(dialog *window);
// None: the whole dialog.
void opengl_invalidate_dialog_rect(dialog *window, const rectangle *area);
void opengl_dispose_dialog(dialog *window);
// False when there was nothing to draw (no surface or no tiles, or no context).
bool opengl_draw_dialog(dialog *window);

// The bitmap texture cache: 32 (bitmap, key) slots. Binds the texture of the
// pair on unit 0, making it on first use; owner is the colour table of 8-bit
// pixels. A 33rd pair takes its home slot from the pair there (logged).
struct bitmap;
struct color_table;
void opengl_bind_bitmap_texture(bitmap *map, const color_table *owner, u32 key, bool with_alpha);
// Map start and end: every slot is emptied and its texture deleted.
void opengl_clear_bitmap_textures();
// The slot a pair sits in, -1 when it has none (tests).
i32 find_bitmap_texture_slot(const bitmap *map, u32 key);

// Texels sent to OpenGL by dialog tiles so far (tests and benchmarks).
u64 get_dialog_texels_sent();
// Test seam: take the 32-bit path as a driver without packed BGRA would.
extern bool dialog_textures_without_packed_pixels;
