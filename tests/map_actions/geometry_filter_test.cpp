// 'geom': subjects sorted by polygon, circle, map, berserk state or team, written to another action.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "map_actions/action_procs.h"
#include "map_actions/geometry_filter.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "world/objects.h"

namespace {

// Five units of team 0 along y 4096 from x 1024, 512 apart (1000..1004), and
// one of team 1 at (8192, 8192) (1005).
struct filter_world {
    std::unique_ptr<test_world> world;
    std::vector<i16> units;
    explicit filter_world(const std::string &script)
    {
        world = std::make_unique<test_world>(
            unit_map(2, 2, unit_marker_row(0, 5, 1024, 4096) + unit_marker_row(1, 1, 8192, 8192) + script),
            unit_map_object_definitions());
        // Gtest's ASSERT macros cannot be used in a constructor, so a failed load just leaves
        // units empty. Each test therefore checks world->loaded before it indexes units, where
        // units[k] belongs to marker 1000 + k.
        if (!world->loaded || !make_test_players({0, 1})) return;
        units = place_test_units();
    }
    i32 run(i32 n) { return execute_map_action(scripted_action(n)); }
};

// Reads the list as the action holds it now. The buffer of 400 is cut to the returned count, and a
// zero or negative count gives an empty vector, so a caller cannot tell those two apart.
std::vector<u16> list(i32 n, tag tag_code, i16 type = parameter_units)
{
    std::vector<u16> values(400);
    const i32 count = map_action_get_parameters(scripted_action(n), tag_code, type, values.data(), 400);
    values.resize(count > 0 ? std::size_t(count) : 0);
    return values;
}

// Same reading as list(), for the positions written under the tag that 'inlo' names.
std::vector<world_point2d> points(i32 n, tag tag_code)
{
    std::vector<world_point2d> values(400);
    const i32 count = map_action_get_parameters(scripted_action(n), tag_code, parameter_points2d, values.data(), 400);
    values.resize(count > 0 ? std::size_t(count) : 0);
    return values;
}

// Parameter type 7 holds a tag, and the script wants it as a decimal integer, so the
// four-character code is printed as a number.
std::string tag_param(const char *name, tag value)
{
    return std::string("param '") + name + "' 7 " + std::to_string(i32(value)) + "\n";
}

// Given in marker order. The filter keeps the order of its subjects, so the tests can compare
// whole lists.
const std::string everyone = "param 'subj' 2 1000 1001 1002 1003 1004 1005\n";
// 'insi' and 'outs' do not hold results: their values are the tags under which the results are
// written. Subjects that pass go to 'in__' and the rest to 'out_', and these are the tags list()
// reads back.
const std::string outputs = tag_param("insi", 'in__') + tag_param("outs", 'out_');

TEST(GeometryFilter, CirclePolygonAndMapDecideInTheirOrder)
{
    struct filter_case {
        const char *what;
        std::string parameters;
        std::vector<u16> inside;
    };
    const std::vector<filter_case> cases = {
        // A square round the first three units (x 1024..2048).
        {"closed polygon", "param 'poly' 13 900 4000 900 4200 2100 4200 2100 4000\nparam 'clpo' 0\n",
            {1000, 1001, 1002}},
        // Exactly at the radius fails: 1002 is 1024 from 1000.
        {"circle", "param 'cent' 13 1024 4096\nparam 'radi' 6 1024\n", {1000, 1001}},
        {"circle about a unit", "param 'cemo' 2 1004\nparam 'radi' 6 600\n", {1003, 1004}},
        {"polygon, then circle", "param 'poly' 13 900 4000 900 4200 2100 4200 2100 4000\nparam 'clpo' 0\n"
                                 "param 'cent' 13 3072 4096\nparam 'radi' 6 100\n",
            {1004}},
        {"a centre without radius tests nothing more",
            "param 'poly' 13 900 4000 900 4200 2100 4200 2100 4000\nparam 'clpo' 0\nparam 'cent' 13 0 0\n",
            {1000, 1001, 1002}},
        {"the whole map", "param '_map' 0\n", {1000, 1001, 1002, 1003, 1004, 1005}},
        {"the first two", "param '_map' 0\nparam 'coun' 5 2\n", {1000, 1001}},
        {"more than there are", "param 'coun' 5 99\n", {1000, 1001, 1002, 1003, 1004, 1005}},
        {"team 1", "param 'mont' 5 1\nparam '_map' 0\n", {1005}},
    };
    // One action per case, in table order, so case i is scripted action i. The loop below relies
    // on this when it runs and reads action i.
    std::string script;
    for (std::size_t i = 0; i < cases.size(); i++)
        script += "action \"f" + std::to_string(i) + "\" 'geom'\n" + everyone + outputs + cases[i].parameters;
    filter_world w(script);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    ASSERT_EQ(w.units.size(), 6u);
    EXPECT_EQ(get_map_action_procedure('geom'), geometry_filter);
    for (std::size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(w.run(i32(i)), MAP_ACTION_SUCCESS);
        EXPECT_EQ(list(i32(i), 'in__'), cases[i].inside);
        // Every subject lands on one side.
        EXPECT_EQ(list(i32(i), 'in__').size() + list(i32(i), 'out_').size(), i == 8 ? 1u : 6u);
    }
}

TEST(GeometryFilter, OutputsGoToTheUserCappedAndReplacingTheLast)
{
    // Position in the script gives the numbers used below: 0 filter, 1 receiver, 2 missing user, 3
    // gone, 4 none written, 5 mixed kinds, 6 no test. An action inserted in the middle shifts them
    // all.
    filter_world w("action \"filter\" 'geom'\n" + everyone + "param '_map' 0\nparam 'user' 3 \"receiver\"\n"
                   "param '_max' 5 3\n" + outputs + tag_param("inlo", 'inpt') +
                   "action \"receiver\" none\nparam 'in__' 2 7 7 7 7 7 7 7 7\n"
                   "action \"missing user\" 'geom'\n" + everyone + "param '_map' 0\nparam 'user' 3 \"gone\"\n" + outputs +
                   "action \"gone\" none\n"
                   "action \"none written\" 'geom'\n" + everyone + "param '_map' 0\nparam '_max' 5 -1\n" + outputs +
                   "action \"mixed kinds\" 'geom'\n" + everyone + "param 'obje' 15 1\nparam '_map' 0\n" + outputs +
                   "action \"no test\" 'geom'\n" + everyone + outputs);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    EXPECT_EQ(w.run(0), MAP_ACTION_SUCCESS);
    // The receiver began with eight entries of 7. Six units pass, '_max' cuts them to three, and
    // those three replace the old list whole, with no 7 left behind them.
    EXPECT_EQ(list(1, 'in__'), (std::vector<u16>{1000, 1001, 1002}));
    EXPECT_TRUE(list(1, 'out_').empty());
    // The positions run in step with the unit list and share its cap: entry 2 is unit 1002, at x
    // 1024 + 2 * 512 = 2048.
    const std::vector<world_point2d> at = points(1, 'inpt');
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[2].x, 2048);
    EXPECT_EQ(at[2].y, 4096);
    // With 'user' given, the filter keeps no copy of the result on itself.
    EXPECT_TRUE(list(0, 'in__').empty());

