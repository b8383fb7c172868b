// 'legi': groups holding a line from an anchor that follows the enemy,
// attacking on strength, losses or a call, falling back at the line's start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/alliances.h"
#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "map_actions/legion.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/objects.h"

namespace {

// Action 0 is the legion; 1 and 2 the containers of groups 0 and 1 (units
// 1000-1001 and 1002-1003); 3..8 the lists: acat, deat, acmo, demo, fall, a spare.
std::string legion_script(const std::string &legion_lines, const std::string &more_actions = "")
{
    // The order of the "action" lines fixes the numbers that the tests pass to scripted_action:
    // the legion is 0, "spare" is 8, and whatever comes in more_actions starts at 9. The legion's
    // own lines come straight after its action line so that their parameters belong to it. The
    // four mode lists are tied to it here, but 'fall' is not; a test that wants a fall list must
    // add that parameter itself.
    return "action \"legion\" 'legi'\n" + legion_lines +
           "param 'acat' 3 \"acat\"\nparam 'deat' 3 \"deat\"\nparam 'acmo' 3 \"acmo\"\nparam 'demo' 3 \"demo\"\n"
           "action \"first\" none\nparam 'subj' 2 1000 1001\n"
           "action \"second\" none\nparam 'subj' 2 1002 1003\n"
           "action \"acat\" none\naction \"deat\" none\naction \"acmo\" none\naction \"demo\" none\n"
           "action \"fall\" none\naction \"spare\" none\n" + more_actions;
}
// These values are positions in legion_script, so a list inserted or moved there must be moved
// here too.
enum { ACAT = 3, DEAT, ACMO, DEMO, FALL };

// Along x from 2048 to 16384 at y 8192; groups facing east.
const std::string one_group = "param 'line' 13 2048 8192 16384 8192\nparam 'coun' 5 1\nparam 'grun' 3 \"first\"\n"
                              "param 'grfa' 4 0\nparam 'grfo' 5 0\n";
// The second group's centre lies 2048 from the first's in y (6144 against 8192). The last line
// gives group 0 no group to guard (-1) and makes group 1 guard group 0.
const std::string two_groups = "param 'line' 13 2048 8192 16384 8192\nparam 'coun' 5 2\n"
                               "param 'grun' 3 \"first\" \"second\"\nparam 'grce' 13 4096 8192 4096 6144\n"
                               "param 'grfa' 4 0 0\nparam 'grfo' 5 0 0\nparam 'grgd' 5 -1 0\n";

// The legion keeps its state between runs in its '#glo' parameter, not in this struct. A test
// therefore steps it with run, reads a copy with globals, and changes it only by writing a whole
// copy back with set_globals.
struct legion_world {
    test_game game{game_kind_local};
    std::unique_ptr<test_world> world;
    std::vector<i16> units;
    legion_world(const std::string &markers, const std::string &script)
    {
        world = std::make_unique<test_world>(unit_map(2, 2, markers + script), unit_map_object_definitions());
        // An early return leaves units empty, so each test asserts that the world loaded before it
        // indexes them.
        if (!world->loaded || !make_test_players({0, 1})) return;
        clear_alliances();
        set_global_random_seed(0x4567);
        units = place_test_units();
        monster_definition *kind = get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG));
        kind->power = 5;
        kind->back_off_distance = 1024;
        // A round vitality makes the sums easy to follow: a group of two totals 2000, the figure
        // the losses test starts from.
        for (i16 u : units) get_object(get_monster(u)->object)->vitality = 1000;
        initialize_spatial_groups();
        initialize_spatial_groups_for_new_map();
    }
    i32 run(i32 n = 0)
    {
        // Tests move units by writing their positions directly, so the spatial groups are rebuilt
        // before every run to take in those moves.
        build_spatial_groups();
        return execute_map_action(scripted_action(n));
    }
    legion_globals globals(i32 n = 0) const
    {
        // Starting from zero keeps the fields defined when nothing is stored; only has_globals
        // tells an absent state from one that is all zero.
        legion_globals g{};
        map_action_get_fixed_bytes(scripted_action(n), '#glo', i32(sizeof(g)), &g);
        return g;
    }
    void set_globals(const legion_globals &g, i32 n = 0)
    {
        map_action_set_parameter(scripted_action(n), '#glo', parameter_bytes, i32(sizeof(g)), &g);
    }
    bool has_globals(i32 n = 0) const
    {
        legion_globals g;
        return map_action_get_fixed_bytes(scripted_action(n), '#glo', i32(sizeof(g)), &g) != 0;
    }
};

