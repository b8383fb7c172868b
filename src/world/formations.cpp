#include "world/formations.h"

#include "foundation/definitions.h"

// Nothing to do until the module is built.
void update_formations() {}

// Least behaviour until the module is built.
void initialize_formations() { allocate_definitions(&formation_definitions); }
void initialize_formations_for_new_map(tag) {}

definition_group formation_definitions = {"formations", 'form', 1, 1, 40, nullptr, nullptr, nullptr, nullptr, nullptr};
