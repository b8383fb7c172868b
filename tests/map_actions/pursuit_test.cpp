// 'invi': searchers wander until the invisible unit gives itself away, then
// watch or sniff, yell and attack it or the ground where it was.
#include <gtest/gtest.h>

#include <string>

#include "foundation/random.h"
#include "map_actions/map_actions.h"
#include "map_actions/pursuit.h"
#include "support/unit_behaviour_world.h"
#include "units/monster_update.h"
#include "units/monsters.h"

namespace {

// The invisible unit 1000 (team 1) at (8192, 8192); searchers 1001 and 1002
// (team 0) a cell apart at (10240, 8192) and (10752, 8192).
const std::string markers = unit_marker_row(1, 1, 8192, 8192) + unit_marker_row(0, 2, 10240, 8192);
const std::string script = "action \"hunt\" 'invi'\nparam 'invi' 2 1000\nparam 'subj' 2 1001 1002\n"
                           "param 'wayp' 13 20480 20480 24576 4096\nparam 'visi' 3 \"seen\"\n"
                           "param 'casu' 3 \"dead\"\naction \"seen\" none\naction \"dead\" none\n";

struct pursuit_world : unit_behaviour_world {
    pursuit_world(const std::string &m = markers, const std::string &s = script) : unit_behaviour_world(m, s)
    {
        if (!ready()) return;
        set_monster_invisible(units[0], true);
        for (i16 unit : {units[1], units[2]}) get_monster(unit)->speed = 256;
    }
    pursuit_globals state() const
    {
        pursuit_globals g{};
        globals(&g);
        return g;
    }
    // Every searcher in the state with the timer.
    void set_all(i16 new_state, i8 timer, i16 alertness = 0) const
    {
        pursuit_globals g = state();
        for (i32 i = 0; i < g.pursuer_count; i++) {
            g.pursuers[i].state = new_state;
            g.pursuers[i].timer = timer;
            g.pursuers[i].alertness = alertness;
        }
        set_globals(g);
    }
    void face(i16 unit, angle facing) const { get_object(get_monster(unit)->object)->facing = facing; }
    void step_invisible(i32 dx) const
    {
        const object_data *body = get_object(get_monster(units[0])->object);
        place_unit(units[0], body->position.x + dx, body->position.y);
    }
};

TEST(Pursuit, the_build_takes_one_live_invisible_unit_and_at_most_sixteen_search_points)
{
    {
        pursuit_world w;
        ASSERT_TRUE(w.ready()) << w.world->problem;
        const u32 before = get_global_random_seed();
        EXPECT_EQ(w.run(), 0);
        pursuit_globals g = w.state();
        EXPECT_EQ(g.invisible_unit, w.units[0]);
        EXPECT_EQ(g.pursuer_count, 2);
        EXPECT_EQ(g.waypoint_count, 2);
        EXPECT_EQ(g.waypoint_scatter, 1536);
        EXPECT_EQ(g.attack_scatter, 1536);
        EXPECT_EQ(g.notice_distance, 2048);
        EXPECT_EQ(g.liquid_notice_distance, 4096);
        EXPECT_EQ(g.alertness_gain, 21);
        EXPECT_EQ(g.alertness_loss, 10);
        // Two timers drawn at build; nothing else on a first run when no timer runs out.
        EXPECT_GE(global_draws_between(before, get_global_random_seed()), 2);
    }

    // One world at a time: each mounts its own game folder.
    struct {
        const char *what;
        std::string script;
    } failures[] = {
        {"no invisible unit", "action \"hunt\" 'invi'\nparam 'subj' 2 1001\n"},
        {"the invisible unit is dead", script},
        {"seventeen search points", "action \"hunt\" 'invi'\nparam 'invi' 2 1000\nparam 'subj' 2 1001\n"
                                    "param 'wayp' 13 1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8 9 9 10 10 11 11 12 12 13 13 "
                                    "14 14 15 15 16 16 17 17\n"},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.what);
        pursuit_world failing(markers, f.script);
        ASSERT_TRUE(failing.ready()) << failing.world->problem;
        if (std::string(f.what) == "the invisible unit is dead") delete_monster(failing.units[0], 0);
        for (i32 run = 0; run < 2; run++) EXPECT_EQ(failing.run(), 0);
        pursuit_globals none;
        EXPECT_FALSE(failing.globals(&none));
    }
}

