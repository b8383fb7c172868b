// Formations: the layouts units take when moved together.
#pragma once

#include "foundation/basic_types.h"

// Sends the local player's formation settings as a formation-settings command.
void update_formations();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_formations();
void initialize_formations_for_new_map(tag formation_tag);
// "formations" ('form'): made invalid at the end of each map.
struct definition_group;
extern definition_group formation_definitions;
