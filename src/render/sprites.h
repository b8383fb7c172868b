// Sprites.
#pragma once

#include "foundation/basic_types.h"

void initialize_sprites_for_new_map();
void dispose_sprites();
