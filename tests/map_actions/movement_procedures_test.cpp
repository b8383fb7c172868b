// Movement procedures ('move', 'rout', 'wand') and the ambient wanderers
// ('chic', 'deer', 'peas') on kit-built maps with units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "map_actions/action_procs.h"
#include "map_actions/ambient_life.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/movement_procedures.h"
#include "support/map_action_builder.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/objects.h"

namespace {

std::string points(i32 n, i32 x0, i32 y0, i32 step)
{
    std::string text;
    for (i32 i = 0; i < n; i++) text += " " + std::to_string(x0 + i * step) + " " + std::to_string(y0);
    return text;
}

world_point2d last_waypoint(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    return monster->waypoints[monster->waypoint_count - 1];
}

// How many global draws were made since the seed was `before` (-1 beyond 16).
i32 draws_since(u32 before)
{
    const u32 after = get_global_random_seed();
    set_global_random_seed(before);
    for (i32 n = 0; n <= 16; n++) {
        if (get_global_random_seed() == after) return n;
        global_random();
    }
    set_global_random_seed(after);
    return -1;
}

void move_object(i16 object, i32 x, i32 y)
{
    unlink_object_from_cell(object);
    get_object(object)->position.x = x;
    get_object(object)->position.y = y;
    link_object_to_cell(object);
}

struct move_world {
    test_world world;
    std::vector<i16> units;
    explicit move_world(const std::string &script, i16 blocks = 1)
        : world(unit_map(blocks, blocks, unit_marker_row(0, 2, 1024, 1024) + script), unit_map_object_definitions())
    {
        if (!world.loaded || !make_test_players({0, 1})) return;
        units = place_test_units();
    }
};

TEST(MoveAction, moves_up_to_sixteen_waypoints_and_refuses_more)
{
    move_world w("action \"sixteen\" 'move'\nparam 'subj' 2 1000 1001\nparam 'wayp' 13" + points(16, 2048, 4096, 256) +
                 "\naction \"seventeen\" 'move'\nparam 'subj' 2 1000\nparam 'wayp' 13" + points(17, 2048, 6000, 256) +
                 "\naction \"none\" 'move'\nparam 'subj' 2 1000\n"
                 "action \"no units\" 'move'\nparam 'subj' 2 1500\nparam 'wayp' 13 2048 2048\n");
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    ASSERT_EQ(w.units.size(), 2u);
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    for (i16 unit : w.units) {
        EXPECT_EQ(get_monster(unit)->waypoint_count, 16);
        EXPECT_NEAR(last_waypoint(unit).x, 2048 + 15 * 256, 512);  // the pair keeps its spacing
    }
    EXPECT_EQ(execute_map_action(scripted_action(1)), 0);
    EXPECT_EQ(last_waypoint(w.units[0]).y, 4096);  // unchanged
    EXPECT_EQ(execute_map_action(scripted_action(2)), 0);
    EXPECT_EQ(execute_map_action(scripted_action(3)), 0);
}

TEST(MoveAction, closest_leaves_one_point_and_player_ordered_units_are_dropped)
{
    move_world w("action \"closest\" 'move'\nparam 'subj' 2 1000 1001\nparam 'clos' 0\n"
                 "param 'wayp' 13 9000 9000 1300 3000 5000 200\n");
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    get_monster(w.units[1])->flags |= MONSTER_FLAG_PLAYER_ORDERED;
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    map_action_parameter_reference reference;
    ASSERT_TRUE(map_action_find_parameter(&reference, scripted_action(0), 0, 'wayp', parameter_points2d));
    EXPECT_EQ(reference.count, 1);
    world_point2d kept;
    ASSERT_TRUE(map_action_get_point2d(scripted_action(0), 'wayp', &kept, 0));
    EXPECT_EQ(kept.x, 1300);
    EXPECT_EQ(kept.y, 3000);
    EXPECT_EQ(get_monster(w.units[0])->waypoint_count, 1);
    EXPECT_EQ(last_waypoint(w.units[0]).x, 1300);
    EXPECT_EQ(get_monster(w.units[1])->waypoint_count, 0);  // under the player's orders
}

TEST(MoveAction, order_flags_follow_the_actions_flags)
{
    struct flag_case {
        const char *lines;
        u32 want_flags;  // of patrol, back and forth, final facing
        angle want_facing;
    };
    const flag_case cases[] = {
        {"", MONSTER_FLAG_FINAL_FACING, 0},  // a plain order keeps the unit's own facing bit
        {"param 'cycl' 0\n", MONSTER_FLAG_PATROL | MONSTER_FLAG_FINAL_FACING, 0},
        {"param 'back' 0\n", MONSTER_FLAG_PATROL | MONSTER_FLAG_PATROL_BACK_AND_FORTH | MONSTER_FLAG_FINAL_FACING, 0},
        {"param 'cycl' 0\nparam 'back' 0\n", MONSTER_FLAG_PATROL | MONSTER_FLAG_FINAL_FACING, 0},
        {"param 'fifa' 4 300\n", MONSTER_FLAG_FINAL_FACING, 300},
    };
    for (const flag_case &c : cases) {
        SCOPED_TRACE(c.lines);
        move_world w(std::string("action \"m\" 'move'\nparam 'subj' 2 1000\nparam 'wayp' 13 3000 3000 5000 3000\n") +
                     c.lines);
        ASSERT_TRUE(w.world.loaded) << w.world.problem;
        EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
        const monster_data *monster = get_monster(w.units[0]);
        EXPECT_EQ(monster->flags & (MONSTER_FLAG_PATROL | MONSTER_FLAG_PATROL_BACK_AND_FORTH | MONSTER_FLAG_FINAL_FACING),
            c.want_flags);
        if (c.want_facing) EXPECT_EQ(monster->final_facing, c.want_facing);
    }
}

TEST(RouteAction, each_unit_takes_its_nearest_destination_even_far_apart)
{
    // Destinations more than 46341 apart square past 32 bits.
    move_world w("action \"route\" 'rout'\nparam 'subj' 2 1000 1001\nparam 'dest' 13 48000 48000 49000 1024 1536 49000 49000 1024\n"
                 "action \"nowhere\" 'rout'\nparam 'subj' 2 1000\n",
        3);
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    EXPECT_EQ(execute_map_action(scripted_action(0)), 0);
    // Squares past 2^31: 47976 east beats 47978.7 south for the first unit.
    for (i16 unit : w.units) {
        EXPECT_EQ(last_waypoint(unit).x, 49000);
        EXPECT_EQ(last_waypoint(unit).y, 1024);
    }
    EXPECT_EQ(execute_map_action(scripted_action(1)), 0);  // no destination

    for (i16 unit : w.units) get_monster(unit)->action = monster_action_dead;
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS | MAP_ACTION_FINISHED);
}

