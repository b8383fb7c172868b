// The ground shadow decal ('shbl').
#pragma once

#include "foundation/basic_types.h"

void initialize_shbl_decal();
void initialize_shbl_decal_for_new_map();
void dispose_shbl_decal();
// The world frame's shadow decals. Least behaviour: nothing is drawn.
void draw_shbl_decals();
