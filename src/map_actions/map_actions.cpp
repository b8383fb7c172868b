#include "map_actions/map_actions.h"

#include "core/game_data.h"
#include "units/spatial_groups.h"

// Until the engine is built no action runs; the spatial groups are still
// rebuilt at each of its runs, before the actions would run.
void map_actions_update()
{
    if (!game_globals) return;
    u32 time = game_globals->game_time;
    if (time != 0 && (time & 7) != 3) return;
    build_spatial_groups();
}

// No map holds actions yet.
void for_each_map_action_parameter(tag, i16, map_action_parameter_visit, void *) {}

// Least behaviour until the module is built.
void initialize_map_actions() { initialize_spatial_groups(); }
void initialize_map_actions_for_new_map() { initialize_spatial_groups_for_new_map(); }
void dispose_map_actions() {}

// Nothing is loaded until the engine is built.
void map_actions_load(i32, i32, void *, bool) {}
void resolve_map_action_parameters() {}
