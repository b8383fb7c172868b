// 'plat', 'plmo', 'plsc', 'squa': a platoon's squads walk its state's path
// together, re-form at each point, stand off from or attack enemy groups.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/alliances.h"
#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/platoons.h"
#include "map_actions/legion.h"
#include "support/demo_valley.h"
#include "support/map_action_builder.h"
#include "support/projectile_fixture.h"
#include "support/test_game.h"
#include "support/test_map.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/objects.h"
#include "foundation/data_arrays.h"

namespace {

// Actions of every platoon script: 0 the platoon, 1 its state, 2 and 3 its
// squads (units 1000 and 1001, 1024 apart across the direction of travel),
// 4 the state's success chain.
std::string platoon_script(const std::string &state_type, const std::string &state_lines,
    const std::string &platoon_lines = "", const std::string &more_actions = "")
{
    // Actions are numbered in the order written, so more_actions must come last: its first action
    // is number 5. platoon_lines and state_lines have to follow their own action's line, as a
    // 'param' belongs to the action above it. With direction 0 the squads' places are 512 to
    // either side along y.
    return "action \"platoon\" 'plat'\nparam 'stat' 3 \"state\"\nparam 'init' 3 \"left\" \"right\"\n"
           "param 'cent' 13 0 0\nparam 'faci' 4 0\n" + platoon_lines +
           "action \"state\" '" + state_type + "'\nparam 'soca' 3 \"arrived\"\n" + state_lines +
           "action \"left\" 'squa'\nparam 'subj' 2 1000\nparam 'cent' 13 0 512\nparam 'form' 5 0\n"
           "action \"right\" 'squa'\nparam 'subj' 2 1001\nparam 'cent' 13 0 -512\nparam 'form' 5 0\n"
           "action \"arrived\" none\n" + more_actions;
}

// game is declared before world so that it exists while the map and units are set up. If the map
// or the players fail, the constructor returns with units empty, so tests check world->loaded
// before they index units.
struct platoon_world {
    test_game game{game_kind_local};
    std::unique_ptr<test_world> world;
    std::vector<i16> units;
    platoon_world(const std::string &markers, const std::string &script)
    {
        world = std::make_unique<test_world>(unit_map(2, 2, markers + script), unit_map_object_definitions());
        if (!world->loaded || !make_test_players({0, 1})) return;
        clear_alliances();
        set_global_random_seed(0x2345);
        units = place_test_units();
        get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG))->power = 5;
        initialize_spatial_groups();
        initialize_spatial_groups_for_new_map();
    }
    i32 run()
    {
        // The platoon reads its enemies from the spatial groups, so they are rebuilt before each
        // run from where the units stand now.
        build_spatial_groups();
        return execute_map_action(scripted_action(0));
    }
    // Both squads report their units arrived.
    void arrive()
    {
        map_action_succeed(scripted_action(2));
        map_action_succeed(scripted_action(3));
    }
    i32 state_integer(tag code, i32 fallback = -99) const
    {
        // A missing parameter leaves the fallback, so an expected -99 says that the state must not
        // have stored the value at all.
        i32 value = fallback;
        map_action_get_i32(scripted_action(1), code, parameter_integers, &value, 0);
        return value;
    }
    i32 current_state_count() const
    {
        // Three answers: -1 when '#cst' is missing, 0 when it is there but empty, else the number
        // of current states. Without PARAMETER_EMPTY_TOO an empty list could not be told from a
        // missing one.
        map_action_parameter_reference reference;
        if (!map_action_find_parameter(&reference, scripted_action(0), PARAMETER_EMPTY_TOO, '#cst', parameter_actions))
            return -1;
        return reference.count;
    }
};

world_point2d goal_of(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    return monster->waypoint_count ? monster->waypoints[monster->waypoint_count - 1] : world_point2d{-1, -1};
}

bool active(i32 n) { return get_map_action(scripted_action(n))->flags & MAP_ACTION_ACTIVE; }

// waypoint, step and steps are what '#wpi', '#iwi' and '#iwc' must hold. On a stepped path
// waypoint is the end of the current segment, not the point walked to: {1, 0, 2} with target
// (4096, 4096) is the start of the segment that runs to waypoint 1.
struct path_step {
    i32 waypoint, step, steps;
    world_point2d target;  // the point the platoon's reference goes to
    angle direction;
};

struct path_case {
    const char *what;
    std::string state_lines;
    i32 start_x, start_y;   // of the two units (1000 then 1001 512 along x)
    std::vector<path_step> steps;  // the first run, then one per arrival
    bool ends;              // the arrival after the last step ends the path
};

// The squads' destinations follow from the target and direction: each
// squad's place (0, +-512) turned to the direction of travel.
void expect_squads_at(const platoon_world &w, const path_step &step, const char *what, size_t index)
{
    // Angles run to 65536 a turn, and cosine and sine are scaled by 16384, hence the shift by 14.
    // For target (8192, 8192) and direction 16384, the left squad's place (0, 512) turns to (-512,
    // 0), so it goes to (7680, 8192) and the right one to (8704, 8192). The tolerance of 2 covers
    // rounding, as shifting a negative product rounds down.
    const i32 c = cosine(step.direction), s = sine(step.direction);
    const world_point2d left = {step.target.x - ((512 * s) >> 14), step.target.y + ((512 * c) >> 14)};
    const world_point2d right = {step.target.x + ((512 * s) >> 14), step.target.y - ((512 * c) >> 14)};
    EXPECT_NEAR(goal_of(w.units[0]).x, left.x, 2) << what << " step " << index;
    EXPECT_NEAR(goal_of(w.units[0]).y, left.y, 2) << what << " step " << index;
    EXPECT_NEAR(goal_of(w.units[1]).x, right.x, 2) << what << " step " << index;
    EXPECT_NEAR(goal_of(w.units[1]).y, right.y, 2) << what << " step " << index;
    EXPECT_NEAR(i32(get_monster(w.units[0])->final_facing), i32(step.direction), 1) << what << " step " << index;
}

