#include "interface/map_list.h"

bool build_entry_point_cache() { return true; }

#include "core/game_data.h"

// Least behaviour until the screen is built: a given level is taken as chosen.
bool run_new_game_screen(game_setup *setup, tag level)
{
    if (!setup || level == NONE_TAG) return false;
    initialize_game_setup(setup, game_kind_local, level);
    return true;
}