    // The action "gone" exists while the map loads and is deleted here, so 'user' refers to an
    // action that is no longer there when the filter runs. The result is then 0, not success.
    delete_map_action(scripted_action(3));
    EXPECT_EQ(w.run(2), 0);
    // A '_max' of -1 leaves nothing to write: the run gives 0 and 'in__' stays empty.
    EXPECT_EQ(w.run(4), 0);
    EXPECT_TRUE(list(4, 'in__').empty());
    // Units in 'subj' and objects in 'obje' cannot be filtered together, so the run gives 0.
    EXPECT_EQ(w.run(5), 0);
    // Subjects and outputs alone are not enough: without a shape, '_map' or another test the run
    // gives 0.
    EXPECT_EQ(w.run(6), 0);
}

TEST(GeometryFilter, UnitTestsHoldingVitalityBerserkAndTeam)
{
    filter_world w("action \"wounded\" 'geom'\n" + everyone + "param 'hef<' 8 0.5\nparam '_map' 0\n" + outputs +
                   "action \"healthy\" 'geom'\n" + everyone + "param 'hef>' 8 0.5\nparam '_map' 0\n" + outputs +
                   "action \"berserk\" 'geom'\nparam 'bmon' 0\n" + outputs + tag_param("inlo", 'inpt') +
                   "action \"team\" 'geom'\nparam 'team' 5 1\n" + outputs +
                   "action \"nothing\" 'geom'\nparam 'subj' 2 1999\nparam '_map' 0\n" + outputs);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    // Vitality 256 of 256; one unit at a quarter, one exactly at half.
    get_object(get_monster(w.units[1])->object)->vitality = 64;
    // 128 / 256 is exactly 0.5 and both comparisons are strict, so 1002 passes neither 'hef<' nor
    // 'hef>'. Unit 1001, at 64 / 256 = 0.25, passes the first.
    get_object(get_monster(w.units[2])->object)->vitality = 128;
    EXPECT_EQ(w.run(0), MAP_ACTION_SUCCESS);
    EXPECT_EQ(list(0, 'in__'), (std::vector<u16>{1001}));
    EXPECT_EQ(w.run(1), MAP_ACTION_SUCCESS);
    EXPECT_EQ(list(1, 'in__'), (std::vector<u16>{1000, 1003, 1004, 1005}));

    // This bit is what 'bmon' looks for. The action has no 'subj', so 1003 is found among the
    // units on the map.
    get_monster(w.units[3])->flags2 |= 0x4000;
    EXPECT_EQ(w.run(2), MAP_ACTION_SUCCESS);
    EXPECT_EQ(list(2, 'in__'), (std::vector<u16>{1003}));
    const std::vector<world_point2d> at = points(2, 'inpt');
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].x, 1024 + 3 * 512);

    // 1004 is of team 0, so setting this bit does not bring it into the list for team 1.
    get_monster(w.units[4])->flags2 |= 0x1000;
    EXPECT_EQ(w.run(3), MAP_ACTION_SUCCESS);
    EXPECT_EQ(list(3, 'in__'), (std::vector<u16>{1005}));

    // 1999 names no unit, so no subject is left and the run gives 0, although '_map' would let any
    // unit pass.
    EXPECT_EQ(w.run(4), 0);
}