TEST(WanderAction, scatters_about_the_centre_clamped_to_the_map)
{
    move_world w("action \"outside\" 'wand'\nparam 'subj' 2 1000 1001\nparam 'cent' 13 -5000 40000\nparam 'radi' 6 0\n"
                 "action \"inside\" 'wand'\nparam 'subj' 2 1000\nparam 'cent' 13 8000 8000\nparam 'radi' 6 1000\n"
                 "action \"no radius\" 'wand'\nparam 'subj' 2 1000\nparam 'cent' 13 8000 8000\n"
                 "action \"nobody\" 'wand'\nparam 'subj' 2 1500\nparam 'cent' 13 8000 8000\nparam 'radi' 6 1000\n");
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    u32 seed = get_global_random_seed();
    // Radius 0: both draws are still made and every unit goes to the centre,
    // held at the edge of the band along the map's edge (a unit walking into
    // the band leaves the battle).
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(draws_since(seed), 4);
    for (i16 unit : w.units) {
        EXPECT_EQ(last_waypoint(unit).x, MONSTER_EDGE_BAND);
        EXPECT_EQ(last_waypoint(unit).y, 32 * 512 - MONSTER_EDGE_BAND);
    }
    EXPECT_EQ(execute_map_action(scripted_action(1)), MAP_ACTION_SUCCESS);
    const world_point2d p = last_waypoint(w.units[0]);
    EXPECT_LE((p.x - 8000) * (p.x - 8000) + (p.y - 8000) * (p.y - 8000), 1001 * 1001);
    seed = get_global_random_seed();
    EXPECT_EQ(execute_map_action(scripted_action(2)), 0);
    EXPECT_EQ(execute_map_action(scripted_action(3)), 0);
    EXPECT_EQ(draws_since(seed), 0);
}

// ---------------------------------------------------------------- ambient life

// Units placed while the kind's definition carries the behaviour code get their
// own actions through new_monster, as a map's would.
struct ambient_world {
    test_world world;
    std::vector<i16> units;
    ambient_world(tag behaviour, const std::string &markers, i16 blocks = 1)
        : world(unit_map(blocks, blocks, markers), unit_map_object_definitions())
    {
        if (!world.loaded || !make_test_players({0, 1})) return;
        monster_definition *kind = get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG));
        if (!kind) return;
        // The units module's start-up and new-map steps, which a test world skips.
        initialize_monster_ambient_life();
        initialize_monster_ambient_life_for_new_map();
        kind->ambient_life = behaviour;
        units = place_test_units();
        kind->ambient_life = u32(NONE);
    }
};