TEST(Platoons, squads_follow_the_path_in_formation_and_the_state_succeeds_at_its_end)
{
    const std::string square = "param 'wayp' 13 4096 4096 8192 4096 8192 8192\n";
    // The first point faces along the leg ahead, later ones along the leg just walked: (8192,
    // 8192) follows (8192, 4096), so its direction is 16384. With 'prtn' 2 a segment is cut by
    // 'spac': 4096 / 2048 gives 2 steps, at 0 and 2048 along it. The zero spacing falls back to
    // 512, so the 2048-long segment has 4 steps and the 304-long one has 1.
    const std::vector<path_case> cases = {
        {"waypoint to waypoint from the nearest", square, 4000, 4096,
            {{0, -99, -99, {4096, 4096}, 0}, {1, -99, -99, {8192, 4096}, 0}, {2, -99, -99, {8192, 8192}, 16384}},
            true},
        {"without a loop, starting at the last point ends at once", square, 8192, 9000,
            {{2, -99, -99, {8192, 8192}, 16384}}, true},
        {"a loop wraps to the first point", square + "param 'loop' 2\n", 8192, 9000,
            {{2, -99, -99, {8192, 8192}, 16384}, {0, -99, -99, {4096, 4096}, 0}, {1, -99, -99, {8192, 4096}, 0}},
            false},
        {"steps of 'spac' along each segment", square + "param 'prtn' 2\nparam 'spac' 6 2048\n", 4000, 4096,
            {{1, 0, 2, {4096, 4096}, 0}, {1, 1, 2, {6144, 4096}, 0}, {2, 0, 2, {8192, 4096}, 0},
                {2, 1, 2, {8192, 6144}, 16384}},
            true},
        {"a segment shorter than 'spac' is one step; zero spacing counts as missing",
            "param 'wayp' 13 4096 4096 4400 4096 4400 6144\nparam 'prtn' 2\nparam 'spac' 6 0\n", 4000, 4096,
            {{1, 0, 1, {4096, 4096}, 0}, {2, 0, 4, {4400, 4096}, 0}, {2, 1, 4, {4400, 4608}, 16384}}, false},
        {"a stepped loop runs back to the first point, then wraps to segment 1",
            "param 'wayp' 13 4096 4096 8192 4096\nparam 'prtn' 2\nparam 'spac' 6 4096\nparam 'loop' 2\n", 4000,
            4096,
            // Back on segment 1's first step the direction looks ahead, not back.
            {{1, 0, 1, {4096, 4096}, 0}, {2, 0, 1, {8192, 4096}, 0}, {1, 0, 1, {4096, 4096}, 0}}, false},
    };
    for (const path_case &c : cases) {
        platoon_world w(unit_marker_row(0, 2, c.start_x, c.start_y), platoon_script("plmo", c.state_lines));
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        ASSERT_EQ(w.units.size(), 2u);
        for (size_t i = 0; i < c.steps.size(); i++) {
            if (i) w.arrive();
            EXPECT_EQ(w.run(), 0) << c.what << " step " << i;
            const path_step &step = c.steps[i];
            EXPECT_EQ(w.state_integer('#wpi'), step.waypoint) << c.what << " step " << i;
            EXPECT_EQ(w.state_integer('#iwi'), step.step) << c.what << " step " << i;
            EXPECT_EQ(w.state_integer('#iwc'), step.steps) << c.what << " step " << i;
            expect_squads_at(w, step, c.what, i);
        }
        if (c.steps.size() == 1 && c.ends) {
            // Nothing new until the squads arrive.
            EXPECT_EQ(w.run(), 0);
            EXPECT_FALSE(active(4)) << c.what;
        }
        // One more arrival settles the end: an ending path empties '#cst' and starts action 4,
        // while a loop or a path with steps left keeps its state. The platoon itself reports
        // finished only on the run after that.
        w.arrive();
        w.run();
        EXPECT_EQ(active(4), c.ends) << c.what;
        EXPECT_EQ(w.current_state_count(), c.ends ? 0 : 1) << c.what;
        if (c.ends) {
            EXPECT_EQ(w.run(), MAP_ACTION_FINISHED) << c.what;
        }
    }
}

TEST(Platoons, congregating_keeps_at_most_31_points)
{
    std::string many = "param 'wayp' 13";
    // Congregating adds the platoon's own place in front of the path, so 31 points would become
    // 32.
    for (i32 i = 0; i < 31; i++) many += " " + std::to_string(4096 + 256 * i) + " 8192";
    platoon_world w(unit_marker_row(0, 2, 2048, 2048), platoon_script("plmo", many + "\nparam 'cong' 2\n"));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.run();
    map_action_parameter_reference reference;
    ASSERT_TRUE(map_action_find_parameter(&reference, scripted_action(1), 0, 'wayp', parameter_points2d));
    EXPECT_EQ(reference.count, 31);  // 32 would not fit: the path stays as it was
}

