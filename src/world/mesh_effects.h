// Mesh effects: timed changes of the terrain mesh.
#pragma once

#include "foundation/basic_types.h"

void update_mesh_effects();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_mesh_effects();
void initialize_mesh_effects_for_new_map();
void dispose_mesh_effects();
