// 'tuni' on a map of three team-0 and two team-1 units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/test_units_action.h"
#include "support/map_action_builder.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/objects.h"

namespace {

// One row of the table: the parameter lines of a single 'tuni' action and what running it must
// give.
struct tuni_case {
    const char *what;
    const char *lines;
    // 2 for a pass, 0 for a fail; a negative value leaves the result unchecked because it hangs on
    // a random draw.
    i32 want;
    // How many global random draws the run may take; rows that leave it out must take none.
    i32 draws = 0;
};

// Units 1000..1002 of team 0 along y = 1024, 1003..1004 of team 1 along y = 3072.
const std::string unit_rows = unit_marker_row(0, 3, 1024, 1024) + unit_marker_row(1, 2, 1024, 3072);

struct tuni_world {
    test_world world;
    std::vector<i16> units;
    // The script goes after the unit rows in one map text. units stays empty if the map or the
    // players fail, so tests check it or the world before indexing.
    explicit tuni_world(const std::string &script)
        : world{unit_map(1, 1, unit_rows + script), unit_map_object_definitions()}
    {
        if (!world.loaded || !make_test_players({0, 1})) return;
        units = place_test_units();
    }
};

// The unit's position on the ground plane; height is left out, as the distance tests work in two
// dimensions.
world_point2d where(i16 unit)
{
    const object_data *object = get_object(get_monster(unit)->object);
    return {object->position.x, object->position.y};
}

TEST(TestUnitsAction, each_test_of_a_table_passes_or_fails_on_the_units_it_gathers)
{
    // Several rows sit right on a limit. Three units against two make a ratio of 1.5, which 'por<'
    // 1.5 still passes, while a mean power of 20000 fails '<pow' 20000.0.
    const tuni_case cases[] = {
        {"team 0 count", "param 'team' 5 0\nparam '___=' 5 3\n", 2},
        {"count above", "param 'team' 5 0\nparam '___>' 5 3\n", 0},
        {"count below", "param 'team' 5 1\nparam '___<' 5 3\n", 2},
        {"listed, an unknown dropped, two teams", "param 'subj' 2 1000 1003 9999\nparam 'tec=' 5 2\nparam '___=' 5 2\n",
            2},
        {"team count above", "param 'team' 5 1\nparam 'tec>' 5 1\n", 0},
        {"power ratio 3:2 below 1.5", "param 'subj' 2 1000 1001 1002 1003 1004\nparam 'por<' 8 1.5\n", 2},
        {"power ratio 3:2 not above 1.6", "param 'subj' 2 1000 1001 1002 1003 1004\nparam 'por>' 8 1.6\n", 0},
        {"no team 1: the largest ratio", "param 'team' 5 0\nparam 'por>' 8 32767.0\n", 2},
        {"three circle points: radius 0", "param 'team' 5 0\nparam 'radi' 13 0 0 1 1 2 2\nparam '___=' 5 0\n", 2},
        {"three circle points with repo", "param 'team' 5 0\nparam 'radi' 13 0 0 1 1 2 2\nparam 'repo' 0\n"
            "param '___=' 5 3\n", 2},
        {"circle without a radius", "param 'team' 5 0\nparam 'radi' 13 1024 1024\nparam '___=' 5 0\n", 2},
        {"circle round the second row", "param 'subj' 2 1000 1001 1002 1003 1004\nparam 'radi' 13 1024 3072\n"
            "param 'crad' 6 1500\nparam '___=' 5 2\nparam 'tec=' 5 1\n", 2},
        {"polygon round the first row", "param 'subj' 2 1000 1001 1002 1003 1004\n"
            "param 'poly' 13 0 0 0 2000 8000 2000 8000 0\nparam 'clpo' 0\nparam '___=' 5 3\n", 2},
        {"difficulty at least 2", "param 'team' 5 0\nparam '>dif' 5 2\n", 2},
        {"difficulty at most 1", "param 'team' 5 0\nparam '<dif' 5 1\n", 0},
        {"difficulty equal", "param 'team' 5 0\nparam '=dif' 5 2\nparam 'diff' 5 2\n", 2},
        {"mean power past 16 bits", "param 'subj' 2 1000 1001 1002 1003 1004\nparam '>pow' 8 19999.0\n", 2},
        {"mean power not below itself", "param 'team' 5 0\nparam '<pow' 8 20000.0\n", 0},
        {"full vitality", "param 'team' 5 0\nparam '>vit' 8 0.99\nparam '<vit' 8 1.01\n", 2},
        {"'user' replaces a failed count", "param 'team' 5 0\nparam '___>' 5 10\nparam 'user' 0\n", 2},
        {"'user' with nobody under orders", "param 'team' 5 1\nparam 'user' 0\n", 0},
        {"ammunition above -1", "param 'team' 5 0\nparam 'ammo' 5 -1\n", 2},
        {"nobody taunting", "param 'team' 5 0\nparam 'taun' 0\n", 0},
        {"a far enemy is not close", "param 'team' 5 0\nparam 'clos' 6 1 2\n", 0},
        {"enemies within near", "param 'team' 5 0\nparam '___>' 5 10\nparam 'clos' 6 30000\n", 2},
        {"listed enemy that is gone", "param 'team' 5 0\nparam 'clos' 6 30000\nparam 'enem' 2 9999\n", 0},
        {"a listed enemy between near and far draws", "param 'subj' 2 1000\nparam 'clos' 6 1 30000\n"
            "param 'enem' 2 1003\n", -1, 1},
        {"nothing carried", "param 'team' 5 0\nparam 'hold' 7 'arro'\n", 0},
    };
    std::string script;
    // The script's length so far makes each action name unique, starting with t0. Actions are
    // added in table order, which lets the run loop match them to the rows by counting.
    for (const tuni_case &c : cases)
        script += "action \"t" + std::to_string(script.size()) + "\" 'tuni'\n" + c.lines;
    tuni_world fixture(script);
    ASSERT_TRUE(fixture.world.loaded) << fixture.world.problem;
    ASSERT_EQ(fixture.units.size(), 5u);
    for (i16 unit : fixture.units) {
        monster_definition *definition = get_monster_definition(get_monster(unit)->definition_index);
        // Five units at 20000 add up to 100000, more than 16 bits hold, yet the mean must still
        // come out above 19999.
        definition->power = 20000;
    }
    // Only a team 0 unit gets this flag, so the rows for team 1 run without it.
    get_monster(fixture.units[1])->flags |= 0x8000000;
    // Level 2 lies on the edge of the difficulty rows: '>dif' 2 passes, so that limit is
    // inclusive, and '<dif' 1 fails.
    game_globals->difficulty_level = 2;
    game_globals->game_kind = game_kind_local;

    i32 n = 0;
    for (const tuni_case &c : cases) {
        SCOPED_TRACE(c.what);
        const u32 before = get_global_random_seed();
        const i32 result = test_units_map_action(scripted_action(n++));
        EXPECT_EQ(global_draws_between(before, get_global_random_seed()), c.draws);
        // In the row with -1 the enemy stands between near and far, so either result is right and
        // only its single draw is checked.
        if (c.want >= 0) EXPECT_EQ(result, c.want);
    }
}

TEST(TestUnitsAction, references_are_taken_on_the_first_run_and_means_divide_by_the_largest_count)
{
    tuni_world fixture("action \"chng\" 'tuni'\nparam 'team' 5 0\nparam 'chng' 5 -1\n"
                       "action \"vit\" 'tuni'\nparam 'team' 5 0\nparam '<vit' 8 0.7\n"
                       "action \"devi\" 'tuni'\nparam 'team' 5 0\nparam 'devi' 8 -0.2\n");
    ASSERT_TRUE(fixture.world.loaded) << fixture.world.problem;
    const i16 chng = scripted_action(0), vit = scripted_action(1), devi = scripted_action(2);
    // The test calls the action directly, so it sets and clears this flag itself. 'vit' is left
    // out because it compares with a fixed limit, not with a reference.
    for (i16 a : {chng, devi}) get_map_action(a)->flags |= MAP_ACTION_NOT_YET_EXECUTED;

    EXPECT_EQ(test_units_map_action(chng), 0);  // takes the reference
    EXPECT_EQ(test_units_map_action(devi), 0);
    // The mean is 1.0, above 0.7, so this fails, but the run also records a largest count of 3 for
    // the later means.
    EXPECT_EQ(test_units_map_action(vit), 0);   // three at full strength
    for (i16 a : {chng, devi}) get_map_action(a)->flags &= ~MAP_ACTION_NOT_YET_EXECUTED;
    EXPECT_EQ(test_units_map_action(chng), 0);  // no change yet
    EXPECT_EQ(test_units_map_action(devi), 0);

    // One of three out of play: n = 2, the mean over 3 is 2/3.
    get_monster(fixture.units[0])->flags |= MONSTER_FLAG_OUT_OF_PLAY;
    // 2/3 is below 0.7 and passes; dividing by the two units still in play would give 1.0 and
    // fail.
    EXPECT_EQ(test_units_map_action(vit), MAP_ACTION_SUCCESS);
    // The count went from 3 to 2, and that change of -1 just meets the limit of -1.
    EXPECT_EQ(test_units_map_action(chng), MAP_ACTION_SUCCESS);
    // The mean fell from 1 to 2/3, a change of about -0.33, beyond the limit of -0.2.
    EXPECT_EQ(test_units_map_action(devi), MAP_ACTION_SUCCESS);
    // The passing change became the reference: measured from there, nothing changed.
    EXPECT_EQ(test_units_map_action(chng), 0);
    EXPECT_EQ(test_units_map_action(devi), 0);
    unit_test_globals globals;
    ASSERT_TRUE(map_action_get_fixed_bytes(vit, '#glo', UNIT_TEST_GLOBALS_SIZE, &globals));
    EXPECT_EQ(globals.largest_count, 3);

    // A base vitality of 0 counts nothing rather than dividing by zero.
    for (i16 unit : fixture.units)
        const_cast<object_definition *>(get_object_definition(get_object(get_monster(unit)->object)->definition_index))
            ->base_vitality = 0;
    // The sum is 0 and the divisor is still 3, so the mean of 0 lies below 0.7.
    EXPECT_EQ(test_units_map_action(vit), MAP_ACTION_SUCCESS);

    // 'sele' is refused in a game shared with other machines.
    get_monster(fixture.units[0])->flags &= ~MONSTER_FLAG_OUT_OF_PLAY;
    for (i16 unit : fixture.units) get_object(get_monster(unit)->object)->flags |= 0x10000;
    map_action_set_parameter(vit, 'sele', parameter_flag, 0, nullptr);
    // With base vitality still 0, '<vit' 0.7 would pass by itself. Its value is dropped so that
    // 'sele' decides the two results below.
    map_action_set_parameter(vit, '<vit', parameter_fractions, 0, nullptr);
    game_globals->game_kind = game_kind_local;
    EXPECT_EQ(test_units_map_action(vit), MAP_ACTION_SUCCESS);
    game_globals->game_kind = game_kind_network;
    EXPECT_EQ(test_units_map_action(vit), 0);
    game_globals->game_kind = game_kind_local;
}

TEST(TestUnitsAction, closeness_falls_linearly_between_near_and_far)
{
    tuni_world fixture("");
    ASSERT_TRUE(fixture.world.loaded) << fixture.world.problem;
    const i16 a = get_monster(fixture.units[0])->object, b = get_monster(fixture.units[3])->object;
    const i32 d = distance2d(where(fixture.units[0]), where(fixture.units[3]));
    // Keeps the near limit of d - 1000 used below above zero.
    ASSERT_GT(d, 1000);
    // Both ends are exact: a distance equal to near passes for certain, and one equal to far fails
    // for certain.
    EXPECT_EQ(unit_closeness_test(a, b, d, d + 100), 1);
    EXPECT_EQ(unit_closeness_test(a, b, 0, d), 0);
    // Halfway: about half of the draws pass.
    i32 passed = 0;
    set_global_random_seed(99);
    // d lies midway between d - 1000 and d + 1000, so the chance is 1000 / 2000. The fixed seed
    // makes the count repeatable, and 400 to 600 leaves room for chance.
    for (i32 i = 0; i < 1000; i++) passed += unit_closeness_test(a, b, d - 1000, d + 1000);
    EXPECT_GT(passed, 400);
    EXPECT_LT(passed, 600);
    // An object index of -1 counts as not close.
    EXPECT_EQ(unit_closeness_test(a, -1, 0, 10), 0);
    EXPECT_EQ(unit_within_radius(fixture.units[0], where(fixture.units[0]), 1), 1);
    // At distance 0 a radius of 1 passes and a radius of 0 does not, so the distance must be
    // strictly less than the radius.
    EXPECT_EQ(unit_within_radius(fixture.units[0], where(fixture.units[0]), 0), 0);
}

// The demo valley's ending, on a small map: an army counted every second;
// once every soldier it had is gone, the other team wins through the engine's chains.
TEST(TestUnitsAction, an_army_that_is_gone_ends_the_game_through_the_engine)
{
    // The action runs again every 30 ticks and needs both a count below 1 and a loss of at least
    // one unit since its reference. Its success starts the 'endg' action named under 'soca', which
    // makes team 0 the winner.
    tuni_world fixture("action \"army 1 gone\" 'tuni' mode 2 initially_active delay_repeat delay 30\n"
                       "param 'team' 5 1\nparam '___<' 5 1\nparam 'chng' 5 -1\nparam 'soca' 3 \"team 0 wins\"\n"
                       "action \"team 0 wins\" 'endg'\nparam 'team' 5 0\n");
    ASSERT_TRUE(fixture.world.loaded) << fixture.world.problem;
    ASSERT_EQ(fixture.units.size(), 5u);
    game_globals->winning_team = NO_WINNING_TEAM;
    set_map_action_test_time(0);
    // The first update comes while both armies stand, so the loss is measured from a full count of
    // 2.
    map_actions_update();
    run_map_actions_until(200);
    EXPECT_EQ(game_globals->winning_team, NO_WINNING_TEAM);  // both armies stand
    // Units 3 and 4 are the whole of team 1; with one of them left the count would be 1, which is
    // not below 1.
    for (i32 i = 3; i < 5; i++) get_monster(fixture.units[std::size_t(i)])->flags |= MONSTER_FLAG_OUT_OF_PLAY;
    // 100 more ticks cover at least three repeats, enough for the count to fail and the chained
    // action to run.
    run_map_actions_until(300);
    EXPECT_EQ(game_globals->winning_team, 0);
}

}  // namespace
