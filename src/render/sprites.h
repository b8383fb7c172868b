// Sprites.
#pragma once

#include "foundation/basic_types.h"

struct render_view;
struct world_point3d;

void initialize_sprites_for_new_map();
void dispose_sprites();

// The sprite type of a 'spri' tag, -1 when missing. Least behaviour until
// sprites are built: a number for each existing tag.
i16 get_sprite_index(tag sprite_tag);
// A sprite of the type (variant -1: random); -1 when none. Least behaviour: none.
i16 new_sprite(i16 sprite_type, i16 variant);
// Sets the sprite's flags, moves it to the point, links it into its grid cell
// and enters it into the draw list when visible. Least behaviour until sprites
// are built: nothing (no sprite exists).
void place_sprite(i16 sprite, const world_point3d &location, u16 flags);
// Deletes the sprites standing in cells x0..x1-1, y0..y1-1 that carry the flag.
// Least behaviour until sprites are built: nothing.
void delete_sprites_in_cells(i32 x0, i32 y0, i32 x1, i32 y1, u16 flag);

// Per drawn frame: the sprite pass's constants from the view, then the
// sprites outside it culled. Least behaviour until sprites are built.
void prepare_sprite_frame(const render_view *view);
void cull_sprites(const render_view *view);
