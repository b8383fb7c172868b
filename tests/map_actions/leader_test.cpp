// 'lead': a leader guides its group, waiting and beckoning, walking ahead of
// stragglers and fleeing enemies near where it heads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/alliances.h"
#include "core/game_data.h"
#include "foundation/random.h"
#include "map_actions/leader.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/objects.h"

namespace {

// Markers from 1000 in the order given. Action 0 is the leader action; 1..5
// the lists it activates: died, gone, succ, flee, beck.
const std::string lists = "param 'died' 3 \"died\"\nparam 'gone' 3 \"gone\"\nparam 'succ' 3 \"succ\"\n"
                          "param 'flee' 3 \"flee\"\nparam 'beck' 3 \"beck\"\n"
                          "action \"died\" none\naction \"gone\" none\naction \"succ\" none\n"
                          "action \"flee\" none\naction \"beck\" none\n";
enum { DIED = 1, GONE, SUCC, FLEE, BECK };

struct leader_world {
    test_game game{game_kind_local};
    std::unique_ptr<test_world> world;
    std::vector<i16> units;
    leader_world(const std::string &markers, const std::string &lines)
    {
        world = std::make_unique<test_world>(unit_map(2, 2, markers + "action \"lead\" 'lead'\n" + lines + lists),
            unit_map_object_definitions());
        if (!world->loaded || !make_test_players({0, 1})) return;
        clear_alliances();
        set_global_random_seed(0x3456);
        units = place_test_units();
    }
    i32 run() { return execute_map_action(scripted_action(0)); }
    i32 state(tag code) const
    {
        i32 value = -99;
        map_action_get_i32(scripted_action(0), code, parameter_integers, &value, 0);
        return value;
    }
    void set_state(tag code, i32 value) { map_action_set_parameter(scripted_action(0), code, parameter_integers, 1, &value); }
};

world_point2d goal_of(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    return monster->waypoint_count ? monster->waypoints[monster->waypoint_count - 1] : world_point2d{-1, -1};
}

bool active(i32 n) { return get_map_action(scripted_action(n))->flags & MAP_ACTION_ACTIVE; }

// Unit 1000 is the group, 1001 the leader.
std::string group_and_leader(i32 group_x, i32 leader_x)
{
    return unit_marker_row(0, 1, group_x, 4096) + unit_marker_row(0, 1, leader_x, 4096);
}

const std::string common = "param 'subj' 2 1000\nparam 'lead' 2 1001\n";

TEST(Leader, missing_or_disordered_parameters_end_the_action_at_once)
{
    const char *bad[] = {
        "param 'mira' 6 2048\nparam 'dera' 6 1024\nparam 'mara' 6 4096\nparam 'type' 5 0\nparam 'wayp' 13 9000 4096\n",
        "param 'mira' 6 1024\nparam 'dera' 6 2048\nparam 'type' 5 0\nparam 'wayp' 13 9000 4096\n",
        "param 'mira' 6 1024\nparam 'dera' 6 2048\nparam 'mara' 6 4096\nparam 'wayp' 13 9000 4096\n",
        "param 'mira' 6 1024\nparam 'dera' 6 2048\nparam 'mara' 6 4096\nparam 'type' 5 7\n",
        "param 'mira' 6 1024\nparam 'dera' 6 2048\nparam 'mara' 6 4096\nparam 'type' 5 0\n",
        // Sixteen points may be the first sixteen of more.
        "param 'mira' 6 1024\nparam 'dera' 6 2048\nparam 'mara' 6 4096\nparam 'type' 5 0\nparam 'wayp' 13 "
        "1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8 9 9 10 10 11 11 12 12 13 13 14 14 15 15 16 16\n",
    };
    for (const char *lines : bad) {
        leader_world w(group_and_leader(2048, 3072), common + lines);
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        EXPECT_EQ(w.run(), MAP_ACTION_FINISHED) << lines;
        for (i32 list = DIED; list <= BECK; list++) EXPECT_FALSE(active(list)) << lines;
        EXPECT_EQ(w.state('#stt'), -99) << lines;
        EXPECT_EQ(get_monster(w.units[1])->waypoint_count, 0) << lines;
    }
}

TEST(Leader, a_straggler_makes_the_leader_walk_back_to_the_desired_distance_toward_the_target)
{
    leader_world w(group_and_leader(2048, 7048),
        common + "param 'mira' 6 1024\nparam 'dera' 6 2048\nparam 'mara' 6 4096\nparam 'type' 5 0\n"
                 "param 'wayp' 13 12000 4096 16000 4096 20000 4096\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.set_state('#stt', 0);
    w.set_state('#way', 99);  // out of range: the first point
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.state('#stt'), 1);
    EXPECT_EQ(w.state('#way'), 0);  // of the points from the current one, the nearest the member
    EXPECT_EQ(goal_of(w.units[1]).x, 2048 + 2048);
    EXPECT_EQ(goal_of(w.units[1]).y, 4096);
}

TEST(Leader, waiting_beckons_as_often_as_allowed_and_restarts_the_count_on_a_change)
{
    leader_world w(group_and_leader(2048, 4096),
        common + "param 'mira' 6 1024\nparam 'dera' 6 2048\nparam 'mara' 6 4096\nparam 'type' 5 0\n"
                 "param 'wayp' 13 16000 4096\nparam 'bect' 5 2\nparam 'debe' 5 100 64\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.set_state('#stt', 0);
    i32 beckons = 0;
    for (u32 t = 0; t < 2000; t += 8) {
        w.game.game_time = t;
        const u32 before = get_global_random_seed();
        EXPECT_EQ(w.run(), 0);
        if (active(BECK)) {
            beckons++;
            deactivate_map_action(scripted_action(BECK));
            EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 1);
            EXPECT_GE(w.state('#tbe'), i32(t) + 100);
            EXPECT_LT(w.state('#tbe'), i32(t) + 164);
        } else {
            EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 0);
        }
    }
    EXPECT_EQ(beckons, 2);
    EXPECT_EQ(w.state('#bec'), 0);
    EXPECT_EQ(get_monster(w.units[1])->waypoint_count, 0);  // waiting: no order

