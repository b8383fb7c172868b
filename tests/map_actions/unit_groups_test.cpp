// Unit groups ('grou'), splitting ('spup') and respawning ('spwn') on a kit-built map with units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/unit_groups.h"
#include "support/map_action_builder.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monsters.h"

namespace {

// The scripts write a type 7 parameter as plain numbers, so a tag used as a value, as in 'setu'
// and 'refn', has to be spelled out in decimal.
std::string tag_number(tag code) { return std::to_string(i32(code)); }

// Reads up to 400 values and cuts the vector to the number returned. A result of zero or less
// gives an empty list, so a parameter that is absent and one that holds nothing look alike to the
// tests.
std::vector<u16> list(i16 action, tag tag_code, i16 type)
{
    std::vector<u16> values(400);
    const i32 n = map_action_get_parameters(action, tag_code, type, values.data(), 400);
    values.resize(n > 0 ? std::size_t(n) : 0);
    return values;
}

i32 integer(i16 action, tag tag_code)
{
    // Starts at a number no test expects, so a read that leaves it untouched cannot pass for the 0
    // or -1 being checked.
    i32 value = 12345;
    map_action_get_i32(action, tag_code, parameter_integers, &value, 0);
    return value;
}

// Loads a map with one row of units, numbered from 1000, and the given actions. If loading or
// making the players fails, units stays empty, so tests check world.loaded before they index it.
struct group_world {
    test_world world;
    std::vector<i16> units;
    group_world(i32 unit_count, const std::string &script)
        : world(unit_map(1, 1, unit_marker_row(0, unit_count, 1024, 1024) + script), unit_map_object_definitions())
    {
        if (!world.loaded || !make_test_players({0, 1})) return;
        units = place_test_units();
    }
};

// Two thresholds, 5 and 10, divide the living count into three ranges, so 'setu' names three tags,
// each listing the subgroups for its range. By index the actions are garrison 0, split 1, one 2,
// three near 3, half east 4, rest 5, after 6 and marker 7.
const std::string split_script =
    "action \"garrison\" 'grou'\nparam 'subj' 2 1000 1001 1002 1003 1004 1005 1006 1007 1008 1009 1010 1011\n"
    "param 'stat' 3 \"split\" \"after\"\n"
    "action \"split\" 'spup'\nparam 'thre' 5 5 10\nparam 'setu' 7 " + tag_number('few_') + " " + tag_number('some') +
    " " + tag_number('many') + "\nparam 'few_' 3 \"one\"\nparam 'some' 3 \"three near\"\nparam 'many' 3 \"half east\" \"rest\"\n"
    "action \"one\" none\nparam 'coun' 5 1\n"
    "action \"three near\" none\nparam 'coun' 5 3\nparam 'deci' 13 1024 1024\n"
    "action \"half east\" none\nparam 'coun' 8 0.5\nparam 'deci' 13 16000 1024\n"
    "action \"rest\" none\nparam 'init' 3 \"after\"\n"
    "action \"after\" 'acli'\nparam 'acti' 3 \"marker\"\n"
    "action \"marker\" none\n";

TEST(UnitGroups, a_split_chooses_its_setup_by_the_living_units_and_replaces_the_last_split)
{
    group_world w(12, split_script);
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    ASSERT_EQ(w.units.size(), 12u);
    const i16 garrison = scripted_action(0), split = scripted_action(1);

    // 12 living: the last setup; the group is restructured, so "after" does not run this time.
    EXPECT_EQ(execute_map_action(garrison), 0);
    // Action 7 is "marker", which "after" would have activated, so its flag tells whether "after"
    // ran.
    EXPECT_FALSE(get_map_action(scripted_action(7))->flags & MAP_ACTION_ACTIVE);
    std::vector<u16> children = list(split, 'chil', parameter_actions);
    ASSERT_EQ(children.size(), 2u);
    // The split puts its new groups in place of the garrison's own states, "split" and "after".
    // 'subs' then reads -1, where a group that keeps its states reads 0 in the tests below.
    EXPECT_EQ(list(garrison, 'stat', parameter_actions), children);
    EXPECT_EQ(integer(garrison, 'subs'), -1);
    const i16 east = find_map_action_by_identifier(children[0]), rest = find_map_action_by_identifier(children[1]);
    EXPECT_EQ(get_map_action_type(east), tag('grou'));
    // Half of 12 is 6, taken by nearness to x 16000, the far end of the row, so 1011 comes first.
    // "rest" gives no count and gets the other six in their original order.
    EXPECT_EQ(list(east, 'subj', parameter_units), (std::vector<u16>{1011, 1010, 1009, 1008, 1007, 1006}));
    EXPECT_EQ(list(rest, 'subj', parameter_units), (std::vector<u16>{1000, 1001, 1002, 1003, 1004, 1005}));
    EXPECT_EQ(list(rest, 'stat', parameter_actions), std::vector<u16>{u16(get_map_action_identifier(scripted_action(6)))});

    struct living_case {
        i32 living;
        std::vector<u16> first_group;
    };
    // The counts must fall from case to case, as units killed for one stay dead for the next. 7
    // lies between the thresholds and picks "three near"; 4 is below both and picks "one".
    const living_case cases[] = {{7, {1000, 1001, 1002}}, {4, {1000}}};
    for (const living_case &c : cases) {
        SCOPED_TRACE(c.living);
        // The dead keep their slots and their place in the garrison's 'subj', so the split has to
        // count the living and not the listed.
        for (i32 i = c.living; i < 12; i++) get_monster(w.units[i])->action = monster_action_dead;
        const std::vector<u16> before = list(split, 'chil', parameter_actions);
        // The split is run directly because the garrison no longer lists it among its states. It
        // must still update the garrison's list, which is checked below.
        EXPECT_EQ(execute_map_action(split), 0);
        for (u16 old : before) EXPECT_EQ(find_map_action_by_identifier(old), NONE);  // the last split's groups are gone
        children = list(split, 'chil', parameter_actions);
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(list(find_map_action_by_identifier(children[0]), 'subj', parameter_units), c.first_group);
        EXPECT_EQ(list(garrison, 'stat', parameter_actions), children);
    }
}

TEST(UnitGroups, a_group_triggers_its_states_naming_itself_their_owner)
{
    group_world w(2, "action \"group\" 'grou'\nparam 'subj' 2 1000 1001\nparam 'stat' 3 \"a\" \"b\"\n"
                     "action \"a\" 'acli'\nparam 'acti' 3 \"seen a\"\naction \"b\" 'acli'\nparam 'acti' 3 \"seen b\"\n"
                     "action \"seen a\" none\naction \"seen b\" none\n");
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    EXPECT_EQ(execute_map_action(scripted_action(0)), 0);
    EXPECT_EQ(integer(scripted_action(0), 'subs'), 0);
    for (i32 n : {3, 4}) EXPECT_TRUE(get_map_action(scripted_action(n))->flags & MAP_ACTION_ACTIVE);
    // 'owgr' holds the group's identifier, not its index, hence the conversion of action 0.
    for (i32 n : {1, 2})
        EXPECT_EQ(list(scripted_action(n), 'owgr', parameter_actions),
            std::vector<u16>{u16(get_map_action_identifier(scripted_action(0)))});
}

TEST(UnitGroups, subgroups_take_what_their_count_asks_from_what_is_left)
{
    std::string states = "param 'init' 3";
    for (i32 i = 0; i < 20; i++) states += " \"s\"";
    group_world w(6, "action \"too many\" none\nparam 'coun' 5 10\n"
                     "action \"negative\" none\nparam 'coun' 5 -3\n"
                     "action \"fraction\" none\nparam 'coun' 8 0.5\n" + states + "\n"
                     "action \"s\" none\n");
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    // A copy that all four calls share: each subgroup takes its units out of this array, while the
    // length passed stays 6. Half of 6 takes 3, the count of -3 takes none, the count of 10 gets
    // the 3 that are left, and the last call finds nothing.
    std::vector<i16> units = w.units;

    const i16 fraction = create_subgroup(scripted_action(2), units.data(), i32(units.size()));
    EXPECT_EQ(list(fraction, 'subj', parameter_units).size(), 3u);
    EXPECT_EQ(list(fraction, 'stat', parameter_actions).size(), 16u);  // an 'init' of 20 keeps 16
    const i16 negative = create_subgroup(scripted_action(1), units.data(), i32(units.size()));
    EXPECT_EQ(list(negative, 'subj', parameter_units).size(), 0u);
    const i16 greedy = create_subgroup(scripted_action(0), units.data(), i32(units.size()));
    EXPECT_EQ(list(greedy, 'subj', parameter_units).size(), 3u);
    const i16 late = create_subgroup(scripted_action(0), units.data(), i32(units.size()));
    EXPECT_EQ(list(late, 'subj', parameter_units).size(), 0u);
    // All six entries are taken by now, so equal zero distances must still yield NONE and not the
    // first slot.
    EXPECT_EQ(take_nearest_unit(std::vector<u32>(6, 0).data(), units.data(), 6), NONE);
}

TEST(UnitGroups, a_split_with_broken_parameters_does_nothing)
{
    // Each threshold adds one setup beyond the first, so a single threshold calls for two and the
    // three given do not fit.
    const char *broken[] = {
        "param 'thre' 5 5\nparam 'setu' 7 1 2 3\n",  // one setup too many
        "param 'setu' 7 1\n",                        // no thresholds
    };
    for (const char *lines : broken) {
        SCOPED_TRACE(lines);
        group_world w(2, std::string("action \"group\" 'grou'\nparam 'subj' 2 1000 1001\nparam 'stat' 3 \"split\"\n"
                                     "action \"split\" 'spup'\n") + lines);
        ASSERT_TRUE(w.world.loaded) << w.world.problem;
        EXPECT_EQ(execute_map_action(scripted_action(0)), 0);
        EXPECT_TRUE(list(scripted_action(1), 'chil', parameter_actions).empty());
        // The split's failure does not stop the group, whose run ends with 'subs' at 0 as usual.
        EXPECT_EQ(integer(scripted_action(0), 'subs'), 0);
    }
}

TEST(Respawn, brings_back_missing_units_from_their_markers)
{
    // "refill" may bring back one unit per run ('maxs' 1) and lists it in "holder", action 2. "all
    // gone" has no such limit and lists its units under 'back', the tag given in 'refn'.
    group_world w(3, "action \"refill\" 'spwn'\nparam 'subj' 2 1000 1001 1002\nparam 'maxs' 5 1\n"
                     "param 'user' 3 \"holder\"\n"
                     "action \"all gone\" 'spwn'\nparam 'subj' 2 1000 1001\nparam 'wait' 2\nparam 'refn' 7 " +
                     tag_number('back') + "\naction \"holder\" none\n");
    ASSERT_TRUE(w.world.loaded) << w.world.problem;
    ASSERT_EQ(w.units.size(), 3u);
    EXPECT_EQ(execute_map_action(scripted_action(0)), 0);  // nobody missing

    delete_monster(w.units[0], 0);
    delete_monster(w.units[2], 0);
    EXPECT_EQ(execute_map_action(scripted_action(1)), 0);  // 1001 still stands
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    i16 index = NONE;
    u16 identifier = 1000;
    // The lookup returns how many identifiers it found, so 1 means the unit stands again and 0
    // that it is still gone.
    EXPECT_EQ(monster_identifiers_to_indices(&identifier, &index, 1), 1);  // one per run
    identifier = 1002;
    EXPECT_EQ(monster_identifiers_to_indices(&identifier, &index, 1), 0);
    EXPECT_EQ(list(scripted_action(2), 'subj', parameter_units), std::vector<u16>{1000});
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(monster_identifiers_to_indices(&identifier, &index, 1), 1);
    EXPECT_EQ(list(scripted_action(2), 'subj', parameter_units), std::vector<u16>{1002});  // replaced

    // Units are looked up by identifier here, since the respawned 1000 need not have the index
    // kept in w.units. 1002 may stay, as "all gone" does not list it.
    for (u16 id : {u16(1000), u16(1001)}) {
        i16 unit;
        if (monster_identifiers_to_indices(&id, &unit, 1)) delete_monster(unit, 0);
    }
    EXPECT_EQ(execute_map_action(scripted_action(1)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(list(scripted_action(1), 'back', parameter_units), (std::vector<u16>{1000, 1001}));
}

}  // namespace
