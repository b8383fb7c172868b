// Lightning: bolts between points of the world, drawn by the renderer.
#pragma once

#include "foundation/basic_types.h"

void update_lightning();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_lightning();
void initialize_lightning_for_new_map();
void dispose_lightning();