    // The group falls behind: moving resets the counters.
    get_object(get_monster(w.units[1])->object)->position.x = 9000;
    w.run();
    EXPECT_EQ(w.state('#stt'), 1);
    EXPECT_EQ(w.state('#bec'), 2);
}

TEST(Leader, an_enemy_near_the_destination_makes_the_leader_flee_from_the_group_centre)
{
    // The enemy (1002) stands by the point 2048 ahead of the member.
    leader_world w(group_and_leader(2048, 7048) + unit_marker_row(1, 1, 4600, 4096),
        common + "param 'mira' 6 1024\nparam 'dera' 6 2048\nparam 'mara' 6 4096\nparam 'type' 5 0\n"
                 "param 'wayp' 13 16000 4096\nparam 'yect' 5 1\nparam 'flra' 6 1500\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    const u32 before = get_global_random_seed();
    EXPECT_EQ(w.run(), 0);
    EXPECT_TRUE(active(FLEE));
    EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 1);  // 'deby' random 0 still draws
    EXPECT_EQ(w.state('#yel'), 0);
    EXPECT_EQ(w.state('#tye'), 120);
    // Away from the enemy (east of the group), so west of the group's centre:
    // 1500 west of it lies in the band along the map's edge, where the leader
    // would leave the battle, so he is held at the band's edge.
    EXPECT_EQ(goal_of(w.units[1]).x, MONSTER_EDGE_BAND);
    EXPECT_EQ(goal_of(w.units[1]).y, 4096);
    // Calls used up: it flees again without calling.
    deactivate_map_action(scripted_action(FLEE));
    w.game.game_time = 400;
    w.run();
    EXPECT_FALSE(active(FLEE));
    EXPECT_EQ(goal_of(w.units[1]).x, MONSTER_EDGE_BAND);
}

