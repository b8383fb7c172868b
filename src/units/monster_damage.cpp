#include "units/monster_damage.h"

#include "units/monsters.h"
#include "world/explosions.h"
#include "world/objects.h"

void kill_monster(i16 monster_index, i16) { delete_monster(monster_index, 1); }

void damage_monster(i16 monster_index, const damage_definition *damage, damage_origin *origin)
{
    monster_data *monster = get_monster(monster_index);
    if (!monster || monster->object == NONE || !damage || !origin) return;
    if (damage_object(monster->object, damage, origin->amount, 0, nullptr, nullptr)) kill_monster(monster_index, 0);
}

// Units are not killed by their team's fall until death is built.
void kill_all_monsters_of_team(i16) {}