TEST(Platoons, congregating_starts_from_where_the_platoon_stands_and_deletes_the_flag)
{
    platoon_world w(unit_marker_row(0, 2, 2048, 2048),
        platoon_script("plmo", "param 'wayp' 13 4096 4096 8192 4096\nparam 'cong' 2\n"));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.run();
    i32 x = 0, y = 0;
    // Nothing has moved the units since they were placed, as update_monsters is not called, so
    // this is the same centre the run used: (2304, 2048), halfway between x 2048 and 2560.
    get_monster_group_center(2, w.units.data(), &x, &y);
    world_point2d first;
    ASSERT_TRUE(map_action_get_point2d(scripted_action(1), 'wayp', &first, 0));
    EXPECT_EQ(first.x, x);
    EXPECT_EQ(first.y, y);
    EXPECT_EQ(w.state_integer('#wpi'), 0);
    const angle ahead = arctangent(4096 - x, 4096 - y);
    expect_squads_at(w, {0, 0, 0, first, ahead}, "congregated", 0);
    map_action_parameter_reference reference;
    EXPECT_FALSE(map_action_find_parameter(&reference, scripted_action(1), PARAMETER_EMPTY_TOO, 'cong', -1));
    w.arrive();
    w.run();
    // The path now has three points, and number 1 is the script's own first one, (4096, 4096).
    EXPECT_EQ(w.state_integer('#wpi'), 1);
}