TEST(Leader, the_action_ends_with_its_target_gone_its_leader_dead_or_the_path_done)
{
    {
        leader_world w(group_and_leader(2048, 3072) + unit_marker_row(1, 1, 12000, 4096),
            common + "param 'mira' 6 512\nparam 'dera' 6 2048\nparam 'mara' 6 4096\nparam 'type' 5 1\n"
                     "param 'mons' 2 1002\n");
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        EXPECT_EQ(w.run(), 0);
        EXPECT_EQ(goal_of(w.units[1]).x, 2048 + 2048);  // toward the target unit
        delete_monster(w.units[2], 0);
        EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
        EXPECT_TRUE(active(GONE));
    }
    {
        leader_world w(group_and_leader(2048, 3072),
            common + "param 'mira' 6 512\nparam 'dera' 6 1024\nparam 'mara' 6 4096\nparam 'type' 5 0\n"
                     "param 'wayp' 13 9000 4096\n");
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        delete_monster(w.units[1], 0);
        EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
        EXPECT_TRUE(active(DIED));
    }
    {
        leader_world w(group_and_leader(2048, 3072),
            common + "param 'mira' 6 512\nparam 'dera' 6 1024\nparam 'mara' 6 4096\nparam 'type' 5 0\n"
                     "param 'wayp' 13 3500 4096 9000 4096\n");
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        EXPECT_EQ(w.run(), 0);  // within 'rata' of the first point: on to the second
        EXPECT_EQ(w.state('#way'), 1);
        get_object(get_monster(w.units[1])->object)->position.x = 8500;
        get_object(get_monster(w.units[0])->object)->position.x = 7500;
        EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
        EXPECT_TRUE(active(SUCC));
    }
}

TEST(Leader, an_object_target_is_followed_to_its_carrier_and_ends_in_our_hands)
{
    // Unit 1002 (the enemy) will carry the object; 1003 is of the leader's team.
    leader_world w(group_and_leader(2048, 3072) + unit_marker_row(1, 1, 12000, 4096) + unit_marker_row(0, 1, 9000, 9000),
        common + "param 'mira' 6 512\nparam 'dera' 6 2048\nparam 'mara' 6 4096\nparam 'type' 5 2\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    const object_creation creation = test_object_creation(w.world->object_definition_index("body"), 8000, 4096, 0);
    const i16 object = new_object(&creation);
    ASSERT_NE(object, NONE);
    const u16 identifier = get_object(object)->identifier;
    map_action_set_parameter(scripted_action(0), 'obje', parameter_objects, 1, &identifier);
    // Lying on the ground: the leader heads for it.
    get_object(object)->flags &= ~OBJECT_HIDDEN;  // made hidden until placed
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(goal_of(w.units[1]).x, 2048 + 2048);
    // Carried by the enemy: toward the carrier.
    get_object(object)->flags |= OBJECT_HIDDEN;
    get_monster(w.units[2])->carried_object = object;
    EXPECT_EQ(w.run(), 0);
    EXPECT_FALSE(active(GONE));
    // Carried by one of ours: done.
    get_monster(w.units[2])->carried_object = NONE;
    get_monster(w.units[3])->carried_object = object;
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
    EXPECT_TRUE(active(SUCC));
}

TEST(Leader, a_hidden_object_nobody_carries_is_gone)
{
    leader_world w(group_and_leader(2048, 3072),
        common + "param 'mira' 6 512\nparam 'dera' 6 2048\nparam 'mara' 6 4096\nparam 'type' 5 2\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    const object_creation creation = test_object_creation(w.world->object_definition_index("body"), 8000, 4096, 0);
    const i16 object = new_object(&creation);
    ASSERT_NE(object, NONE);
    const u16 identifier = get_object(object)->identifier;
    map_action_set_parameter(scripted_action(0), 'obje', parameter_objects, 1, &identifier);
    get_object(object)->flags |= OBJECT_HIDDEN;
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
    EXPECT_TRUE(active(GONE));
}

} // namespace
