#include "world/mesh_stains.h"

// Least behaviour until the module is built.
void initialize_mesh_stains() {}
void allocate_mesh_stains() {}
void dispose_mesh_stains() {}

void exchange_mesh_stain(const world_point3d *, u8[4]) {}

void add_mesh_stain(const world_point3d *, u8, u8, u8, u8) {}

void update_mesh_stains(const render_view *) {}