TEST(Pursuit, a_moving_unit_is_noticed_in_front_on_land_within_2048_and_in_liquid_within_4096)
{
    struct {
        const char *what;
        i32 searcher_x;   // the first searcher; the invisible unit stands at 8192
        angle facing;     // of the searcher
        bool moves;
        bool liquid;
        i16 expect;       // the first searcher's state after the run
    } cases[] = {
        {"standing still it is never noticed", 9216, 32768, false, false, pursuer_moving},
        {"on land in front within 2048: sniffing", 9216, 32768, true, false, pursuer_sniffing},
        {"on land in front beyond 2048: not noticed", 11264, 32768, true, false, pursuer_moving},
        {"in liquid in front within 4096: watching", 11264, 32768, true, true, pursuer_watching_media},
        {"behind with no alertness: not noticed", 9216, 0, true, false, pursuer_moving},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pursuit_world w;
        ASSERT_TRUE(w.ready()) << w.world->problem;
        place_unit(w.units[1], c.searcher_x, 8192);
        place_unit(w.units[2], 20480, 20480);
        w.face(w.units[1], c.facing);
        w.run();
        w.set_all(pursuer_moving, 100);
        if (c.liquid) get_object(get_monster(w.units[0])->object)->flags |= 0x20;
        if (c.moves) w.step_invisible(-100);
        w.run();
        const pursuit_globals g = w.state();
        EXPECT_EQ(g.moved, c.moves ? 1u : 0u);
        // A watcher whose first timer is 2 sees the unit move again in the same
        // run and yells at once.
        const bool yelled = c.expect == pursuer_watching_media && g.pursuers[0].state == pursuer_yelling;
        if (!yelled) {
            EXPECT_EQ(g.pursuers[0].state, c.expect);
        }
        EXPECT_EQ(g.pursuers[1].state, pursuer_moving);
        if (c.expect != pursuer_moving && !yelled) {
            EXPECT_GE(g.pursuers[0].timer, 2 - 1);
            EXPECT_LE(g.pursuers[0].timer, 5 - 1);
        }
    }
}

TEST(Pursuit, a_watcher_that_sees_it_move_yells_and_the_yell_turns_into_an_attack_until_the_end)
{
    pursuit_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    place_unit(w.units[2], 20480, 20480);
    w.run();
    w.set_all(pursuer_watching_media, 2);
    w.step_invisible(64);
    w.run();  // timer 1 < 2 and moved: yelling
    pursuit_globals g = w.state();
    EXPECT_EQ(g.pursuers[0].state, pursuer_yelling);
    EXPECT_EQ(g.pursuers[0].timer, 1);
    EXPECT_TRUE(get_monster(w.units[1])->flags & 0x800000);  // the special ability
    w.run();
    EXPECT_EQ(w.state().pursuers[0].state, pursuer_yelling);
    w.run();  // the timer falls below 0
    EXPECT_EQ(w.state().pursuers[0].state, pursuer_attacking);
    EXPECT_EQ(get_monster(w.units[1])->target, w.units[0]);
    for (i32 run = 0; run < 5; run++) {
        w.step_invisible(64);
        EXPECT_EQ(w.run(), 0);
    }
    EXPECT_EQ(w.state().pursuers[0].state, pursuer_attacking);
    // Seen at last: the 'visi' list, and the search is over.
    set_monster_invisible(w.units[0], false);
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
    EXPECT_TRUE(scripted_action_active(1));
}

