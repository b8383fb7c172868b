// The cache of map entry points that the new-game and multiplayer screens list.
#pragma once

#include "foundation/basic_types.h"

bool build_entry_point_cache();

struct game_setup;

// The single-player new-game screen; with a level (not -1) it sets that level
// up as a local game without asking. True when a game was chosen.
bool run_new_game_screen(game_setup *setup, tag level);
