// Scenery.
#pragma once

#include "foundation/basic_types.h"

void update_animated_scenery();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_scenery();
void initialize_scenery_for_new_map();
void dispose_scenery();