TEST(Platoons, a_platoon_without_states_finishes_and_squads_register_only_with_an_owner)
{
    platoon_world w(unit_marker_row(0, 2, 4096, 4096),
        "action \"platoon\" 'plat'\nparam 'cent' 13 0 0\nparam 'faci' 4 0\n"
        "action \"lost squad\" 'squa'\nparam 'subj' 2 1000\nparam 'cent' 13 0 0\nparam 'form' 5 0\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
    EXPECT_EQ(execute_map_action(scripted_action(1)), 0);  // no owner: nothing registered anywhere
    map_action_parameter_reference reference;
    // The squad names its unit but no 'init' lists it; looking with PARAMETER_EMPTY_TOO makes sure
    // that not even an empty list was left on the platoon.
    EXPECT_FALSE(map_action_find_parameter(&reference, scripted_action(0), PARAMETER_EMPTY_TOO, '#squ', -1));
}

TEST(Platoons, stored_indices_out_of_range_take_their_defaults)
{
    // A map or a script may leave any value in the working parameters; the
    // values given replace the first run's before the squads arrive.
    struct stored_case {
        const char *what;
        const char *state_lines;
        i32 stored_waypoint, stored_step, stored_steps;
        i32 waypoint, step, steps;  // after the advance
    };
    // A bad waypoint counts as 0 and the arrival then moves on to 1. On a stepped path a bad step
    // or count restarts the segment: 4096 / 2048 makes 2 steps, from step 0. In the last row
    // segment 40 becomes 1, and as step 1 of 2 is its last, the arrival moves on to segment 2,
    // step 0.
    const stored_case cases[] = {
        {"waypoint past the path", "", 99, 0, 0, 1, -99, -99},
        {"negative waypoint", "", -7, 0, 0, 1, -99, -99},
        {"zero step count recounts the segment", "param 'prtn' 2\n", 1, 0, 0, 1, 0, 2},
        {"step past the count", "param 'prtn' 2\n", 1, 9, 3, 1, 0, 2},
        {"negative count", "param 'prtn' 2\n", 1, -1, -5, 1, 0, 2},
        {"segment past the path", "param 'prtn' 2\n", 40, 1, 2, 2, 0, 2},
    };
    for (const stored_case &c : cases) {
        platoon_world w(unit_marker_row(0, 2, 4000, 4096),
            platoon_script("plmo", std::string("param 'wayp' 13 4096 4096 8192 4096 8192 8192\n"
                                               "param 'spac' 6 2048\n") + c.state_lines));
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        // The first run registers the squads and stores its own values; set any earlier, the
        // values below could be overwritten by it.
        w.run();
        const i16 state = scripted_action(1);
        map_action_set_parameter(state, '#wpi', parameter_integers, 1, &c.stored_waypoint);
        map_action_set_parameter(state, '#iwi', parameter_integers, 1, &c.stored_step);
        map_action_set_parameter(state, '#iwc', parameter_integers, 1, &c.stored_steps);
        w.arrive();
        w.run();
        EXPECT_EQ(w.state_integer('#wpi'), c.waypoint) << c.what;
        if (c.step != -99) {
            EXPECT_EQ(w.state_integer('#iwi'), c.step) << c.what;
            EXPECT_EQ(w.state_integer('#iwc'), c.steps) << c.what;
        }
    }
}

// Squads arrive only when their units complete the orders, through the real
// unit update; squads made at run time may hold the two highest identifiers.
// (left, right) squad identifiers; 0 keeps the map's.
void walk_squads_along_a_path(u16 left_identifier, u16 right_identifier)
{
    {
        const u16 first_identifier = left_identifier;
        // Far enough from the first point that the units' turning circles do not hold them off it.
        platoon_world w(unit_marker_row(0, 2, 1024, 4096),
            platoon_script("plmo", "param 'wayp' 13 4096 4096 8192 4096\n"));
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        const i16 platoon = scripted_action(0), state = scripted_action(1), left = scripted_action(2),
                  right = scripted_action(3), arrived = scripted_action(4);
        // Squads are named by identifier, so renumbering them means rewriting 'init' as well, or
        // the platoon would look for the old numbers. The array takes identifiers as i16: 0xFFFE
        // goes in as -2, and a lookup with the unsigned value must still find its squad.
        if (first_identifier) {
            const u16 identifiers[2] = {left_identifier, right_identifier};
            set_data_array_element_identifier(&map_action_data_array, left, i16(identifiers[0]));
            set_data_array_element_identifier(&map_action_data_array, right, i16(identifiers[1]));
            ASSERT_EQ(find_map_action_by_identifier(identifiers[1]), right);
            map_action_set_parameter(platoon, 'init', parameter_actions, 2, identifiers);
        }
        for (i16 u : w.units) get_monster(u)->speed = 64;
        i32 reached_second = -1, ended = -1;
        // The platoon runs at ticks 0, 3, 11, 19 and so on, while the units are updated every
        // tick. A walk that has not ended after 3000 ticks leaves ended at -1, and the checks
        // below fail.
        for (u32 t = 0; t < 3000 && ended < 0; t++) {
            w.game.game_time = t;
            if (t == 0 || (t & 7) == 3) {
                build_spatial_groups();
                execute_map_action(platoon);
            }
            // No arrival is reported by hand here: '#wpi' reaches 1 only if the units' own orders
            // report back to their squads.
            i32 waypoint = -1;
            map_action_get_i32(state, '#wpi', parameter_integers, &waypoint, 0);
            if (reached_second < 0 && waypoint == 1) reached_second = i32(t);
            if (get_map_action(arrived)->flags & MAP_ACTION_ACTIVE) ended = i32(t);
            update_monsters();
        }
        EXPECT_GT(reached_second, 0) << std::hex << first_identifier;
        EXPECT_GT(ended, reached_second) << std::hex << first_identifier;
        // Both units walked the path: they stand near the last point's places.
        const object_data *body = get_object(get_monster(w.units[0])->object);
        EXPECT_NEAR(body->position.x, 8192, 200) << std::hex << first_identifier;
        EXPECT_NEAR(body->position.y, 4096 + 512, 200) << std::hex << first_identifier;
    }
}

TEST(Platoons, squads_arrive_when_their_units_complete_the_orders)
{
    walk_squads_along_a_path(0, 0);
    walk_squads_along_a_path(0xFFFE, 0x8010);
}

// The action numbered 0xFFFF is an action like any other, not "none".
TEST(Platoons, a_squad_numbered_0xFFFF_arrives)
{
    // 0xFFFF becomes -1 as an i16, so any place that tests for a negative number or for -1 would
    // take this squad for none.
    walk_squads_along_a_path(0x8010, 0xFFFF);
}

TEST(Platoons, dead_squads_count_as_arrived_and_a_platoon_of_the_dead_ends_at_the_next_check)
{
    platoon_world w(unit_marker_row(0, 2, 4000, 4096),
        platoon_script("plmo", "param 'wayp' 13 4096 4096 8192 4096 8192 8192\n"));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.run();
    EXPECT_EQ(w.state_integer('#wpi'), 0);
    // The left squad arrives; the right one's unit dies on the way.
    map_action_succeed(scripted_action(2));
    get_monster(w.units[1])->action = monster_action_dead;
    w.run();
    // One reported squad and one dead squad make a full arrival, so the state moves on to waypoint
    // 1.
    EXPECT_EQ(w.state_integer('#wpi'), 1);
    EXPECT_EQ(goal_of(w.units[1]).x, 4096);  // the dead unit got no new order
    // Everybody dead: the squads count as arrived at every check, and the path runs out.
    get_monster(w.units[0])->action = monster_action_dead;
    w.run();
    EXPECT_EQ(w.state_integer('#wpi'), 2);
    // No arrive() call: with all units dead, every run moves the path one point on, and this one
    // runs off its end.
    w.run();
    EXPECT_TRUE(active(4));
    EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
}

// The enemy spatial group nearest the point, and d = distance - its radius.
struct enemy_reading {
    i16 group = NONE;
    i32 d = 0;
};
enemy_reading nearest_enemy_group(world_point2d centre, i16 team)
{
    build_spatial_groups();
    enemy_reading best;
    for (i16 g = get_first_spatial_group(); g != NONE; g = get_spatial_group(g)->next) {
        const spatial_group *group = get_spatial_group(g);
        if (group->team == team) continue;
        // d is the distance to the group's edge, so it is negative when the point lies inside the
        // radius. The squares are summed in 64 bits, as the product of two large i32 distances
        // would overflow.
        const i64 dx = i64(group->centre.x) - centre.x, dy = i64(group->centre.y) - centre.y;
        const i32 d = i32(isqrt64(u64(dx * dx + dy * dy))) - group->radius;
        if (best.group == NONE || d < best.d) best = {g, d};
    }
    return best;
}

world_point2d platoon_centre(const platoon_world &w)
{
    i32 x = 0, y = 0;
    get_monster_group_center(2, w.units.data(), &x, &y);
    return {x, y};
}

// A seed whose first global draw is below the value, or not below it.
u32 seed_drawing(bool below, u16 value)
{
    // Tries seeds from 1 up until one fits, so the choice is the same each time. The draw made
    // while trying leaves the generator one step on, so a caller must set the returned seed again
    // before the run.
    for (u32 seed = 1;; seed++) {
        set_global_random_seed(seed);
        if ((global_random() < value) == below) return seed;
    }
}

TEST(Platoons, the_move_state_attacks_by_distance_and_a_draw_between_its_radii)
{
    // Radii are given relative to d, the measured distance to the enemy's edge, so the cases hold
    // wherever the group's radius puts it. '#sub' is the state's mode: 0 follows the path and 3
    // attacks.
    struct move_case {
        const char *what;
        i32 inner_less_d, outer_less_d;  // r0 - d and r1 - d
        i32 stored;                      // '#sub' before the run
        i32 draw;                        // -1 none, else whether the draw falls below the chance
        i32 expected;
    };
    // Inside r0 the platoon attacks and beyond r1 it does not, both without a draw. Between them a
    // platoon already attacking goes on, again without one, and one 9000 past r0 does not attack.
    // Only the last three cases draw: r0 equals d, and a first draw under 16384, a quarter of the
    // range, starts the attack, while the higher ones tried here leave it on the path.
    const move_case cases[] = {
        {"beyond the outer radius", -1000, 0, 0, -1, 0},
        {"inside the inner radius", 1, 5000, 0, -1, 3},
        {"8192 or more past the inner radius", -9000, 1, 0, -1, 0},
        {"between the radii while attacking", -100, 5000, 3, -1, 3},
        {"between the radii, the draw falls below the chance", 0, 100, 0, 1, 3},
        {"between the radii, the draw falls above it", 0, 100, 0, 0, 0},
        {"new state between the radii", 0, 100, -1, 0, 0},
    };
    for (const move_case &c : cases) {
        platoon_world w(unit_marker_row(0, 2, 4096, 4096) + unit_marker_row(1, 1, 9000, 4096),
            platoon_script("plmo", "param 'wayp' 13 4096 4096 8192 4096\n"));
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        const enemy_reading enemy = nearest_enemy_group(platoon_centre(w), 0);
        ASSERT_NE(enemy.group, NONE);
        const i32 radii[2] = {enemy.d + c.inner_less_d, enemy.d + c.outer_less_d};
        map_action_set_parameter(scripted_action(1), 'radi', parameter_distances, 2, radii);
        // The platoon forms up on its first run (no draw but the state's choice among one).
        w.run();
        map_action_set_parameter(scripted_action(1), '#sub', parameter_integers, 1, &c.stored);
        if (c.draw >= 0) set_global_random_seed(seed_drawing(c.draw == 1, 16384));
        const u32 before = get_global_random_seed();
        w.run();
        EXPECT_EQ(w.state_integer('#sub'), c.expected) << c.what;
        const bool draws = c.draw >= 0;
        EXPECT_EQ(global_draws_between(before, get_global_random_seed()), draws ? 1 : 0) << c.what;
    }
}

TEST(Platoons, attacking_alerts_allied_platoons_and_starts_the_attack_chain_once)
{
    platoon_world w(unit_marker_row(0, 2, 4096, 4096) + unit_marker_row(1, 1, 6000, 4096),
        platoon_script("plmo", "param 'wayp' 13 4096 4096 8192 4096\nparam 'radi' 6 8000 12000\n"
                               "param 'aoes' 3 \"charge\"\n",
            "param 'alli' 3 \"friend\"\n",
            "action \"charge\" none\naction \"friend\" 'plat'\n"));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.run();
    // The enemy stands well inside the inner radius of 8000: from a centre near x 4352 to x 6000
    // is 1648. So the first run attacks, starts 'aoes' and marks the friend's platoon with '#att'.
    EXPECT_EQ(w.state_integer('#sub'), 3);
    EXPECT_TRUE(active(5));
    EXPECT_TRUE(map_action_has_flag(scripted_action(6), '#att', -1));
    // Switched off by hand so that a second start would show; the chain belongs to entering the
    // attack, not to being in it.
    deactivate_map_action(scripted_action(5));
    w.run();
    EXPECT_FALSE(active(5));  // entered once

    // An ally's call makes an idle platoon attack; the call is used up.
    map_action_set_parameter(scripted_action(0), '#att', parameter_flag, 0, nullptr);
    // Radii too small for the enemy to be in reach, so only the call could start an attack.
    const i32 radii[2] = {10, 20};
    map_action_set_parameter(scripted_action(1), 'radi', parameter_distances, 2, radii);
    const i32 following = 0;
    map_action_set_parameter(scripted_action(1), '#sub', parameter_integers, 1, &following);
    w.run();
    EXPECT_FALSE(map_action_has_flag(scripted_action(0), '#att', -1));
    // Called to attack, but no enemy in reach: back to the path at once.
    EXPECT_EQ(w.state_integer('#sub'), 0);
    EXPECT_FALSE(active(5));
}

TEST(Platoons, stand_off_points_turn_toward_the_preferred_direction_by_at_most_4096)
{
    struct stand_off_case {
        i32 target_x, target_y;  // from a centre at the origin
        angle preferred;
        angle facing;
    };
    const stand_off_case cases[] = {
        {10000, 0, 0, 0},
        {10000, 0, 1000, 1000},
        {10000, 0, 64536, 64536},
        {10000, 0, 30000, 4096},          // d = -30000: turned toward it, clamped
        {10000, 0, 40000, 61440},         // 25536 the other way round, clamped
        {0, -10000, 100, 53248},          // a = 49152: 16484 short of the preferred, clamped
        // Across angle 0 the turn is the short way round, not pushed past the preferred direction.
        {10000, 0, 65500, 65500},
        {10000, 0, 61000, 61440},
        {-10000, 0, 32768 + 200, 32768 + 200},
    };
    for (const stand_off_case &c : cases) {
        angle facing = 0;
        // The point lies 2048 short of the target, measured back along the facing: facing 0 toward
        // (10000, 0) gives (7952, 0). The facing starts as the direction to the target and turns
        // toward the preferred one by at most 4096, so preferred 61000, which is 4536 back from 0,
        // is held at 65536 - 4096 = 61440.
        const world_point2d point = stand_off_point({c.target_x, c.target_y}, 2048, c.preferred, {0, 0}, &facing);
        EXPECT_EQ(facing, c.facing) << c.target_x << " " << c.target_y << " " << c.preferred;
        EXPECT_EQ(point.x, c.target_x - ((cosine(c.facing) * 2048) >> 14));
        EXPECT_EQ(point.y, c.target_y - ((sine(c.facing) * 2048) >> 14));
    }
}

TEST(Platoons, scouts_stand_off_from_or_attack_groups_by_kind_strength_and_facing)
{
    // All units share one kind, so power, margin and flags change for both sides at once, and only
    // the numbers differ. expected is '#sub': 0 keeps to the path, 1 regroups, 2 stands off, 3
    // attacks.
    struct scout_case {
        const char *what;
        u32 kind_flags;     // 0x80: always considered (aggressive)
        i16 margin;         // the kind's back-off distance
        i32 enemies, enemy_x;
        angle enemy_facing; // 32768 faces the platoon
        i16 power;
        i32 stored;
        const char *more;   // more state lines
        i32 draw;           // -1 any seed, else whether the first draw falls below 16384
        i32 expected, draws;
    };
    // Two units of power 5 make 10 against 20 for four enemies, which the platoon avoids. Facing
    // away halves the enemies to 10, an even match, and the platoon attacks. Both aggressive rows
    // at 9000 use a low draw, so only the enemy's facing tells them apart.
    const scout_case cases[] = {
        {"a passive group outside its margin is ignored", 0, 512, 1, 9000, 32768, 5, 0, "", -1, 0, 0},
        {"inside a passive group's margin, stronger: attack", 0, 8192, 1, 7000, 32768, 5, 0, "", -1, 3, 1},
        {"inside a passive group's margin, weaker: stand off", 0, 8192, 4, 7000, 32768, 5, 0, "", -1, 2, 1},
        {"an aggressive group facing us, weaker: regroup", 0x80, 512, 4, 9000, 32768, 5, 0, "", 1, 1, 1},
        {"an aggressive group facing away counts half: attack", 0x80, 512, 4, 9000, 0, 5, 0, "", 1, 3, 1},
        {"charging keeps attacking without a draw", 0, 512, 4, 9000, 32768, 5, 3, "param 'chrg' 2\n", -1, 3, 0},
        {"no strength on either side: attack", 0, 8192, 1, 7000, 32768, 0, 0, "", -1, 3, 1},
        {"beyond the outer radius nothing counts", 0x80, 512, 1, 20000, 32768, 5, 0, "", -1, 0, 0},
    };
    for (const scout_case &c : cases) {
        platoon_world w(unit_marker_row(0, 2, 4096, 4096) + unit_marker_row(1, c.enemies, c.enemy_x, 4096, c.enemy_facing),
            platoon_script("plsc", std::string("param 'wayp' 13 4096 4096 8192 4096\nparam 'radi' 6 1000 12000\n") +
                                       c.more));
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        monster_definition *kind = get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG));
        kind->flags |= c.kind_flags;
        kind->back_off_distance = c.margin;
        kind->power = c.power;
        map_action_set_parameter(scripted_action(1), '#sub', parameter_integers, 1, &c.stored);
        // Forming up draws once for the choice of state; the state's own draws follow.
        set_global_random_seed(c.draw >= 0 ? seed_drawing(c.draw == 1, 16384) : 0x2345);
        // Picks the state by hand: with 'stat' empty and '#cst' holding 0x8001, the identifier of
        // action 1, the choice and its draw are skipped. The squads must then be set up here,
        // since forming up is skipped with it. That leaves the seeded first draw for the state.
        map_action_set_parameter(scripted_action(0), 'stat', parameter_actions, 0, nullptr);
        const u16 state = u16(0x8001);
        map_action_set_parameter(scripted_action(0), '#cst', parameter_actions, 1, &state);
        initialize_platoon_squads(scripted_action(0));
        const u32 before = get_global_random_seed();
        w.run();
        EXPECT_EQ(w.state_integer('#sub'), c.expected) << c.what;
        EXPECT_EQ(global_draws_between(before, get_global_random_seed()), c.draws) << c.what;
    }
}

