// Terrain stains: colour blended into the terrain textures.
#pragma once

#include "foundation/basic_types.h"

// Start-up: no table yet.
void initialize_mesh_stains();
// New map, from mesh_load.
void allocate_mesh_stains();
// End of map.
void dispose_mesh_stains();

#include "foundation/maths.h"

// Exchanges stain colour between the ground at the point and a tint (r, g,
// b, a). Least behaviour until terrain stains are built: nothing changes.
void exchange_mesh_stain(const world_point3d *point, u8 tint[4]);
