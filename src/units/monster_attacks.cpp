#include "units/monster_attacks.h"

#include "units/monsters.h"

i16 find_monster_target(i16, i16) { return -1; }

void set_monster_target(i16 monster_index, i16 target, i16)
{
    monster_data *monster = get_monster(monster_index);
    if (!monster) return;
    monster->target = target;
    monster->flags |= MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_HAS_TARGET;
}

bool find_monster_retreat_destination(i16, world_point2d *, angle *) { return false; }
