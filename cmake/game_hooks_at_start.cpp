// Linked into the fuzz targets and the benchmarks, which have no main of their
// own to do it: the simulation's hooks hold the game's services from the start,
// as in the game.
#include "game/game_hooks.h"

static const bool game_hooks_registered = (register_game_hooks(), true);
