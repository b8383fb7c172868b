/*
 * Sets up a small map with two players and test units, then runs scripted map actions on it one at
 * a time. The free functions read a unit's state or change it directly between those runs.
 */
#include "support/unit_behaviour_world.h"

#include <cstring>

#include "core/alliances.h"
#include "foundation/definitions.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/projectile_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/objects.h"

unit_behaviour_world::unit_behaviour_world(const std::string &markers, const std::string &script, i16 blocks,
    const std::string &more_mesh_lines)
{
    world = std::make_unique<test_world>(unit_map(blocks, blocks, markers + more_mesh_lines + script),
        unit_map_object_definitions());
    // A failed load or player set-up ends the constructor here, with no units placed and no
    // spatial groups started.
    if (!world->loaded || !make_test_players({0, 1})) return;
    game.game_time = 3;
    clear_alliances();
    // Units taken out of play leave a fading copy, an inert projectile.
    start_projectile_modules();
    units = place_test_units();
    // Strength is power x members: the test kind has none of its own.
    get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG))->power = 5;
    initialize_spatial_groups();
    initialize_spatial_groups_for_new_map();
}

i32 unit_behaviour_world::run(i32 n)
{
    // The groups are rebuilt before each action, so it sees units moved or changed since the last
    // one.
    build_spatial_groups();
    return execute_map_action(scripted_action(n));
}

i32 unit_behaviour_world::run_later(i32 n)
{
    // Only the clock moves, from 3 to 11 on a first call; no ticks are played in between.
    game.game_time += 8;
    return run(n);
}

bool scripted_action_active(i32 n)
{
    const map_action *action = get_map_action(scripted_action(n));
    return action && (action->flags & MAP_ACTION_ACTIVE);
}

world_point2d unit_goal(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    // The goal is the last waypoint: with three, index 2. A missing unit or an empty path gives
    // (-1, -1).
    return monster && monster->waypoint_count ? monster->waypoints[monster->waypoint_count - 1]
                                              : world_point2d{-1, -1};
}

void place_unit(i16 unit, i32 x, i32 y)
{
    const i16 object = get_monster(unit)->object;
    // The object leaves its cell while its old position still stands, and is linked again once the
    // new one is set. Height is left alone.
    unlink_object_from_cell(object);
    get_object(object)->position.x = x;
    get_object(object)->position.y = y;
    link_object_to_cell(object);
}

void set_unit_melee_mark(i16 unit, bool melee)
{
    // The mark is written to the definition, so it affects every unit that shares it.
    u8 *definition = reinterpret_cast<u8 *>(get_monster_definition(get_monster(unit)->definition_index));
    const u16 mark = melee ? 1 : 0;
    std::memcpy(definition + 604, &mark, 2);
}
