// Mesh effects: timed changes of the terrain mesh.
#pragma once

#include "foundation/basic_types.h"

void update_mesh_effects();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_mesh_effects();
void initialize_mesh_effects_for_new_map();
void dispose_mesh_effects();

#include "foundation/definitions.h"

// "mesh_effect" ('meef', version 1, 32 definitions of 36 bytes).
extern definition_group mesh_effect_definitions;
// Starts the effect centred at (x, y); least behaviour until effects are built: nothing.
void new_mesh_effect(i16 definition, i32 x, i32 y);
