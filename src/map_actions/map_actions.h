// The map-action engine: the scripted actions of a map.
#pragma once

#include "foundation/basic_types.h"

// Runs the actions at game time 0 and whenever game time & 7 == 3.
void map_actions_update();

// Calls visit with the elements of every parameter of the given parameter
// type (links followed) of every action whose type code is action_type.
typedef void (*map_action_parameter_visit)(const i16 *elements, i16 count, void *context);
void for_each_map_action_parameter(tag action_type, i16 parameter_type, map_action_parameter_visit visit,
    void *context);

// From mesh_load: the map's actions (count records of 64 bytes, then their
// parameters, size bytes in all), swapped in place when asked.
void map_actions_load(i32 count, i32 size, void *data, bool swap);
// From mesh_load, after the media flags: resolves the parameters that name definitions.
void resolve_map_action_parameters();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_map_actions();
void initialize_map_actions_for_new_map();
void dispose_map_actions();

// The map action with that identifier, -1 none. Least behaviour until the
// engine is built: none.
i16 map_action_index_from_identifier(u16 identifier);
// The map action succeeds. Least behaviour: nothing.
void map_action_succeed(i16 map_action_index);
