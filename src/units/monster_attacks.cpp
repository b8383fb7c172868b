#include "units/monster_attacks.h"

#include "foundation/definitions.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"

const monster_attack *attack_definition_for(const monster_data *monster, i16 attack)
{
    const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
    if (!definition) return nullptr;
    if (attack == MONSTER_ARTIFACT_ATTACK) {
        if (monster->artifact < 0) return nullptr;
        const u8 *artifact = static_cast<const u8 *>(get_definition(&artifact_definitions, monster->artifact));
        // The artifact's attack record sits at byte 84 of its definition.
        return artifact ? reinterpret_cast<const monster_attack *>(artifact + 84) : nullptr;
    }
    if (attack < 0 || attack >= definition->attack_count || attack >= MAXIMUM_MONSTER_ATTACKS) return nullptr;
    return &definition->attacks[attack];
}

i16 find_monster_target(i16, i16) { return -1; }

i32 set_monster_target(i16 monster_index, i16 target, i16)
{
    monster_data *monster = get_monster(monster_index);
    if (!monster || !get_monster(target)) return 0;
    monster->target = target;
    monster->flags |= MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_HAS_TARGET;
    return 1;
}

bool find_monster_retreat_destination(i16, world_point2d *, angle *) { return false; }

i16 choose_monster_attack(i16, i16) { return -1; }
i32 monster_attack_range_test(i16) { return 0; }
i32 fire_monster_attack(i16, i16, i16) { return 0; }
i32 fire_monster_on_the_move(i16) { return 0; }
bool get_monster_intercept_point(i16, world_point2d *) { return false; }