TEST(Platoons, a_stand_off_within_256_of_the_last_gives_no_new_orders)
{
    platoon_world w(unit_marker_row(0, 2, 4096, 4096) + unit_marker_row(1, 4, 7000, 4096, 32768),
        platoon_script("plsc", "param 'wayp' 13 4096 4096 8192 4096\nparam 'radi' 6 1000 12000\n"));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG))->back_off_distance = 4096;
    // Draws high enough that the weaker platoon never dares to attack.
    auto run = [&] {
        set_global_random_seed(seed_drawing(false, 32768));
        w.run();
    };
    run();
    ASSERT_EQ(w.state_integer('#sub'), 2);
    world_point2d last;
    ASSERT_TRUE(map_action_get_point2d(scripted_action(1), '#lde', &last, 0));
    EXPECT_LT(last.x, 7000);
    // Emptied so that an order given by the next run would show up as a new waypoint.
    get_monster(w.units[0])->waypoint_count = 0;
    run();
    EXPECT_EQ(get_monster(w.units[0])->waypoint_count, 0);
    // 257 away from the last: a new order, and the point stored again.
    const world_point2d moved = {last.x + 257, last.y};
    map_action_set_parameter(scripted_action(1), '#lde', parameter_points2d, 1, &moved);
    run();
    ASSERT_EQ(w.state_integer('#sub'), 2);
    EXPECT_GT(get_monster(w.units[0])->waypoint_count, 0);
    world_point2d now;
    ASSERT_TRUE(map_action_get_point2d(scripted_action(1), '#lde', &now, 0));
    EXPECT_EQ(now.x, last.x);
    EXPECT_EQ(now.y, last.y);
}

