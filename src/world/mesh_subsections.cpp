#include "world/mesh_subsections.h"

// Least behaviour until the module is built.
bool build_mesh_subsections() { return true; }
void dispose_mesh_subsections() {}

// No model is listed until the subsections are built.
bool mesh_subsection_model_collision(const world_point3d &, world_point3d *, i16, world_vector3d *, i16)
{
    return false;
}