i16 ambient_action_of(i16 unit)
{
    u16 identifier = get_monster(unit)->identifier;
    for (i16 i = 0; i < MAXIMUM_MAP_ACTIONS; i++) {
        if (!get_map_action(i)) continue;
        u16 subject = 0;
        if (map_action_get_parameters(i, 'subj', parameter_units, &subject, 1) == 1 && subject == identifier) return i;
    }
    return NONE;
}

TEST(AmbientLife, placed_units_get_an_action_and_a_record_until_the_pool_is_full)
{
    ambient_world w('chic', unit_marker_row(0, 2, 1024, 1024));
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    ASSERT_EQ(w.units.size(), 2u);
    const i16 action = ambient_action_of(w.units[1]);
    ASSERT_NE(action, NONE);
    const map_action *record = get_map_action(action);
    EXPECT_EQ(record->type, tag('chic'));
    EXPECT_EQ(record->mode, 2);
    EXPECT_EQ(record->flags & 0x0F, MAP_ACTION_INITIALLY_ACTIVE);
    EXPECT_STREQ(get_map_action_name(action), ("monster " + std::to_string(w.units[1]) + " ambient action").c_str());
    const auto *home = static_cast<const ambient_wanderer_record *>(get_monster_ambient_record(w.units[1]));
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->home_x, get_object(get_monster(w.units[1])->object)->position.x);
    EXPECT_EQ(home->timer, 0);
    EXPECT_EQ(get_ambient_life_free_bytes(), AMBIENT_LIFE_POOL_SIZE - 24);

    // 341 records of 12 bytes fit; the 342nd chicken gets its action only.
    i32 given = 2;
    while (get_ambient_life_free_bytes() >= 12) {
        ASSERT_NE(new_monster_ambient_action(w.units[0], 'chic'), 0u);
        given++;
    }
    EXPECT_EQ(given, 341);
    EXPECT_EQ(new_monster_ambient_action(w.units[0], 'chic'), 0u);
    // A code with no record, and 'soar' whose record stays zero until it soars.
    EXPECT_EQ(new_monster_ambient_action(w.units[0], 'abcd'), 0u);
    initialize_monster_ambient_life_for_new_map();
    EXPECT_EQ(new_monster_ambient_action(w.units[0], 'soar'), 1u);
    EXPECT_EQ(new_monster_ambient_action(w.units[0], 'deer'), 9u);
}

TEST(AmbientLife, units_placed_at_the_start_act_at_time_zero)
{
    ambient_world w('peas', unit_marker_row(0, 1, 8192, 8192), 2);
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    ASSERT_EQ(w.units.size(), 1u);
    set_map_action_test_time(0);
    run_map_actions_until(0);
    const auto *record = static_cast<const ambient_wanderer_record *>(get_monster_ambient_record(w.units[0]));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(get_monster(w.units[0])->waypoint_count, 1);  // wandered off at once
    const world_point2d p = last_waypoint(w.units[0]);
    const i64 dx = p.x - 8192, dy = p.y - 8192;
    EXPECT_GE(dx * dx + dy * dy, 5100LL * 5100);

    // A unit made once the map runs gets an action that is never activated.
    const i16 first = ambient_action_of(w.units[0]);
    get_monster(w.units[0])->ambient_action = new_monster_ambient_action(w.units[0], 'peas');
    i16 later = NONE;
    for (i16 i = 0; i < MAXIMUM_MAP_ACTIONS; i++)
        if (i != first && get_map_action(i) && get_map_action_type(i) == tag('peas')) later = i;
    ASSERT_NE(later, NONE);
    run_map_actions_until(64);
    EXPECT_TRUE(get_map_action(first)->flags & MAP_ACTION_ACTIVE);
    EXPECT_FALSE(get_map_action(later)->flags & MAP_ACTION_ACTIVE);
}

// One table for the three wanderers: a threat placed about the unit, its timer,
// a vitality drop and its speed give an order, a timer and a number of draws.
struct wanderer_case {
    const char *what;
    tag behaviour;
    i32 threat_cells;    // the other unit's distance in cells along x; 0: the other unit is of the same kind
    i32 timer;
    bool hurt;           // vitality dropped since the last run, by the other unit
    i16 speed;
    bool knocked_flat;
    bool no_record;
    bool want_order;
    i32 want_timer_min, want_timer_max;
    i32 want_draws;
};

