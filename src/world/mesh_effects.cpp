#include "world/mesh_effects.h"

// Nothing to do until the module is built.
void update_mesh_effects() {}

// Least behaviour until the module is built.
void initialize_mesh_effects() {}
void initialize_mesh_effects_for_new_map() {}
void dispose_mesh_effects() {}