TEST(Pursuit, ground_attacks_repeat_once_more_for_every_run_the_unit_moved_and_the_count_saturates)
{
    pursuit_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    w.run();
    w.set_all(pursuer_yelling_attacking_ground, 0);
    w.run();
    pursuit_globals g = w.state();
    ASSERT_EQ(g.pursuers[0].state, pursuer_attacking_ground);
    EXPECT_EQ(g.pursuers[0].timer, 4);
    EXPECT_GE(g.pursuers[0].repeat, 0);
    EXPECT_LE(g.pursuers[0].repeat, 5);
    const monster_data *searcher = get_monster(w.units[1]);
    EXPECT_TRUE(searcher->flags & MONSTER_FLAG_ATTACK_LOCATION);
    EXPECT_LE(std::abs(searcher->attack_location.x - 8192), 768);
    EXPECT_LE(std::abs(searcher->attack_location.y - 8192), 768);

    // A long chase: the count stays at 127 and the attacks go on.
    g.pursuers[0].repeat = 127;
    g.pursuers[0].timer = 0;
    w.set_globals(g);
    w.step_invisible(64);
    w.run();
    g = w.state();
    EXPECT_EQ(g.pursuers[0].state, pursuer_attacking_ground);
    EXPECT_EQ(g.pursuers[0].repeat, 126);

    // No repeats left and the unit still: back to the search.
    g.pursuers[0].repeat = 0;
    g.pursuers[0].timer = 0;
    w.set_globals(g);
    w.run();
    g = w.state();
    EXPECT_EQ(g.pursuers[0].state, pursuer_moving);
    EXPECT_EQ(g.pursuers[0].repeat, 0);
}

TEST(Pursuit, states_zero_and_one_walk_alike_and_lose_alertness_at_the_end_of_a_walk)
{
    for (i16 state : {pursuer_moving, pursuer_moving_uninterrupted}) {
        SCOPED_TRACE(state);
        pursuit_world w;
        ASSERT_TRUE(w.ready()) << w.world->problem;
        w.run();
        w.set_all(state, 0, 15);
        get_monster(w.units[1])->waypoint_count = 0;
        const u32 before = get_global_random_seed();
        w.run();
        // Two walks of three draws each.
        EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 6);
        const pursuit_globals g = w.state();
        EXPECT_EQ(g.pursuers[0].state, pursuer_moving);
        EXPECT_EQ(g.pursuers[0].alertness, 5);
        const world_point2d goal = unit_goal(w.units[1]);
        const bool near_first = std::abs(goal.x - 20480) <= 1536 && std::abs(goal.y - 20480) <= 1536;
        const bool near_second = std::abs(goal.x - 24576) <= 1536 && std::abs(goal.y - 4096) <= 1536;
        EXPECT_TRUE(near_first || near_second) << goal;
        EXPECT_GE(g.pursuers[0].timer, 2);
    }
}

TEST(Pursuit, dead_searchers_fire_the_casualty_list_and_a_shipped_state_is_clamped)
{
    pursuit_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    w.run();
    // A record a map shipped: 33 searchers, states out of range, no search points.
    pursuit_globals g = w.state();
    g.pursuer_count = 33;
    for (pursuer &p : g.pursuers) p = {w.units[1], get_monster(w.units[1])->identifier, 9, 100, 0, 0};
    g.waypoint_count = -4;
    w.set_globals(g);
    EXPECT_EQ(w.run(), 0);
    g = w.state();
    EXPECT_EQ(g.pursuer_count, 32);
    EXPECT_EQ(g.waypoint_count, 0);
    for (const pursuer &p : g.pursuers) EXPECT_EQ(p.state, pursuer_moving);
    // With no search points a due walk gives no order and waits 2 runs.
    g.pursuers[0].timer = 0;
    w.set_globals(g);
    get_monster(w.units[1])->waypoint_count = 0;
    w.run();
    EXPECT_EQ(w.state().pursuers[0].timer, 2);
    EXPECT_EQ(unit_goal(w.units[1]).x, -1);

    delete_monster(w.units[1], 0);
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);  // every entry named that searcher
    EXPECT_TRUE(scripted_action_active(2));
}

}  // namespace
