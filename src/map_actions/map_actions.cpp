#include "map_actions/map_actions.h"

// Nothing to do until the module is built.
void map_actions_update() {}

// No map holds actions yet.
void for_each_map_action_parameter(tag, i16, map_action_parameter_visit, void *) {}

// Least behaviour until the module is built.
void initialize_map_actions() {}
void initialize_map_actions_for_new_map() {}
void dispose_map_actions() {}

// Nothing is loaded until the engine is built.
void map_actions_load(i32, i32, void *, bool) {}
void resolve_map_action_parameters() {}

i16 map_action_index_from_identifier(u16) { return -1; }
void map_action_succeed(i16) {}