world_point2d goal_of(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    return monster->waypoint_count ? monster->waypoints[monster->waypoint_count - 1] : world_point2d{-1, -1};
}

bool active(i32 n) { return get_map_action(scripted_action(n))->flags & MAP_ACTION_ACTIVE; }

const std::string our_two = unit_marker_row(0, 2, 4096, 8192);
// Identifiers run on through the rows, so an enemy row added after these four is units[4]. After
// our_two it would be units[2] with identifier 1002, which "second" also names, so the tests with
// our_two use only "first".
const std::string our_four = unit_marker_row(0, 2, 4096, 8192) + unit_marker_row(0, 2, 4096, 6144);

TEST(Legion, a_legion_that_cannot_be_set_up_ends_every_run_with_nothing_stored)
{
    // In turn: a count of 7 with one group named, no count, no line, and a line of three points
    // where two are expected.
    const std::string bad[] = {
        "param 'line' 13 2048 8192 16384 8192\nparam 'coun' 5 7\nparam 'grun' 3 \"first\"\n",
        "param 'line' 13 2048 8192 16384 8192\nparam 'grun' 3 \"first\"\n",
        "param 'coun' 5 1\nparam 'grun' 3 \"first\"\n",
        "param 'line' 13 2048 8192 16384 8192 20000 8192\nparam 'coun' 5 1\nparam 'grun' 3 \"first\"\n",
    };
    for (const std::string &lines : bad) {
        legion_world w(our_two, legion_script(lines));
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        // The second run shows that a failed set-up leaves nothing behind that a later run would
        // take for a finished one. The result stays 0, so the action is not reported as finished.
        for (i32 i = 0; i < 2; i++) EXPECT_EQ(w.run(), 0) << lines;
        EXPECT_FALSE(w.has_globals()) << lines;
        EXPECT_EQ(get_monster(w.units[0])->waypoint_count, 0) << lines;
    }
}

TEST(Legion, set_up_places_groups_about_the_anchor_and_a_lone_group_without_a_point_at_it)
{
    {
        legion_world w(our_four + unit_marker_row(1, 1, 30000, 30000), legion_script(two_groups));
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        EXPECT_EQ(w.run(), 0);
        const legion_globals g = w.globals();
        EXPECT_EQ(g.flags & (LEGION_SET_UP | LEGION_CIRCLE), LEGION_SET_UP);
        EXPECT_EQ(g.group_count, 2);
        EXPECT_EQ(g.groups[1].offset_x, 0);
        // The offset is the difference between the two centres in 'grce': 4096 - 4096 = 0 and 6144
        // - 8192 = -2048.
        EXPECT_EQ(g.groups[1].offset_y, -2048);
        EXPECT_EQ(g.groups[1].guarded, 0);
        EXPECT_EQ(g.groups[0].unit_count, 2);
        // No enemy in view: the anchor is the line's end, facing along the line.
        EXPECT_EQ(g.anchor.x, 16384);
        EXPECT_EQ(g.anchor_facing, 0);
        EXPECT_EQ(g.mode, 0);
        // Holding groups are sent to their places.
        EXPECT_EQ(g.groups[1].point_x, 16384);
        EXPECT_EQ(g.groups[1].point_y, 8192 - 2048);
        EXPECT_GT(get_monster(w.units[2])->waypoint_count, 0);
    }
    // Without 'grce' the group has no centre of its own and its offset falls to zero. 'circ'
    // carries no value; its presence is enough to set LEGION_CIRCLE.
    legion_world lone(our_two, legion_script("param 'line' 13 2048 8192 16384 8192\nparam 'coun' 5 1\n"
                                             "param 'grun' 3 \"first\"\nparam 'circ' 0\n"));
    ASSERT_TRUE(lone.world->loaded) << lone.world->problem;
    EXPECT_EQ(lone.run(), 0);
    const legion_globals g = lone.globals();
    EXPECT_EQ(g.flags & LEGION_CIRCLE, LEGION_CIRCLE);
    // The radius is the length of the line, 16384 - 2048.
    EXPECT_EQ(g.circle_radius, 14336);
    EXPECT_EQ(g.groups[0].offset_x, 0);
    EXPECT_EQ(g.groups[0].offset_y, 0);
    EXPECT_EQ(g.groups[0].container, scripted_action(1));
}

