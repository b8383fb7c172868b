// Sprites.
#pragma once

#include "foundation/basic_types.h"

struct render_view;

void initialize_sprites_for_new_map();
void dispose_sprites();

// Per drawn frame: the sprite pass's constants from the view, then the
// sprites outside it culled. Least behaviour until sprites are built.
void prepare_sprite_frame(const render_view *view);
void cull_sprites(const render_view *view);