TEST(GeometryFilter, APolygonReadsAtMostSixtyFourPoints)
{
    // 64 corners of a big square traced along its edges, then a 65th far away that would shrink it.
    std::string corners;
    // Each loop writes one side of the square in 16 steps of 1024 and stops a step short of the
    // corner, which the next loop writes first. The first side ends at (0, 15360) and the second
    // starts at (0, 16384), so no corner is doubled and the total is 64.
    for (i32 k = 0; k < 16; k++) corners += "0 " + std::to_string(k * 1024) + " ";
    for (i32 k = 0; k < 16; k++) corners += std::to_string(k * 1024) + " 16384 ";
    for (i32 k = 0; k < 16; k++) corners += "16384 " + std::to_string(16384 - k * 1024) + " ";
    for (i32 k = 0; k < 16; k++) corners += std::to_string(16384 - k * 1024) + " 0 ";
    corners += "0 16384";
    filter_world w("action \"big\" 'geom'\n" + everyone + "param 'poly' 13 " + corners + "\nparam 'clpo' 0\n" + outputs);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    EXPECT_EQ(w.run(0), MAP_ACTION_SUCCESS);
    EXPECT_EQ(list(0, 'in__').size(), 6u);
    EXPECT_TRUE(list(0, 'out_').empty());
}

TEST(GeometryFilter, MarkersAndObjectsAsSubjects)
{
    // With 'mark' the numbers in 'subj' are looked up as markers. 1999 matches none and is dropped
    // without a failure, and the results are marker numbers again.
    filter_world w("action \"markers\" 'geom'\nparam 'subj' 2 1001 1005 1999\nparam 'mark' 0\nparam '_map' 0\n" +
                   outputs + tag_param("inlo", 'inpt') +
                   "action \"uncreated markers\" 'geom'\nparam 'subj' 2 1001 1005\nparam 'mark' 0\nparam 'uncr' 0\n"
                   "param '_map' 0\n" + outputs +
                   "action \"objects\" 'geom'\nparam 'obje' 15 1\nparam 'cent' 13 1024 4096\nparam 'radi' 6 100\n" +
                   outputs);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    EXPECT_EQ(w.run(0), MAP_ACTION_SUCCESS);
    EXPECT_EQ(list(0, 'in__'), (std::vector<u16>{1001, 1005}));
    const std::vector<world_point2d> at = points(0, 'inpt');
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[1].x, 8192);
    // Both units exist: no uncreated marker, nothing to test.
    EXPECT_EQ(w.run(1), 0);

    // Two unit bodies by object identifier, one hidden; written as object identifiers.
    object_data *first = get_object(get_monster(w.units[0])->object);
    object_data *second = get_object(get_monster(w.units[1])->object);
    // Object identifiers exist only once the units are placed, so this list is set at run time
    // over the one in the script. The first is listed twice to show that a repeated object is
    // written once.
    const u16 objects[3] = {first->identifier, second->identifier, first->identifier};
    map_action_set_parameter(scripted_action(2), 'obje', parameter_objects, 3, objects);
    EXPECT_EQ(w.run(2), MAP_ACTION_SUCCESS);
    // The circle is centred on the first unit, at distance 0. The second stands 512 away, past the
    // radius of 100.
    EXPECT_EQ(list(2, 'in__', parameter_objects), std::vector<u16>{first->identifier});
    EXPECT_EQ(list(2, 'out_', parameter_objects), std::vector<u16>{second->identifier});
    // A hidden object is dropped before the circle is tested, so it reaches neither list. The
    // first object still passes, and the run still succeeds.
    second->flags |= OBJECT_HIDDEN;
    EXPECT_EQ(w.run(2), MAP_ACTION_SUCCESS);
    EXPECT_TRUE(list(2, 'out_', parameter_objects).empty());
}

}  // namespace