TEST(Legion, losses_beyond_the_tolerance_turn_a_holding_legion_to_attack)
{
    legion_world w(our_two + unit_marker_row(1, 1, 30000, 30000), legion_script(one_group));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.run();
    EXPECT_EQ(w.globals().mode, 0);
    EXPECT_EQ(w.globals().last_vitality, 2000u);
    // 256 lost per run is tolerated.
    get_object(get_monster(w.units[0])->object)->vitality = 1000 - 256;
    w.run();
    EXPECT_EQ(w.globals().flags & LEGION_LOSSES, 0u);
    EXPECT_EQ(w.globals().mode, 0);
    // The total is now 1743, only 1 less than at the run before but 257 less than the 2000 first
    // recorded. The flag is expected here, so the loss counts from that earlier total.
    get_object(get_monster(w.units[0])->object)->vitality = 1000 - 257;
    w.run();
    const legion_globals g = w.globals();
    EXPECT_EQ(g.flags & LEGION_LOSSES, LEGION_LOSSES);
    EXPECT_EQ(g.mode, 1);
    // The change from holding to attacking activates 'acat'; the change back activates 'acmo',
    // which must not be active before then.
    EXPECT_TRUE(active(ACAT));
    EXPECT_FALSE(active(ACMO));
    // With no enemy in reach it holds again at once.
    w.run();
    EXPECT_EQ(w.globals().mode, 0);
    EXPECT_TRUE(active(ACMO));
}

TEST(Legion, attacking_calls_allied_legions_and_a_called_legion_attacks)
{
    // The ally is passed as more_actions and so becomes action 9. It takes the "second" container,
    // leaving "first" to the calling legion.
    const std::string ally = "action \"ally\" 'legi'\nparam 'line' 13 2048 4096 16384 4096\nparam 'coun' 5 1\n"
                             "param 'grun' 3 \"second\"\n";
    legion_world w(our_four + unit_marker_row(1, 1, 30000, 30000),
        legion_script(one_group + "param 'alli' 3 \"ally\" \"spare\"\n", ally));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.run(0);
    // The ally has to run once first so that it has a stored state in which the call can be
    // marked.
    w.run(9);
    EXPECT_EQ(w.globals(9).mode, 0);
    legion_globals g = w.globals(0);
    // Setting the flag by hand stands for a call from another legion. On its next run legion 0
    // uses the flag up, goes over to attack and marks the same flag in its ally.
    g.flags |= LEGION_CALLED;
    w.set_globals(g, 0);
    w.run(0);
    EXPECT_EQ(w.globals(0).mode, 1);
    EXPECT_EQ(w.globals(0).flags & LEGION_CALLED, 0u);
    EXPECT_EQ(w.globals(9).flags & LEGION_CALLED, LEGION_CALLED);
    EXPECT_FALSE(map_action_has_flag(scripted_action(8), '#glo', -1));  // not a legion: skipped
    // The ally clears the call on its own next run, so one call is answered once.
    w.run(9);
    EXPECT_EQ(w.globals(9).flags & LEGION_CALLED, 0u);
}

TEST(Legion, pushed_to_the_start_a_legion_falls_back_with_a_fall_list_or_fights_from_there)
{
    for (bool with_fall : {true, false}) {
        // The enemies at x 3000 stand between the line's start at 2048 and our units at 4096,
        // which presses the anchor back to the start, where it stops.
        legion_world w(our_two + unit_marker_row(1, 2, 3000, 8192, 32768),
            legion_script(one_group + (with_fall ? "param 'fall' 3 \"fall\"\n" : "")));
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        const i32 result = w.run();
        const legion_globals g = w.globals();
        EXPECT_EQ(g.flags & LEGION_AT_START, LEGION_AT_START);
        EXPECT_EQ(g.anchor.x, 2048);
        EXPECT_EQ(g.anchor.y, 8192);
        if (with_fall) {
            // With a fall list the action finishes and never enters attack mode; without one it
            // keeps running and turns to attack.
            EXPECT_EQ(result, MAP_ACTION_FINISHED);
            EXPECT_TRUE(active(FALL));
            EXPECT_EQ(g.mode, 0);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(g.mode, 1);
            EXPECT_TRUE(active(ACAT));
        }
    }
}