TEST(Wanderers, give_orders_timers_and_draws_by_threat_timer_and_hurt)
{
    const wanderer_case cases[] = {
        {"chicken idle", 'chic', 0, 100, false, 8, false, false, false, 70, 70, 0},
        {"chicken wanders", 'chic', 0, 0, false, 8, false, false, true, -60, 400, 3},
        {"chicken flees a near threat", 'chic', 2, 100, false, 8, false, false, true, -60, 600, 2},
        {"chicken ignores a far threat", 'chic', 5, 100, false, 8, false, false, false, 70, 70, 0},
        {"chicken flees then wanders", 'chic', 2, 0, false, 8, false, false, true, -60, 600, 4},
        {"chicken of speed 0", 'chic', 0, 0, false, 0, false, false, true, -60, 90, 3},
        {"chicken knocked flat", 'chic', 2, 0, false, 8, true, false, false, 0, 0, 0},
        {"chicken with no record", 'chic', 2, 0, false, 8, false, true, false, 0, 0, 0},
        {"peasant idle", 'peas', 2, 50, false, 8, false, false, false, 20, 20, 0},
        {"peasant wanders", 'peas', 0, 0, false, 8, false, false, true, 500, 2000, 3},
        {"deer idle", 'deer', 0, 100, false, 8, false, false, false, 70, 70, 0},
        // A deer entering its flight (21) or walk (20) also draws once for the move's animation.
        {"deer sees a threat", 'deer', 5, 100, false, 8, false, false, true, 120, 180, 2},
        {"deer hurt", 'deer', 0, 100, true, 8, false, false, true, 120, 180, 1},
        {"deer wanders", 'deer', 0, 0, false, 8, false, false, true, 540, 2000, 4},
        {"deer of speed 0", 'deer', 0, 0, false, 0, false, false, true, 540, 1140, 4},
    };
    for (const wanderer_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The wanderer at (8192, 8192); the other unit on the other team along x.
        const i32 other_x = 8192 + (c.threat_cells ? c.threat_cells : 12) * 512;
        ambient_world w(c.behaviour, unit_marker_row(0, 1, 8192, 8192) + unit_marker_row(1, 1, other_x, 8192), 2);
        ASSERT_TRUE(w.world.loaded) << w.world.problem;
        ASSERT_EQ(w.units.size(), 2u);
        const i16 unit = w.units[0], other = w.units[1];
        monster_data *monster = get_monster(unit);
        const i16 action = ambient_action_of(unit);
        ASSERT_NE(action, NONE);
        // A threat is a unit of another kind; the fixture has one kind, so the
        // other unit passes for another for the run.
        const i16 own_kind = get_monster(other)->definition_index;
        if (c.threat_cells) get_monster(other)->definition_index = i16(own_kind + 1);
        i32 *timer = c.behaviour == 'deer'
                         ? &static_cast<ambient_deer_record *>(get_monster_ambient_record(unit))->timer
                         : &static_cast<ambient_wanderer_record *>(get_monster_ambient_record(unit))->timer;
        *timer = c.timer;
        monster->speed = c.speed;
        if (c.knocked_flat) monster->action = monster_action_knocked_flat;
        if (c.hurt) {
            get_object(monster->object)->vitality -= 1;
            monster->last_attacker = other;
        }
        const u32 kept = monster->ambient_action;
        if (c.no_record) monster->ambient_action = 0;
        const u8 waypoints_before = monster->waypoint_count;

        const u32 seed = get_global_random_seed();
        EXPECT_EQ(execute_map_action(action), 0);
        EXPECT_EQ(draws_since(seed), c.want_draws);
        const bool ordered = monster->waypoint_count != waypoints_before || (monster->flags2 & 0x400) ||
                             (monster->action == monster_action_move && c.behaviour == 'deer');
        if (c.behaviour == 'deer' && c.threat_cells) EXPECT_EQ(monster->action_parameter, 21);
        if (c.behaviour == 'deer' && !c.timer) EXPECT_EQ(monster->action_parameter, 20);
        EXPECT_EQ(ordered, c.want_order);
        if (!c.no_record && !c.knocked_flat) {
            EXPECT_GE(*timer, c.want_timer_min);
            EXPECT_LE(*timer, c.want_timer_max);
        } else {
            EXPECT_EQ(*timer, c.timer);
        }
        if (c.threat_cells && c.behaviour == 'chic' && c.want_order && c.timer > 0) {
            // Fled away from the threat: west of home.
            EXPECT_LT(last_waypoint(unit).x, 8192);
        }
        if (c.hurt) {
            EXPECT_TRUE(monster->flags2 & 0x400);  // ran
            // 7680 away from the attacker lies in the band along the map's edge: held at its edge.
            EXPECT_EQ(last_waypoint(unit).x, MONSTER_EDGE_BAND);
        }
        get_monster(other)->definition_index = own_kind;
        monster->ambient_action = kept;
        monster->action = monster_action_idle;
    }
}

TEST(Wanderers, the_type_table_runs_them)
{
    for (tag code : {tag('move'), tag('rout'), tag('wand'), tag('chic'), tag('deer'), tag('peas')})
        EXPECT_EQ(map_action_procedure_is_built(code), 1);
}

}  // namespace
