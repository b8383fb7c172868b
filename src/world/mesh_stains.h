// Terrain stains: colour blended into the terrain textures.
#pragma once

#include "foundation/basic_types.h"

// Start-up: no table yet.
void initialize_mesh_stains();
// New map, from mesh_load.
void allocate_mesh_stains();
// End of map.
void dispose_mesh_stains();
