// The cache of map entry points that the new-game and multiplayer screens list.
#pragma once

#include "foundation/basic_types.h"

bool build_entry_point_cache();
