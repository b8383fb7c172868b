// Targets and attacks of units.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/maths.h"

// A target for the unit by search mode, -1 when none. Least behaviour until
// targeting is built: none.
i16 find_monster_target(i16 monster_index, i16 mode);
// Makes the unit attack the target: sets `target` and flags 0x9.
void set_monster_target(i16 monster_index, i16 target, i16 reason);
// Where the unit retreats to, and its facing there; false when nowhere.
// Least behaviour: nowhere.
bool find_monster_retreat_destination(i16 monster_index, world_point2d *destination, angle *facing);