TEST(Legion, attacking_the_anchor_moves_only_forward_and_guards_stay_with_their_group)
{
    legion_world w(our_four + unit_marker_row(1, 1, 12000, 8192, 32768), legion_script(two_groups));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.run();
    legion_globals g = w.globals();
    const world_point2d first_anchor = g.anchor;
    // While holding, the anchor stays short of the enemy at 12000, strictly between it and the
    // line's start.
    EXPECT_GT(first_anchor.x, 2048);
    EXPECT_LT(first_anchor.x, 12000);
    g.flags |= LEGION_CALLED;
    w.set_globals(g);
    w.run();
    g = w.globals();
    ASSERT_EQ(g.mode, 1);
    EXPECT_EQ(g.groups[0].mode, 1);  // no guard duty: it attacks
    // The guard keeps its place 2048 to the right of where its group stands;
    // the enemy is farther than 4096 from that place, so it holds.
    EXPECT_EQ(g.groups[1].mode, 0);
    // The guard's place is measured from where group 0 stands now, not from the anchor, so it does
    // not run ahead with an advancing anchor.
    EXPECT_EQ(g.groups[1].point_y, g.groups[0].centre_y - 2048);
    EXPECT_EQ(g.groups[1].point_x, g.groups[0].centre_x);

    // The enemy falls back toward the line's start: the attacking anchor stays.
    get_object(get_monster(w.units[4])->object)->position.x = 9000;
    w.run();
    EXPECT_EQ(w.globals().anchor.x, first_anchor.x);
    // Forward it follows.
    get_object(get_monster(w.units[4])->object)->position.x = 15000;
    w.run();
    EXPECT_GT(w.globals().anchor.x, first_anchor.x);

    // An enemy within 4096 of the guard's place makes the guard attack; then 6144 keeps it at it.
    const legion_globals before = w.globals();
    object_data *enemy = get_object(get_monster(w.units[4])->object);
    // The guard has two limits: it starts attacking within 4096 and goes on up to 6144. So 4000
    // starts it, and 6000, too far to start it, does not stop it. The gap keeps a guard from
    // switching back and forth when an enemy hovers near one limit.
    enemy->position.x = before.groups[1].point_x + 4000;
    enemy->position.y = before.groups[1].point_y;
    w.run();
    EXPECT_EQ(w.globals().groups[1].mode, 1);
    enemy->position.x = w.globals().groups[1].point_x + 6000;
    w.run();
    EXPECT_EQ(w.globals().groups[1].mode, 1);
}

TEST(Legion, a_stored_state_out_of_range_or_a_zero_length_line_is_handled)
{
    struct corrupt_case {
        const char *what;
        void (*spoil)(legion_globals *);
    };
    // Each case spoils one field of a good state, with a count or index that would reach outside
    // the groups or name no valid container.
    const corrupt_case cases[] = {
        {"group count", [](legion_globals *g) { g->group_count = 9; }},
        {"negative group count", [](legion_globals *g) { g->group_count = -3; }},
        {"guarded group", [](legion_globals *g) { g->groups[0].guarded = 6; }},
        {"container", [](legion_globals *g) { g->groups[0].container = 2000; }},
    };
    for (const corrupt_case &c : cases) {
        legion_world w(our_two + unit_marker_row(1, 1, 30000, 30000), legion_script(one_group));
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        w.run();
        legion_globals g = w.globals();
        c.spoil(&g);
        EXPECT_FALSE(legion_globals_usable(g)) << c.what;
        w.set_globals(g);
        EXPECT_EQ(w.run(), 0) << c.what;
        // The rejected state is built again from the action's parameters: one group, container
        // "first", and guarded at -1 because one_group has no 'grgd'.
        g = w.globals();
        EXPECT_EQ(g.group_count, 1) << c.what;
        EXPECT_EQ(g.groups[0].guarded, -1) << c.what;
        EXPECT_EQ(g.groups[0].container, scripted_action(1)) << c.what;
    }

    // Both ends of this line are the same point, so it has no direction and a length of zero to
    // divide by. The first run covers set-up and the second the stored state; the anchor must stay
    // on that point even with an enemy nearby.
    legion_world w(our_two + unit_marker_row(1, 1, 6000, 8192),
        legion_script("param 'line' 13 4096 8192 4096 8192\nparam 'coun' 5 1\nparam 'grun' 3 \"first\"\n"));
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    w.run();
    w.run();
    EXPECT_EQ(w.globals().anchor.x, 4096);
    EXPECT_EQ(w.globals().anchor.y, 8192);
}

} // namespace
