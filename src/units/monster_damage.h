// Damage and death of units.
#pragma once

#include "foundation/basic_types.h"

// Kills the unit for the cause. Least behaviour until death is built: the
// unit is deleted (argument 1).
void kill_monster(i16 monster_index, i16 cause);
// Kills every unit of the team.
void kill_all_monsters_of_team(i16 team);
