// Projectiles in flight.
#pragma once

#include "foundation/basic_types.h"

void update_projectiles();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_projectiles();
void initialize_projectiles_for_new_map();
void dispose_projectiles();
