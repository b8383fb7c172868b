#include "world/mesh_stains.h"

// Least behaviour until the module is built.
void initialize_mesh_stains() {}
void allocate_mesh_stains() {}
void dispose_mesh_stains() {}
