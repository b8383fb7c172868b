// Connectors: chains between objects.
#pragma once

#include "foundation/basic_types.h"

void update_connectors();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_connectors();
void initialize_connectors_for_new_map();
void dispose_connectors();
void create_mesh_connectors();
