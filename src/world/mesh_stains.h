// Terrain stains: colour blended into the terrain textures.
#pragma once

#include "foundation/basic_types.h"

struct render_view;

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

// Stains the terrain at the point (strength 1..255). Least behaviour until
// stains are built: nothing.
void add_mesh_stain(const world_point3d *point, u8 red, u8 green, u8 blue, u8 strength);

// Per drawn frame: spreads and fades the stain colours of the visible
// subsections. Least behaviour until terrain stains are built.
void update_mesh_stains(const render_view *view);
