// Sprites.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/maths.h"

struct render_view;
struct world_point3d;

// Sprite flags.
constexpr u8 SPRITE_VISIBLE = 0x1;
constexpr u8 SPRITE_IN_VIEW = 0x4;
constexpr u8 SPRITE_PLACED = 0x8;       // inside the map's grid
constexpr u8 SPRITE_EXPENDABLE = 0x10;
constexpr u8 SPRITE_GROUND = 0x40;

// A sprite record of the plain pool.
struct sprite {
    i32 x, y, z;
    angle facing;
    u8 flags;
    u8 unused_15;
    u8 colors[4];
    i16 draw_slot;
    i16 type;               // -1: free
};
static_assert(sizeof(sprite) == 24);

// 65534 records: an index is handed out as an i16 holding its u16 value, so
// -1 (0xFFFF) is never a sprite.
constexpr i32 MAXIMUM_SPRITES = 65534;

void initialize_sprites_for_new_map();
void dispose_sprites();

// The sprite type of a 'spri' tag, -1 when missing. Least behaviour until
// sprites are built: a number for each existing tag.
i16 get_sprite_index(tag sprite_tag);
// A sprite of the type (variant -1: random) from the pool; -1 for an unknown
// type or when the pool is empty.
i16 new_sprite(i16 sprite_type, i16 variant);
void delete_sprite(i16 sprite);
// The live sprite, nullptr for none.
sprite *get_sprite(i16 sprite);
// Number of sprites in use.
i32 get_sprite_count();
// Sets the sprite's flags and moves it to the point; flag 8 says it lies
// inside the map's grid.
void place_sprite(i16 sprite, const world_point3d &location, u16 flags);
// Advances its animation by the ticks; nonzero when it has ended. Least
// behaviour until sprites are drawn: never ends (0).
i32 animate_sprite(i16 sprite, i16 ticks);
// Least behaviour until sprites are drawn: nothing entered (0).
i32 add_sprite_to_draw_list(i16 sprite);
// Deletes every sprite carrying the expendable flag.
void delete_expendable_sprites();
// Deletes the sprites standing in cells x0..x1-1, y0..y1-1 that carry the flag.
void delete_sprites_in_cells(i32 x0, i32 y0, i32 x1, i32 y1, u16 flag);
// Live sprites carrying all the flags.
i32 count_sprites_with_flags(u16 flags);

// Per drawn frame: the sprite pass's constants from the view, then the
// sprites outside it culled. Least behaviour until sprites are built.
void prepare_sprite_frame(const render_view *view);
void cull_sprites(const render_view *view);
// The world frame's sprite pass. Least behaviour until sprites are drawn:
// nothing is drawn.
void draw_sprites();
