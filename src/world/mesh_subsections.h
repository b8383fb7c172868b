// Terrain subsections and their textures.
#pragma once

#include "foundation/basic_types.h"

// New map, from mesh_load: false on a data mismatch.
bool build_mesh_subsections();
// End of map.
void dispose_mesh_subsections();