// One tick's orders and draws: the global seed and every unit's action, place and path.
u64 battle_digest()
{
    u64 hash = get_global_random_seed();
    // Exclusive-or then multiply, wrapping at 64 bits, makes the result depend on the order of the
    // values as well as on the values, so two units that swap places give another hash.
    auto mix = [&hash](i64 value) { hash = (hash ^ u64(value)) * 0x100000001B3ull; };
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster) continue;
        const object_data *body = get_object(monster->object);
        mix(i), mix(monster->action), mix(monster->waypoint_count), mix(monster->final_facing);
        for (i32 w = 0; w < monster->waypoint_count; w++) mix(monster->waypoints[w].x), mix(monster->waypoints[w].y);
        if (body) mix(body->position.x), mix(body->position.y);
    }
    return hash;
}

std::vector<u64> play_battle()
{
    // A scouting platoon of team 0 with scattered waypoints meets a legion of team 1.
    const std::string script =
        "action \"platoon\" 'plat' mode 3 initially_active\nparam 'stat' 3 \"scout\" \"march\"\n"
        "param 'init' 3 \"left\" \"right\"\nparam 'cent' 13 0 0\nparam 'faci' 4 0\n"
        "action \"scout\" 'plsc'\nparam 'wayp' 13 4096 8192 12000 8192 12000 12000\nparam 'loop' 2\n"
        "param 'wayr' 6 700 700 700\nparam 'radi' 6 2000 9000\n"
        "action \"march\" 'plmo'\nparam 'wayp' 13 4096 8192 12000 8192\nparam 'prtn' 2\nparam 'radi' 6 2000 6000\n"
        "action \"left\" 'squa'\nparam 'subj' 2 1000 1001\nparam 'cent' 13 0 512\nparam 'form' 5 0\n"
        "action \"right\" 'squa'\nparam 'subj' 2 1002 1003\nparam 'cent' 13 0 -512\nparam 'form' 5 0\n"
        "action \"legion\" 'legi' mode 3 initially_active\nparam 'line' 13 24000 8192 12000 8192\nparam 'coun' 5 2\n"
        "param 'grun' 3 \"front\" \"back\"\nparam 'grce' 13 0 0 0 2048\nparam 'grgd' 5 -1 0\n"
        "action \"front\" none\nparam 'subj' 2 1004 1005\naction \"back\" none\nparam 'subj' 2 1006 1007\n"
        "action \"guide\" 'lead' mode 3 initially_active\nparam 'subj' 2 1001\nparam 'lead' 2 1000\n"
        "param 'mira' 6 256\nparam 'dera' 6 1024\nparam 'mara' 6 3000\nparam 'type' 5 0\n"
        "param 'wayp' 13 8000 6000 16000 6000\nparam 'deby' 5 40 80\nparam 'debe' 5 40 80\n";
    // The order of the rows fixes the identifiers the script uses: 1000-1003 are the platoon,
    // 1004-1005 the legion's front and 1006-1007 its back, 2048 off along y.
    platoon_world w(unit_marker_row(0, 4, 2048, 8192) + unit_marker_row(1, 2, 22000, 8192, 32768) +
                        unit_marker_row(1, 2, 22000, 10240, 32768),
        script);
    std::vector<u64> digests;
    // An empty list tells the caller that the battle was never set up; its size check fails
    // instead of comparing two empty runs as equal.
    if (!w.world->loaded || w.units.size() != 8) return digests;
    for (i16 u : w.units) get_monster(u)->speed = 64;
    for (u32 t = 0; t < 600; t++) {
        w.game.game_time = t;
        // Actions give orders before the units act on them, and the digest is taken after both, so
        // it holds the result of the whole tick.
        map_actions_update();
        update_monsters();
        digests.push_back(battle_digest());
    }
    return digests;
}

