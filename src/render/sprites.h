// Sprites.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/maths.h"

struct render_view;

constexpr i32 MAXIMUM_SPRITES = 65534;
// Sprite flags. In use is this module's own bit, kept out of the others' way.
constexpr u16 SPRITE_ANIMATED = 0x1;
constexpr u16 SPRITE_PLACED = 0x8;        // inside the grid of 8192-unit cells
constexpr u16 SPRITE_EXPENDABLE = 0x10;
constexpr u16 SPRITE_IN_USE = 0x8000;

struct sprite_data {
    world_point3d position;
    i16 type, variant;
    u16 flags;
};

void initialize_sprites_for_new_map();
void dispose_sprites();

// The sprite type of a 'spri' tag, -1 when missing. Least behaviour until
// sprites are built: a number for each existing tag.
i16 get_sprite_index(tag sprite_tag);
// A sprite of the type from the pool of 65534 (variant -1: random; the first
// until sprite types are loaded whole); -1 for an unknown type or an empty pool.
// Numbers past 32767 are negative as i16: only -1 means none.
i16 new_sprite(i16 sprite_type, i16 variant);
void delete_sprite(i16 sprite);
// The live sprite, NULL for any other index.
const sprite_data *get_sprite(i16 sprite);
// Sets the sprite's flags and moves it to the point, placed in the grid
// (flag 8) only when the point lies on the map.
void place_sprite(i16 sprite, const world_point3d &location, u16 flags);
// Deletes the sprites standing in cells x0..x1-1, y0..y1-1 that carry the flag.
void delete_sprites_in_cells(i32 x0, i32 y0, i32 x1, i32 y1, u16 flag);
// Live sprites carrying all the flags.
i32 count_sprites_with_flags(u16 flags);

// Per drawn frame: the sprite pass's constants from the view, then the
// sprites outside it culled. Least behaviour until sprites are built.
void prepare_sprite_frame(const render_view *view);
void cull_sprites(const render_view *view);
