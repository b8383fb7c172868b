#include "world/mesh_subsections.h"

// Least behaviour until the module is built.
bool build_mesh_subsections() { return true; }
void dispose_mesh_subsections() {}