TEST(Platoons, a_scripted_platoon_and_legion_battle_gives_the_same_orders_and_draws_tick_for_tick)
{
    const std::vector<u64> first = play_battle();
    ASSERT_EQ(first.size(), 600u);
    // platoon_world sets the seed and clears alliances, so the second battle starts like the first
    // unless something of the first survives its world; the first tick that differs then names
    // itself.
    const std::vector<u64> second = play_battle();
    ASSERT_EQ(second.size(), 600u);
    for (size_t t = 0; t < first.size(); t++) ASSERT_EQ(first[t], second[t]) << "tick " << t;
    // The battle did something: orders changed the digest beyond the first engine run.
    EXPECT_NE(first[4], first[599]);
}

TEST(Platoons, a_full_parameter_buffer_keeps_the_squad_list_and_the_path)
{
    platoon_world w(unit_marker_row(0, 2, 4000, 4096),
        platoon_script("plmo", "param 'wayp' 13 4096 4096 8192 4096\nparam 'cong' 2\n", "",
            "action \"ballast 0\" none\naction \"ballast 1\" none\naction \"ballast 2\" none\n"
            "action \"ballast 3\" none\naction \"ballast 4\" none\n"));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    // The first run must come before the filling: it registers the squads and adds the
    // congregating point, which is why the path has 3 points below.
    w.run();
    // Fill the buffer to the last few bytes.
    static u8 ballast[32000];
    // Sizes halve from 32000 to 1 and each is stored until refused, so in the end not even one
    // more byte fits. code rises with every try, which keeps each parameter a new one; storing
    // under an old code could replace instead of fill.
    tag code = 'b000';
    for (i32 n = 5; n <= 9; n++)
        for (i32 size = 32000; size >= 1; size /= 2)
            while (map_action_set_parameter(scripted_action(n), code++, parameter_bytes, size, ballast)) {}
    // The squads can no longer register again, but the list and the state stay.
    w.arrive();
    w.run();
    map_action_parameter_reference reference;
    EXPECT_TRUE(map_action_find_parameter(&reference, scripted_action(0), PARAMETER_EMPTY_TOO, '#squ', parameter_actions));
    EXPECT_EQ(w.current_state_count(), 1);
    EXPECT_TRUE(map_action_find_parameter(&reference, scripted_action(1), 0, 'wayp', parameter_points2d));
    EXPECT_EQ(reference.count, 3);
}

