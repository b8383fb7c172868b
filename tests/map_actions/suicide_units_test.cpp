// 'suic' and 'assa': bands that run for the enemy and blow themselves up
// among it, and assassins that pick off lone enemies and skirt groups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/alliances.h"
#include "foundation/random.h"
#include "map_actions/map_actions.h"
#include "map_actions/suicide_units.h"
#include "support/unit_behaviour_world.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/mesh.h"
#include "world/objects.h"

namespace {

constexpr u32 SPECIAL_ABILITY_STANCE = 0x800000;

const spatial_supergroup *supergroup_of_team(i16 team)
{
    build_spatial_groups();
    for (i16 s = get_first_spatial_supergroup(); s != NONE; s = get_spatial_supergroup(s)->next)
        if (get_spatial_supergroup(s)->team == u16(team)) return get_spatial_supergroup(s);
    return nullptr;
}

bool detonated(i16 unit) { return get_monster(unit)->flags & SPECIAL_ABILITY_STANCE; }

const std::string suicide_script = "action \"suicide\" 'suic'\nparam 'subj' 2 1000\nparam 'deth' 5 3\n"
                                   "param 'casu' 3 \"dead\"\naction \"dead\" none\n";

// One suicide unit (1000) at (4096, 8192); three enemies (1001-1003) a cell to the north.
struct suicide_case {
    const char *what;
    i32 enemy_x;          // where the enemies stand (one cell apart)
    u32 object_flags;     // given to the suicide unit's object
    i32 z;                // of the suicide unit
    bool media;           // its cell holds media with the surface at 256
    bool detonates;
};

TEST(SuicideUnits, a_crowd_sets_a_unit_off_unless_it_stands_in_water_and_then_it_runs_for_its_target)
{
    const suicide_case cases[] = {
        {"three enemies in the 5 x 5 cells: off at once", 4096 - 512, 0, 0, false, true},
        {"enemies far away: it runs for them", 20480, 0, 0, false, false},
        {"in deep water it never goes off", 4096 - 512, 0x80, 0, false, false},
        {"flagged 0x40 with its top below the surface", 4096 - 512, 0x40, -4096, true, false},
        {"flagged 0x40 with its top above the surface", 4096 - 512, 0x40, 4096, true, true},
    };
    for (const suicide_case &c : cases) {
        SCOPED_TRACE(c.what);
        unit_behaviour_world w(unit_marker_row(0, 1, 4096, 8192) + unit_marker_row(1, 3, c.enemy_x, 8192 + 512),
            suicide_script);
        ASSERT_TRUE(w.ready()) << w.world->problem;
        if (c.media) draw_cells(8, 16, {"~"});
        object_data *body = get_object(get_monster(w.units[0])->object);
        body->flags |= c.object_flags;
        body->position.z = c.z;
        const spatial_supergroup *enemy = supergroup_of_team(1);
        ASSERT_NE(enemy, nullptr);
        const world_point2d target = enemy->centre;
        EXPECT_EQ(w.run(), 0);
        EXPECT_EQ(detonated(w.units[0]), c.detonates);
        if (!c.detonates) {
            EXPECT_EQ(unit_goal(w.units[0]).x, target.x);
            EXPECT_EQ(unit_goal(w.units[0]).y, target.y);
        }
        suicide_globals g;
        ASSERT_TRUE(w.globals(&g));
        EXPECT_EQ(g.flags & SUICIDE_STARTED, SUICIDE_STARTED);
        EXPECT_EQ(g.unit_count, 1);
        EXPECT_EQ(g.units[0].unit_index, w.units[0]);
        EXPECT_EQ(g.reach, 25600);
        EXPECT_EQ(g.crowd, 3);
        EXPECT_EQ(g.power_threshold, 65536);
        EXPECT_EQ(g.arrival_distance, 4096);
    }
}

TEST(SuicideUnits, start_delays_wait_for_the_gate_and_a_band_without_a_target_rallies_or_idles)
{
    // 1000 suicide, 1001 an ally far off; no enemy on the map.
    unit_behaviour_world w(unit_marker_row(0, 1, 4096, 4096) + unit_marker_row(0, 1, 24576, 24576),
        "action \"suicide\" 'suic'\nparam 'subj' 2 1000\nparam 'suin' 3 \"gate\"\naction \"gate\" none\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    ASSERT_EQ(w.run(), 0);
    suicide_globals g;
    ASSERT_TRUE(w.globals(&g));
    EXPECT_EQ(g.start_gate, scripted_action(1));
    g.units[0].start_delay = 2;
    w.set_globals(g);
    get_monster(w.units[0])->waypoint_count = 0;
    w.run();
    w.run();
    ASSERT_TRUE(w.globals(&g));
    EXPECT_EQ(g.units[0].start_delay, 2);  // the gate has not succeeded
    get_map_action(scripted_action(1))->flags |= MAP_ACTION_SUCCEEDED;
    w.run();
    w.run();
    EXPECT_EQ(unit_goal(w.units[0]).x, -1);
    ASSERT_TRUE(w.globals(&g));
    EXPECT_EQ(g.units[0].start_delay, 0);
    // Started, no enemy: it goes for the nearest allied supergroup, bent on the way.
    w.run();
    const world_point2d goal = unit_goal(w.units[0]);
    EXPECT_NE(goal.x, -1);
    EXPECT_NE(goal.x, 24576);
    const world_point2d at = {4096, 4096};
    EXPECT_EQ(goal, suicide_bent_point(at, {24576, 24576}, get_monster(w.units[0])->identifier, 4096));
}

TEST(SuicideUnits, dead_units_fire_the_casualty_list_once_each_and_the_last_one_ends_the_action)
{
    unit_behaviour_world w(unit_marker_row(0, 2, 4096, 4096) + unit_marker_row(1, 1, 20480, 4096),
        "action \"suicide\" 'suic'\nparam 'subj' 2 1000 1001\nparam 'casu' 3 \"dead\"\naction \"dead\" none\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    EXPECT_EQ(w.run(), 0);
    EXPECT_FALSE(scripted_action_active(1));
    delete_monster(w.units[0], 0);
    EXPECT_EQ(w.run(), 0);
    EXPECT_TRUE(scripted_action_active(1));
    deactivate_map_action(scripted_action(1));
    EXPECT_EQ(w.run(), 0);
    EXPECT_FALSE(scripted_action_active(1));
    delete_monster(w.units[1], 0);
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
    EXPECT_TRUE(scripted_action_active(1));
}

TEST(SuicideUnits, a_shipped_state_is_clamped_and_units_it_names_out_of_range_are_gone)
{
    unit_behaviour_world w(unit_marker_row(0, 1, 4096, 4096) + unit_marker_row(1, 1, 20480, 4096),
        "action \"suicide\" 'suic'\nparam 'subj' 2 1000\nparam 'casu' 3 \"dead\"\naction \"dead\" none\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    suicide_globals g = {};
    g.start_gate = 1234;  // no such action: never opens
    g.unit_count = 200;   // more than the record holds
    for (suicide_unit &unit : g.units) unit = {i16(5000), 7, 0, 0};
    g.units[1] = {w.units[0], get_monster(w.units[0])->identifier, 0, 0};
    g.units[2] = {NONE, get_monster(w.units[0])->identifier, 0, 40};
    w.set_globals(g);
    EXPECT_EQ(w.run(), 0);
    ASSERT_TRUE(w.globals(&g));
    EXPECT_EQ(g.unit_count, 2);
    EXPECT_EQ(g.units[0].unit_index, w.units[0]);
    EXPECT_EQ(g.units[1].start_delay, 40);  // the gate names no action: it never counts down
    EXPECT_TRUE(scripted_action_active(1));
}

TEST(SuicideUnits, the_bend_is_largest_near_the_point_and_never_divides_by_zero)
{
    const world_point2d from = {10000, 10000};
    // Within the arrival distance the point is kept.
    EXPECT_EQ(suicide_bent_point(from, {11000, 10000}, 2, 4096), (world_point2d{11000, 10000}));
    // Distance 0 with no arrival distance: the largest bend of nothing is still nothing.
    EXPECT_EQ(suicide_bent_point(from, from, 2, 0), from);
    EXPECT_EQ(suicide_bent_point(from, from, 3, -5), from);
    // Far off: a small bend, left (+angle) for even identifiers, right for odd.
    const world_point2d east = {110000, 10000};
    const world_point2d left = suicide_bent_point(from, east, 2, 4096);
    const world_point2d right = suicide_bent_point(from, east, 3, 4096);
    const i32 bend = 0x4000000 / ((100000 * 0x648) >> 8);
    // Angles resolve to the sine table's 64 steps.
    EXPECT_NEAR(i32(arctangent(left.x - from.x, left.y - from.y)), bend, 64);
    EXPECT_NEAR(i32(arctangent(right.x - from.x, right.y - from.y)), 65536 - bend, 64);
    // Close by with no arrival distance: the most it bends is 0x1000.
    const world_point2d near = suicide_bent_point(from, {10001, 10000}, 2, 0);
    EXPECT_EQ(near, from);  // a distance of 1 moves less than a unit either way
    const world_point2d short_walk = suicide_bent_point(from, {10100, 10000}, 2, 0);
    EXPECT_NEAR(i32(arctangent(short_walk.x - from.x, short_walk.y - from.y)), 0x1000, 64);
}

struct delay_case {
    const char *what;
    const char *dela;  // the parameter line, empty for none
    i32 draws_per_unit;
};

TEST(SuicideUnits, start_delays_draw_once_per_unit_only_for_a_positive_dela_and_stay_in_range)
{
    const delay_case cases[] = {
        {"no 'dela'", "", 0},
        {"'dela' 0", "param 'dela' 5 0\n", 0},
        {"'dela' -5", "param 'dela' 5 -5\n", 0},
        {"'dela' 2^30", "param 'dela' 5 1073741824\n", 1},
    };
    for (const char *type : {"'suic'", "'assa'"}) {
        for (const delay_case &c : cases) {
            SCOPED_TRACE(std::string(type) + " " + c.what);
            unit_behaviour_world w(unit_marker_row(0, 2, 4096, 4096),
                std::string("action \"band\" ") + type + "\nparam 'subj' 2 1000 1001\n" + c.dela);
            ASSERT_TRUE(w.ready()) << w.world->problem;
            set_global_random_seed(0x1234);
            const u32 before = get_global_random_seed();
            const u16 first = global_random();
            set_global_random_seed(before);
            w.run();
            EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 2 * c.draws_per_unit);
            suicide_unit units[2];
            if (std::string(type) == "'suic'") {
                suicide_globals g;
                ASSERT_TRUE(w.globals(&g));
                std::memcpy(units, g.units, sizeof(units));
            } else {
                assassin_globals g;
                ASSERT_TRUE(w.globals(&g));
                EXPECT_EQ(g.reach, 12800);
                std::memcpy(units, g.units, sizeof(units));
            }
            for (const suicide_unit &unit : units) {
                EXPECT_GE(unit.start_delay, 0);
                EXPECT_LE(unit.start_delay, 32767);
            }
            if (c.draws_per_unit) {
                // r x 2^30 >> 16 and r mod 2^30 both pass 32767 for any but the smallest draws;
                // one run has counted the delay down once.
                const i64 raw = std::string(type) == "'suic'" ? (i64(first) << 30) >> 16 : first;
                EXPECT_EQ(units[0].start_delay, (raw > 32767 ? 32767 : raw) - 1);
            } else {
                EXPECT_EQ(units[0].start_delay, 0);
            }
        }
    }
}

// Assassin 1000 at (8192, 8192); prey, groups and sides set per case.
struct assassin_case {
    const char *what;
    std::string others;  // more unit markers (team 1)
    char expect;         // 'a' attack the prey, 'r' walk round the group, 'g' walk to the group, '-' nothing
};

TEST(AssassinUnits, lone_enemies_are_hunted_and_groups_skirted)
{
    const assassin_case cases[] = {
        {"a lone enemy only", unit_marker_row(1, 1, 16384, 8192), 'a'},
        {"a group far off and no prey", unit_marker_row(1, 2, 24576, 8192), 'g'},
        {"a group close by and no prey", unit_marker_row(1, 2, 8192 + 2048, 8192), 'r'},
        {"a close group nearer than the prey on its side",
            unit_marker_row(1, 2, 8192 + 2048, 8192) + unit_marker_row(1, 1, 24576, 8192), 'r'},
        {"a close group on the other side from the prey",
            unit_marker_row(1, 2, 8192 - 2560, 8192) + unit_marker_row(1, 1, 24576, 8192), 'a'},
        {"no enemy at all", "", '-'},
    };
    for (const assassin_case &c : cases) {
        SCOPED_TRACE(c.what);
        unit_behaviour_world w(unit_marker_row(0, 1, 8192, 8192) + c.others,
            "action \"assassins\" 'assa'\nparam 'subj' 2 1000\n");
        ASSERT_TRUE(w.ready()) << w.world->problem;
        EXPECT_EQ(w.run(), 0);
        const monster_data *assassin = get_monster(w.units[0]);
        const bool attacking = (assassin->flags & MONSTER_FLAG_DIRECT_ATTACK) != 0;
        const world_point2d goal = unit_goal(w.units[0]);
        assassin_globals g;
        ASSERT_TRUE(w.globals(&g));
        switch (c.expect) {
        case 'a':
            EXPECT_TRUE(attacking);
            EXPECT_EQ(assassin->target, w.units.back());
            break;
        case 'g': {
            EXPECT_FALSE(attacking);
            const spatial_supergroup *group = supergroup_of_team(1);
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(goal, group->centre);
            EXPECT_EQ(g.units[0].evade_countdown, 20);
            break;
        }
        case 'r': {
            EXPECT_FALSE(attacking);
            const spatial_supergroup *group = supergroup_of_team(1);
            ASSERT_NE(group, nullptr);
            EXPECT_NE(goal.x, -1);
            // Bent off the line round the group, never into it.
            const i64 dx = i64(goal.x) - group->centre.x, dy = i64(goal.y) - group->centre.y;
            EXPECT_GT(dx * dx + dy * dy, i64(group->radius + 1024) * (group->radius + 1024));
            break;
        }
        default:
            EXPECT_FALSE(attacking);
            EXPECT_EQ(goal.x, -1);
            break;
        }
    }
}

TEST(AssassinUnits, dead_assassins_are_dropped_quietly_and_the_last_ends_the_action)
{
    unit_behaviour_world w(unit_marker_row(0, 2, 4096, 4096),
        "action \"assassins\" 'assa'\nparam 'subj' 2 1000 1001\nparam 'casu' 3 \"dead\"\naction \"dead\" none\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    EXPECT_EQ(w.run(), 0);
    delete_monster(w.units[0], 0);
    delete_monster(w.units[1], 0);
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
    EXPECT_FALSE(scripted_action_active(1));  // assassins fire no casualty list
}

}  // namespace

namespace {

TEST(SuicideUnits, a_melee_group_facing_the_unit_is_swerved_round_for_the_evade_time)
{
    struct {
        const char *what;
        bool melee;
        angle facing;  // of the enemy pair
        bool swerves;
    } cases[] = {
        {"a melee pair facing the unit", true, 32768, true},
        {"a melee pair facing away", true, 0, false},
        {"a pair without the melee mark", false, 32768, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unit_behaviour_world w(unit_marker_row(0, 1, 8192, 8192) + unit_marker_row(1, 2, 12288, 8192, c.facing),
            "action \"suicide\" 'suic'\nparam 'subj' 2 1000\nparam 'radi' 6 2048\nparam 'fedu' 5 3\n");
        ASSERT_TRUE(w.ready()) << w.world->problem;
        set_unit_melee_mark(w.units[1], c.melee);
        build_spatial_groups();
        const spatial_group *pair = nullptr;
        for (i16 g = get_first_spatial_group(); g != NONE; g = get_spatial_group(g)->next)
            if (get_spatial_group(g)->team == 1) pair = get_spatial_group(g);
        ASSERT_NE(pair, nullptr);
        const world_point2d centre = pair->centre;
        const i32 radius = pair->radius;
        w.run();
        suicide_globals g;
        ASSERT_TRUE(w.globals(&g));
        const world_point2d goal = unit_goal(w.units[0]);
        if (c.swerves) {
            // West of the pair at its radius + reach, the side the unit is on; near enough not to bend.
            EXPECT_NEAR(goal.x, centre.x - (radius + 2048), 2);
            EXPECT_NEAR(goal.y, centre.y, 2);
            EXPECT_EQ(g.units[0].evade_countdown, 2);
        } else {
            EXPECT_EQ(goal, supergroup_of_team(1)->centre);
            EXPECT_EQ(g.units[0].evade_countdown, 0);
        }
    }
}

}  // namespace
