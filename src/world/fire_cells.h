// Fire cells: burning ground.
#pragma once

#include "foundation/basic_types.h"

void update_fire_cells();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_fire_cells();
void initialize_fire_cells_for_new_map();
void dispose_fire_cells();
