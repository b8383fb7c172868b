#include "world/mesh_decals.h"

// Least behaviour until the module is built.
void initialize_mesh_decals() {}
void initialize_mesh_decals_for_new_map() {}
void dispose_mesh_decals() {}
