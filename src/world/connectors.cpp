#include "world/connectors.h"

#include "foundation/definitions.h"

definition_group connector_definitions = {"connector definitions", 'conn', 1, 4, sizeof(connector_definition),
    nullptr, nullptr, nullptr, nullptr, connector_definition_descriptor};

void initialize_connectors()
{
    allocate_definitions(&connector_definitions);
}

void initialize_connectors_for_new_map()
{
    make_definitions_invalid(&connector_definitions);
    make_definitions_valid(&connector_definitions);
}

void dispose_connectors()
{
    make_definitions_invalid(&connector_definitions);
}

// Nothing to do until the module is built.
void update_connectors() {}
void create_mesh_connectors() {}
