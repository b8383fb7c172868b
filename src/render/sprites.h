// Sprites.
#pragma once

#include "foundation/basic_types.h"

struct render_view;

void initialize_sprites_for_new_map();
void dispose_sprites();

// The sprite type of a 'spri' tag, -1 when missing. Least behaviour until
// sprites are built: a number for each existing tag.
i16 get_sprite_index(tag sprite_tag);
// A sprite of the type (variant -1: random); -1 when none. Least behaviour: none.
i16 new_sprite(i16 sprite_type, i16 variant);

// Per drawn frame: the sprite pass's constants from the view, then the
// sprites outside it culled. Least behaviour until sprites are built.
void prepare_sprite_frame(const render_view *view);
void cull_sprites(const render_view *view);
