#include "units/monster_damage.h"

#include "units/monsters.h"

void kill_monster(i16 monster_index, i16) { delete_monster(monster_index, 1); }

// Units are not killed by their team's fall until death is built.
void kill_all_monsters_of_team(i16) {}
