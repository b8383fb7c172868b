#include "render/sprites.h"

// Least behaviour until the module is built.
void initialize_sprites_for_new_map() {}
void dispose_sprites() {}

void prepare_sprite_frame(const render_view *) {}
void cull_sprites(const render_view *) {}
