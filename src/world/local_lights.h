// Local lights: short-lived lights attached to objects and points.
#pragma once

#include "foundation/basic_types.h"

void update_local_lights();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_local_lights();
void initialize_local_lights_for_new_map();
void dispose_local_lights();
