// Explosions and area damage.
#pragma once

#include "foundation/basic_types.h"

void update_explosions();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_explosions();
void initialize_explosions_for_new_map();
void dispose_explosions();
