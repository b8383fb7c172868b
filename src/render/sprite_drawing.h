// The drawing of the sprites: the list of animated sprites, each frame's
// batch of those in view in depth order, and the shared atlas their frames'
// texels go into. The pool and the animation are world/sprites'.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct render_view;

constexpr i32 MAXIMUM_VISIBLE_SPRITES = 24000;
constexpr i32 SPRITE_BATCH_VERTICES = 1024;

struct sprite_frame_source {
    f32 corners[8];         // quad corner offsets (x, y), in size units
    f32 texture_positions[8];  // each corner's (f, g) inside the frame, 0..1
    f32 atlas_place[4];     // run time: s0, t0, s1, t1
    f32 unused_80[4];
    u32 stack_tag;          // 'txst'
    u32 stack_number;
    u32 texture_number;
    u32 pixels;             // run time
    i32 atlas_stamp;        // run time, -1 at load
    u32 resident;           // run time
    u16 width, height, channels;  // run time
    u16 unused_126;
};
static_assert(sizeof(sprite_frame_source) == 128);
inline constexpr byte_swap_code sprite_frame_source_descriptor[] = {-100, 1, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4,
    -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -2, -2, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<sprite_frame_source>(sprite_frame_source_descriptor));

// What the world tells the drawing: the pool was emptied; a listed sprite is
// being freed; the types were dropped (a new map, or the end with dispose);
// a type was taken from its tag's bytes, which hold together.
void sprite_pool_reset();
void sprite_freed(i16 sprite);
void sprite_types_reset(bool dispose);
void sprite_type_loaded(i16 type, tag sprite_tag, const u8 *data, u32 size);

// Lists an animated sprite for drawing; 1 when added. With the list full an
// expendable sprite is deleted instead.
i32 add_sprite_to_draw_list(i16 sprite);
i32 get_sprite_draw_list_count();

// Per frame: animates every listed sprite; one that runs out is deleted when
// expendable, else taken off the list.
void update_sprites(i16 elapsed);
// Adds the sprites placed in the grid in the cell rectangle (end excluded) to
// the frame's batch, skipping fogged ones under fog.
void collect_ground_sprites(i32 cell_left, i32 cell_top, i32 cell_right, i32 cell_bottom);
i32 get_sprite_batch_count();

// Per drawn frame: the sprite pass's constants from the view (camera, its
// right, up and forward vectors) and an empty batch; then the listed sprites
// are animated and the sprites in the view's cells collected.
void prepare_sprite_frame(const render_view *view);
void cull_sprites(const render_view *view);
// The world frame's sprite pass: the batch, far to near, through the atlas.
void draw_sprites();

// The atlas, for tests: 32 × 32 cells of 8 × 8 texels.
struct sprite_atlas_place {
    bool resident;
    i32 row, column;        // of its first cell
    i32 rows, columns;
};
sprite_atlas_place get_sprite_atlas_place(i16 type, i32 frame_source);
// Cells in use.
i32 count_sprite_atlas_cells();
i32 get_sprite_atlas_resets();
const u8 *get_sprite_atlas_pixels();
