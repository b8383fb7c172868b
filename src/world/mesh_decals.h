// Mesh decals.
#pragma once

#include "foundation/basic_types.h"

// The per-map calls below work on the array allocated here.
void initialize_mesh_decals();
void initialize_mesh_decals_for_new_map();
void dispose_mesh_decals();