TEST(Platoons, a_scatter_radius_moves_the_point_by_two_draws)
{
    platoon_world w(unit_marker_row(0, 2, 4000, 4096),
        platoon_script("plmo", "param 'wayp' 13 4096 4096 8192 4096\nparam 'wayr' 6 0 1000\n"));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    u32 before = get_global_random_seed();
    w.run();
    // The state's choice draws once; waypoint 0 has no scatter.
    EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 1);
    expect_squads_at(w, {0, 0, 0, {4096, 4096}, 0}, "no scatter", 0);
    before = get_global_random_seed();
    // Looks ahead at the two draws the state will make, length first and then direction, and puts
    // the seed back so that it makes the same ones.
    const u16 length = global_random(), direction = global_random();
    set_global_random_seed(before);
    w.arrive();
    w.run();
    EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 2);
    // The remainder keeps r below the radius of 1000. A length draw of 2500 gives 500, and with
    // direction 0 the point moves from (8192, 4096) to (8692, 4096). The squads still face 0,
    // along the path itself and not toward the scattered point.
    const i32 r = length % 1000;
    const world_point2d expected = {8192 + ((cosine(direction) * r) >> 14), 4096 + ((sine(direction) * r) >> 14)};
    expect_squads_at(w, {1, 0, 0, expected, 0}, "scattered", 1);
}

// The demo valley's plateau: its platoon, leader and legion form up and move
// with no input, the units walking under the real update.
TEST(DemoPlateau, the_platoon_the_leader_and_the_legion_move_headless)
{
    temporary_tag_folder folder("kest-demo-plateau");
    std::string problem;
    // The kinds' attacks name the demo's projectiles.
    ASSERT_TRUE(load_demo_valley_for_units(&folder, true, &problem)) << problem;
    test_game game{game_kind_local};
    set_global_random_seed(0xD3);
    place_test_units();
    // The platoon's first footman (1016) and the leading bowman (1020).
    const u16 named_units[2] = {1016, 1020};
    i16 platoon_unit = NONE, leader = NONE;
    ASSERT_EQ(monster_identifiers_to_indices(&named_units[0], &platoon_unit, 1), 1) << folder.log();
    ASSERT_EQ(monster_identifiers_to_indices(&named_units[1], &leader, 1), 1) << folder.log();
    auto at = [](i16 unit) {
        const object_data *body = get_object(get_monster(unit)->object);
        return world_point2d{body->position.x, body->position.y};
    };
    const world_point2d platoon_start = at(platoon_unit), leader_start = at(leader);
    auto named = [](const char *name) {
        for (i16 i = 0; i < map_action_data_array.high_index; i++)
            if (get_map_action(i) && std::string(get_map_action_name(i)) == name) return i;
        return i16(-1);
    };
    // The legion is read once it has formed, before the plateau's two sides
    // meet: later its groups count only their living members.
    legion_globals legion{};
    for (u32 t = 0; t < 900; t++) {
        game.game_time = t;
        map_actions_update();
        update_monsters();
        // Copied out into a local, so the checks after the loop see the legion as it was at tick
        // 60.
        if (t == 60) ASSERT_TRUE(map_action_get_fixed_bytes(named("plateau legion"), '#glo', i32(sizeof(legion)), &legion));
    }
    map_action_parameter_reference squads;
    ASSERT_TRUE(map_action_find_parameter(&squads, named("plateau platoon"), 0, '#squ', parameter_actions));
    EXPECT_EQ(squads.count, 2);
    i32 step = -1;
    // '#iwi' is stored only on a path walked in steps, so finding it shows that the scouting state
    // has run and is stepping.
    EXPECT_TRUE(map_action_get_i32(named("platoon scouting"), '#iwi', parameter_integers, &step, 0));
    EXPECT_NE(at(platoon_unit).y, platoon_start.y);
    EXPECT_NE(at(leader).y, leader_start.y);
    EXPECT_EQ(legion.group_count, 2);
    EXPECT_EQ(legion.groups[0].unit_count, 2);
    EXPECT_EQ(legion.groups[1].unit_count, 2);
    // The modules are stopped while the map is still loaded, as this test has no fixture that does
    // it on the way out.
    stop_projectile_modules();
    unload_test_map();
}

} // namespace
