#include "interface/interface_definition.h"

// Least behaviour until the module is built.
void initialize_interface() {}
void initialize_interface_for_new_map(tag) {}
void dispose_interface() {}
void load_interface_sounds() {}
