// 'mean': units drift between scattered search points and step away from strangers.
#include <gtest/gtest.h>

#include <string>

#include "foundation/random.h"
#include "map_actions/map_actions.h"
#include "map_actions/meandering_units.h"
#include "support/unit_behaviour_world.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"

namespace {

std::string points(i32 n)
{
    std::string line = "param 'wayp' 13";
    for (i32 i = 0; i < n; i++) line += " " + std::to_string(2048 + 256 * i) + " 12288";
    return line + "\n";
}

TEST(MeanderingUnits, thirty_three_search_points_refuse_the_build_and_thirty_two_make_it)
{
    for (i32 n : {33, 32}) {
        SCOPED_TRACE(n);
        unit_behaviour_world w(unit_marker_row(0, 2, 4096, 4096),
            "action \"meander\" 'mean'\nparam 'subj' 2 1000 1001\n" + points(n));
        ASSERT_TRUE(w.ready()) << w.world->problem;
        EXPECT_EQ(w.run(), 0);
        meander_globals g;
        EXPECT_EQ(w.globals(&g), n <= 32);
        if (n > 32) continue;
        EXPECT_EQ(g.unit_count, 2);
        EXPECT_EQ(g.waypoint_count, 32);
        EXPECT_EQ(g.scatter, 2560);
        EXPECT_EQ(g.threat_window, 3);
        EXPECT_EQ(g.waypoints[31].x, 2048 + 256 * 31);
    }
}

TEST(MeanderingUnits, a_due_unit_walks_to_a_scattered_point_and_waits_by_the_length_of_the_walk)
{
    unit_behaviour_world w(unit_marker_row(0, 1, 4096, 4096),
        "action \"meander\" 'mean'\nparam 'subj' 2 1000\nparam 'wayp' 13 20480 20480\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // The build draws one wait per unit.
    u32 before = get_global_random_seed();
    w.run();
    meander_globals g;
    ASSERT_TRUE(w.globals(&g));
    const i32 build_draws = global_draws_between(before, get_global_random_seed());
    EXPECT_TRUE(build_draws == 1 || build_draws == 5) << build_draws;  // 5 when its wait was 0

    // A wait of 0 falls below 0 in this run: waypoint, x, y, wait.
    g.units[0].wait = 0;
    w.set_globals(g);
    get_monster(w.units[0])->speed = 256;
    before = get_global_random_seed();
    w.run();
    EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 4);
    const world_point2d goal = unit_goal(w.units[0]);
    EXPECT_GE(goal.x, 20480 - 2560);
    EXPECT_LT(goal.x, 20480 + 2560);
    EXPECT_GE(goal.y, 20480 - 2560);
    EXPECT_LT(goal.y, 20480 + 2560);
    ASSERT_TRUE(w.globals(&g));
    const i64 dx = goal.x - 4096, dy = goal.y - 4096;
    i64 d = 0;
    while ((d + 1) * (d + 1) <= dx * dx + dy * dy) d++;
    const i64 n = (d / (32 * 256) + 2) / 2;
    EXPECT_GE(g.units[0].wait, n);
    EXPECT_LT(g.units[0].wait, 2 * n);

    // Waiting: one less per run and no draw.
    const i16 wait = g.units[0].wait;
    before = get_global_random_seed();
    w.run();
    EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 0);
    ASSERT_TRUE(w.globals(&g));
    EXPECT_EQ(g.units[0].wait, wait - 1);
}

