// Ground sprites.
#pragma once

#include "foundation/basic_types.h"

void initialize_ground_sprites();
// At map load, from the mesh loader: the ground sprites tag (the mesh's own tag when it names none).
void load_ground_sprites(tag sprites_tag);
void dispose_ground_sprites();
