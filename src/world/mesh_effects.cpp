#include "world/mesh_effects.h"

// Nothing to do until the module is built.
void update_mesh_effects() {}

// Least behaviour until the module is built.
definition_group mesh_effect_definitions = {"mesh_effect", 'meef', 1, 32, 36, nullptr, nullptr, nullptr, nullptr,
    nullptr};

void initialize_mesh_effects() { allocate_definitions(&mesh_effect_definitions); }
void initialize_mesh_effects_for_new_map() { make_definitions_valid(&mesh_effect_definitions); }
void dispose_mesh_effects() { make_definitions_invalid(&mesh_effect_definitions); }

void new_mesh_effect(i16, i32, i32) {}
