// Damage and death of units.
#pragma once

#include "foundation/basic_types.h"

// Kills the unit for the cause. Least behaviour until death is built: the
// unit is deleted (argument 1).
void kill_monster(i16 monster_index, i16 cause);
struct damage_definition;
struct damage_origin;
// Damage dealt to a unit (the origin's amount already scaled). Least behaviour
// until wounds are built: the unit's object takes it through damage_object,
// and below 1 vitality the unit is killed.
void damage_monster(i16 monster_index, const damage_definition *damage, damage_origin *origin);
// Kills every unit of the team.
void kill_all_monsters_of_team(i16 team);
