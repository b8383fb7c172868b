#include "world/connectors.h"

// Nothing to do until the module is built.
void update_connectors() {}

// Least behaviour until the module is built.
void initialize_connectors() {}
void initialize_connectors_for_new_map() {}
void dispose_connectors() {}
void create_mesh_connectors() {}
