/*
 * Sets up a two-team map on which tests drive the attack AI by hand. The constructor loads the
 * world, places units and starts the spatial groups and the AI. Requests count only between
 * begin_run, which clears them, and end_run, which acts on them; target then reads the outcome.
 */
#include "support/attack_world.h"

#include "core/alliances.h"
#include "foundation/definitions.h"
#include "map_actions/attack_ai.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"

attack_world::attack_world(const std::string &markers, const std::string &script, i16 blocks)
{
    world = std::make_unique<test_world>(unit_map(blocks, blocks, markers + script), unit_map_object_definitions());
    // An early return leaves units empty, so ready() is false even when the map loaded but the
    // players failed.
    if (!world->loaded || !make_test_players({0, 1})) return;
    clear_alliances();
    units = place_test_units();
    kind = get_definition_index(&monster_definitions, TEST_MONSTER_TAG);
    get_monster_definition(kind)->power = 5;
    get_monster_definition(kind)->attack_gate = 1;
    initialize_spatial_groups();
    initialize_spatial_groups_for_new_map();
    initialize_attack_ai_for_new_map();
    // Each unit starts at target() == -1, so a target seen later came after setup.
    for (i16 unit : units) forget_target(unit);
}

i16 attack_world::new_kind(i16 power, i16 rating, u32 flags, i16 gate)
{
    monster_definition copy = *get_monster_definition(kind);
    copy.power = power;
    copy.attack_rating = rating;
    copy.attack_gate = gate;
    // Flags are only added to those of the test kind, whereas power, rating and gate are replaced.
    copy.flags |= flags;
    static i32 made = 0;
    // The counter is shared by all worlds in the process: 0 gives 'kdaa', 27 gives 'kdbb', and the
    // codes repeat after 676.
    const tag code = make_tag('k', 'd', char('a' + made / 26 % 26), char('a' + made % 26));
    made++;
    const i16 index = new_definition(&monster_definitions, code, &copy);
    if (index >= 0) monster_definitions.definition_flags[index] |= DEFINITION_READY;
    initialize_attack_ai_for_new_map();
    return index;
}

void attack_world::set_kind(i16 unit, i16 definition) { get_monster(unit)->definition_index = definition; }

void attack_world::begin_run()
{
    build_spatial_groups();
    reset_attack_ai_requests();
}

void attack_world::end_run() { update_attack_ai(); }

i32 attack_world::run_action(i32 n)
{
    begin_run();
    const i32 result = execute_map_action(scripted_action(n));
    end_run();
    return result;
}

i16 attack_world::target(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    return monster && (monster->flags & MONSTER_FLAG_DIRECT_ATTACK) ? monster->target : i16(-1);
}

void attack_world::forget_target(i16 unit)
{
    monster_data *monster = get_monster(unit);
    if (!monster) return;
    monster->target = -1;
    // target() goes by the direct attack flag, so resetting the index alone would leave the flag
    // stale.
    monster->flags &= ~(MONSTER_FLAG_HAS_TARGET | MONSTER_FLAG_DIRECT_ATTACK);
}