TEST(MeanderingUnits, without_search_points_or_speed_a_due_unit_never_divides_by_zero)
{
    struct {
        const char *what;
        const char *waypoints;
        i16 speed;
        i32 draws;
        i16 wait_after;  // -1: 1 + (r mod 1) = 1
    } cases[] = {
        {"no search points: no draw, no order, asked again next run", "", 256, 0, 0},
        {"speed 0: n is 1", "param 'wayp' 13 20480 20480\n", 0, 4, 1},
        {"negative speed: n is 1", "param 'wayp' 13 20480 20480\n", -3, 4, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unit_behaviour_world w(unit_marker_row(0, 1, 4096, 4096),
            std::string("action \"meander\" 'mean'\nparam 'subj' 2 1000\n") + c.waypoints);
        ASSERT_TRUE(w.ready()) << w.world->problem;
        w.run();
        meander_globals g;
        ASSERT_TRUE(w.globals(&g));
        g.units[0].wait = 0;
        w.set_globals(g);
        get_monster(w.units[0])->speed = c.speed;
        get_monster(w.units[0])->waypoint_count = 0;
        const u32 before = get_global_random_seed();
        EXPECT_EQ(w.run(), 0);
        EXPECT_EQ(global_draws_between(before, get_global_random_seed()), c.draws);
        ASSERT_TRUE(w.globals(&g));
        EXPECT_EQ(g.units[0].wait, c.wait_after);
        EXPECT_EQ(unit_goal(w.units[0]).x == -1, c.draws == 0);
    }
}

TEST(MeanderingUnits, a_wary_unit_steps_4096_straight_away_from_the_nearest_stranger_in_its_window)
{
    // 1000 meanders at (8192, 8192); 1001 of the other team two cells east, 1002 four cells west.
    unit_behaviour_world w(unit_marker_row(0, 1, 8192, 8192) + unit_marker_row(1, 1, 8192 + 1024, 8192) +
                               unit_marker_row(1, 1, 8192 - 2048, 8192),
        "action \"meander\" 'mean'\nparam 'subj' 2 1000\nparam 'thre' 0\nparam 'wayp' 13 20480 20480\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    w.run();
    EXPECT_EQ(unit_goal(w.units[0]), (world_point2d{8192 - 4096, 8192}));
    meander_globals g;
    ASSERT_TRUE(w.globals(&g));
    EXPECT_EQ(g.units[0].wait, 0);

    // Hidden or marked 0x04, a stranger is no threat; the window of 3 cells
    // does not reach the one 4 cells away, so the unit goes about its walk.
    get_object(get_monster(w.units[1])->object)->flags |= 0x200;
    g.units[0].wait = 5;
    w.set_globals(g);
    get_monster(w.units[0])->waypoint_count = 0;
    w.run();
    EXPECT_EQ(unit_goal(w.units[0]).x, -1);
    ASSERT_TRUE(w.globals(&g));
    EXPECT_EQ(g.units[0].wait, 4);

    // A window of 4 reaches it: a step east, away from it.
    g.threat_window = 4;
    w.set_globals(g);
    w.run();
    EXPECT_EQ(unit_goal(w.units[0]), (world_point2d{8192 + 4096, 8192}));
}

TEST(MeanderingUnits, dead_units_fire_the_casualty_list_and_the_last_ends_the_action)
{
    unit_behaviour_world w(unit_marker_row(0, 2, 4096, 4096),
        "action \"meander\" 'mean'\nparam 'subj' 2 1000 1001\nparam 'casu' 3 \"dead\"\naction \"dead\" none\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    EXPECT_EQ(w.run(), 0);
    delete_monster(w.units[0], 0);
    EXPECT_EQ(w.run(), 0);
    EXPECT_TRUE(scripted_action_active(1));
    delete_monster(w.units[1], 0);
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
    // A shipped record with more units than it holds and units out of range: all gone.
    meander_globals g = {};
    g.unit_count = 1000;
    for (meandering_unit &unit : g.units) unit = {i16(-7), 3, 0};
    w.set_globals(g);
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
}

}  // namespace

namespace {

// An action made while the game runs may hold the identifiers no map stores;
// its walks still run at once and succeed when the unit arrives.
void walk_for_an_action_made_at_run_time(u16 identifier)
{
    unit_behaviour_world w(unit_marker_row(0, 1, 4096, 4096),
        "action \"meander\" 'mean'\nparam 'subj' 2 1000\nparam 'wayp' 13 6144 4096\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    get_monster(w.units[0])->speed = 64;  // the test kind names no speed of its own
    map_action_data_array.next_identifier = i16(identifier);
    const i16 made = create_map_action(scripted_action(0));
    ASSERT_GE(made, 0);
    set_map_action_type(made, 'mean');
    ASSERT_EQ(get_map_action(made)->identifier, identifier);
    for (i32 run = 0; run < 14 && unit_goal(w.units[0]).x == -1; run++) {
        build_spatial_groups();
        execute_map_action(made);
    }
    ASSERT_NE(unit_goal(w.units[0]).x, -1);  // ordered at once, not queued
    EXPECT_EQ(get_monster(w.units[0])->success_action, i32(identifier));
    for (i32 tick = 0; tick < 600 && !(get_map_action(made)->flags & MAP_ACTION_SUCCEEDED); tick++) {
        w.game.game_time++;
        update_monsters();
    }
    EXPECT_TRUE(get_map_action(made)->flags & MAP_ACTION_SUCCEEDED);
}

TEST(MeanderingUnits, walks_of_an_action_made_at_run_time_run_at_once_and_succeed_on_arrival)
{
    walk_for_an_action_made_at_run_time(0xFFFE);
}

// The action numbered 0xFFFF is an action like any other, not "none".
TEST(MeanderingUnits, walks_of_an_action_numbered_0xFFFF_succeed_on_arrival)
{
    walk_for_an_action_made_at_run_time(0xFFFF);
}

}  // namespace
