// 'surr', 'mele', 'look' and 'swsc' on kit-built maps with two teams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/alliances.h"
#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "foundation/strings.h"
#include "kit/data_kinds.h"
#include "map_actions/action_procs.h"
#include "map_actions/group_actions.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "support/map_action_builder.h"
#include "support/module_starts.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/mesh_subsections.h"
#include "world/objects.h"
#include "world/scenery.h"

namespace {

// Builds a tag from its fields written as text; the group decides how the text is read, and the
// subgroup serves as both identifier and name. EXPECT is used because gtest's ASSERT macros cannot
// be used in a function that returns a value, so a bad text fails the test but still yields a tag.
kit_tag fields_tag(tag group, tag subgroup, const std::string &text, u16 version)
{
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(text, group, &bytes, &problem)) << problem;
    return make_kit_tag(group, tag_to_string(subgroup), bytes, subgroup, version);
}

// Unit markers numbered from 1000 in the order given; the script's first action is 0.
struct group_world {
    // Declared before the world, so it is constructed first and destroyed last: the game is there
    // for as long as the world is.
    test_game game{game_kind_local};
    std::unique_ptr<test_world> world;
    std::vector<i16> units;
    group_world(const std::string &markers, const std::string &script, std::vector<kit_tag> tags = {})
    {
        world = std::make_unique<test_world>(unit_map(2, 2, markers + script, tags), unit_map_object_definitions());
        if (!world->loaded || !make_test_players({0, 1})) return;
        clear_alliances();
        units = place_test_units();
        // Power is what gives a group its strength. With 5 for each unit, three enemies count 15
        // against 5 for one, which the 'mele' test of a stronger army depends on.
        get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG))->power = 5;
        initialize_spatial_groups();
        initialize_spatial_groups_for_new_map();
    }
    // The groups are rebuilt before each run because the tests move, kill and delete units between
    // runs, and these actions judge enemies by their clusters and armies. Calling
    // execute_map_action directly would let them see the old grouping.
    i32 run(i32 n = 0)
    {
        build_spatial_groups();
        return execute_map_action(scripted_action(n));
    }
};

// The last waypoint is where the unit's orders end. (-1, -1) means it has no waypoint, so a test
// can tell a unit without orders from one sent somewhere.
world_point2d goal_of(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    return monster->waypoint_count ? monster->waypoints[monster->waypoint_count - 1] : world_point2d{-1, -1};
}

world_point2d position_of(i16 unit)
{
    const object_data *body = get_object(get_monster(unit)->object);
    return {body->position.x, body->position.y};
}

bool active(i32 n) { return get_map_action(scripted_action(n))->flags & MAP_ACTION_ACTIVE; }

// Filled with -9 first: if nothing is read from '#cst', the fields keep a value that matches no
// state or count expected here, and the test fails instead of passing on zeros.
surround_state surround(i32 n = 0)
{
    surround_state state{-9, -9, -9, -9};
    map_action_get_fixed_bytes(scripted_action(n), '#cst', i32(sizeof(state)), &state);
    return state;
}

// Only the state is set to -9, for the same reason as in surround(); the other fields start at
// zero.
melee_globals melee(i32 n = 0)
{
    melee_globals globals{};
    globals.state = -9;
    map_action_get_fixed_bytes(scripted_action(n), '#glo', i32(sizeof(globals)), &globals);
    return globals;
}

// The one enemy cluster of team 1.
const spatial_group *enemy_cluster()
{
    // Takes the first cluster of team 1, so a test that uses it must place that team close enough
    // together to form one. Null means that the team has no cluster.
    for (i16 g = get_first_spatial_group(); g != NONE; g = get_spatial_group(g)->next)
        if (get_spatial_group(g)->team == 1) return get_spatial_group(g);
    return nullptr;
}

// 'acat' names the action to fire when the units turn to the attack. "charge" has no procedure, so
// its active flag is what shows the firing. It must directly follow the action under test, since
// the tests look for it as action 1.
const std::string attack_list = "param 'acat' 3 \"charge\"\naction \"charge\" none\n";

TEST(SurroundAction, UnitsTakeTheRimOfTheNearestEnemyClusterTurnedAwayFromEachOther)
{
    // Three of team 0 in a row at y 4096; an enemy pair at (12288, 8192).
    group_world w(unit_marker_row(0, 3, 4096, 4096) + unit_marker_row(1, 2, 12288, 8192),
        "action \"surround\" 'surr'\nparam 'subj' 2 1000 1001 1002\n" + attack_list);
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    ASSERT_EQ(w.units.size(), 5u);
    EXPECT_EQ(w.run(), 0);
    const spatial_group *cluster = enemy_cluster();
    ASSERT_NE(cluster, nullptr);
    // The units are sent to the cluster's radius plus its reach, not to its centre. The check
    // below allows 8 for rounding.
    const i32 rim = cluster->radius + cluster->reach;
    for (i32 i = 0; i < 3; i++) {
        const world_point2d at = position_of(w.units[i]), goal = goal_of(w.units[i]);
        ASSERT_NE(goal.x, -1) << i;
        EXPECT_NEAR(distance2d(goal, cluster->centre), rim, 8) << i;
        // Within a sixth of a turn of the unit's own side of the cluster.
        const angle outward = arctangent(at.x - cluster->centre.x, at.y - cluster->centre.y);
        const angle taken = arctangent(goal.x - cluster->centre.x, goal.y - cluster->centre.y);
        // A full turn is 65536, so a sixth is 10922; the extra 64 absorbs the rounding of the
        // arctangents and of the goal itself.
        EXPECT_LE(absolute_angle_difference(outward, taken), 10922 + 64) << i;
    }
    // The outer two are pushed apart: the west one turns further west than the east one.
    EXPECT_LT(goal_of(w.units[0]).x, goal_of(w.units[2]).x);
    const surround_state state = surround();
    EXPECT_EQ(state.state, surround_surrounding);
    EXPECT_EQ(state.initial_count, 3);
    // Without 'loss' the limit is -1 and deaths do not bring on the attack, as the case "neither"
    // in the switch test shows.
    EXPECT_EQ(state.loss_limit, -1);
    EXPECT_FALSE(active(1));
}

TEST(SurroundAction, ALoneUnitIsNotMoved)
{
    group_world w(unit_marker_row(0, 1, 4096, 4096) + unit_marker_row(1, 1, 12288, 8192),
        "action \"surround\" 'surr'\nparam 'subj' 2 1000\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    // With no other unit to spread out from, the action gives no order, yet it returns 0 and does
    // not finish.
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(get_monster(w.units[0])->waypoint_count, 0);
}

TEST(SurroundAction, SwitchesToAttackingOnTimeOrLossesAndFiresItsListOnce)
{
    // The states are the stored numbers: 0 is surrounding and 1 is attacking.
    struct switch_case {
        const char *what;
        const char *parameters;
        i32 deaths_after_first_run;
        i32 first_state, second_state;
    };
    // 'time' counts runs. With 0 the first run already attacks; with 1 the first run surrounds and
    // uses up the count, and the second attacks. 'loss' 2 needs two of the three units dead, so
    // one death changes nothing.
    const switch_case cases[] = {
        {"time 0", "param 'time' 5 0\n", 0, 1, 1},
        {"time 1", "param 'time' 5 1\n", 0, 0, 1},
        {"loss 2, two die", "param 'loss' 5 2\n", 2, 0, 1},
        {"loss 2, one dies", "param 'loss' 5 2\n", 1, 0, 0},
        {"neither", "", 2, 0, 0},
    };
    for (const switch_case &c : cases) {
        SCOPED_TRACE(c.what);
        group_world w(unit_marker_row(0, 3, 4096, 4096) + unit_marker_row(1, 2, 12288, 8192),
            "action \"surround\" 'surr'\nparam 'subj' 2 1000 1001 1002\n" + std::string(c.parameters) + attack_list);
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        EXPECT_EQ(w.run(), 0);
        EXPECT_EQ(surround().state, c.first_state);
        EXPECT_EQ(active(1), c.first_state == 1);
        // Cleared so that the check after the second run sees a new firing and not the one left
        // from the first.
        deactivate_map_action(scripted_action(1));
        // The units are marked dead but stay in their slots, so the action has to notice the death
        // from the unit's state.
        for (i32 d = 0; d < c.deaths_after_first_run; d++) get_monster(w.units[d])->action = monster_action_dead;
        EXPECT_EQ(w.run(), 0);
        EXPECT_EQ(surround().state, c.second_state);
        // The count is taken at the start and not lowered by deaths, since the losses are measured
        // against it.
        EXPECT_EQ(surround().initial_count, 3);
        // The list fires on the switch only.
        EXPECT_EQ(active(1), c.first_state == 0 && c.second_state == 1);
    }
}

TEST(SurroundAction, NoUnitsFinishesAndABadStateStartsAfresh)
{
    // The stored '#cst' begins with 7, which is neither of the two states, and the rest is zero.
    // None of it may survive the first run.
    group_world w(unit_marker_row(0, 2, 4096, 4096) + unit_marker_row(1, 1, 12288, 8192),
        "action \"surround\" 'surr'\nparam 'subj' 2 1000 1001\nparam 'time' 5 5\n"
        "param '#cst' 1 hex 07 00 00 00 00 00 00 00 00 00 00 00\n"
        "action \"nobody\" 'surr'\nparam 'subj' 2 1999\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(surround().state, surround_surrounding);
    // The counter was loaded afresh from 'time' 5 and this run used one. The zeros in the stored
    // bytes would have meant an immediate attack.
    EXPECT_EQ(surround().remaining_runs, 4);
    EXPECT_EQ(surround().initial_count, 2);
    // 1999 names no unit, and an action without units has nothing more to do, so it finishes
    // instead of returning 0.
    EXPECT_EQ(w.run(1), MAP_ACTION_FINISHED);
}

TEST(MeleeAction, MarchesOnTheNearestEnemyArmyAndAttacksOnArrival)
{
    // Team 0 at x 2048; a near enemy at 8192 and a far one at 14336 (other row).
    group_world w(unit_marker_row(0, 2, 2048, 4096) + unit_marker_row(1, 1, 8192, 4096) +
                      unit_marker_row(1, 1, 14336, 12288),
        "action \"melee\" 'mele'\nparam 'subj' 2 1000 1001\nparam 'form' 5 3\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    ASSERT_EQ(w.units.size(), 4u);
    EXPECT_EQ(w.run(), 0);
    melee_globals g = melee();
    EXPECT_EQ(g.state, melee_marching);
    EXPECT_EQ(g.flags & MELEE_STARTED, MELEE_STARTED);
    EXPECT_EQ(g.formation, 3);
    // No 'dith' is given, so this is the default.
    EXPECT_EQ(g.hysteresis, 1536);
    EXPECT_EQ(g.action, scripted_action(0));
    const world_point2d near = position_of(w.units[2]);
    // In formation about the enemy's centre.
    for (i32 i = 0; i < 2; i++) EXPECT_LT(distance2d(goal_of(w.units[i]), near), 1024) << i;

    // Arrived (within the spread of 512 of the army's edge): the attack, and no new march.
    for (i32 i = 0; i < 2; i++) {
        // The march left waypoints behind. They are cleared so that a count above zero after the
        // next run could only come from a new order.
        get_monster(w.units[i])->waypoint_count = 0;
        object_data *body = get_object(get_monster(w.units[i])->object);
        // The object must leave its cell while its position still names that cell, and be linked
        // again once the new position is set. Moving it without this pair would leave it listed in
        // the old cell, where lookups by place would not match its position.
        unlink_object_from_cell(get_monster(w.units[i])->object);
        // The two units land 256 to either side of the enemy in x and 256 off in y, so their
        // centre is 256 from it, well inside the spread of 512.
        body->position.x = near.x - 256 + 512 * i;
        body->position.y = near.y - 256;
        link_object_to_cell(get_monster(w.units[i])->object);
    }
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(melee().state, melee_attacking);
    EXPECT_EQ(get_monster(w.units[0])->waypoint_count, 0);

    // Everyone else gone: no target.
    delete_monster(w.units[2], 0);
    delete_monster(w.units[3], 0);
    EXPECT_EQ(w.run(), 0);
    // Running out of enemies is a state and not an end: the run returns 0, so the action can pick
    // up a new target later.
    EXPECT_EQ(melee().state, melee_no_target);
    EXPECT_EQ(get_monster(w.units[0])->waypoint_count, 0);
}

TEST(MeleeAction, AStrongerArmyWithinTheHysteresisIsPreferredUntilTheAttack)
{
    // Team 0 at x 2048; one enemy at x 6144 and three enemies (stronger) a little farther.
    const std::string markers = unit_marker_row(0, 1, 2048, 4096) + unit_marker_row(1, 1, 6144, 4096) +
                                unit_marker_row(1, 3, 2048, 12288);
    struct hysteresis_case {
        const char *parameters;
        i32 chosen_x;  // the goal's side
    };
    // The near army is 6144 - 2048 = 4096 away and the stronger one roughly 8200, about 4100
    // farther. A hysteresis of 1536 is too small to bridge that, and 8192 is large enough. In the
    // last case 'obje' names 1001, the lone enemy, which rules the other army out.
    const hysteresis_case cases[] = {
        {"", 3072},                         // 1536 does not cover the difference
        {"param 'dith' 6 8192\n", 2048},    // 8192 does: the stronger army
        {"param 'obje' 2 1001\n", 6144},    // only the army holding unit 1001 counts
    };
    for (const hysteresis_case &c : cases) {
        SCOPED_TRACE(c.parameters);
        group_world w(markers, "action \"melee\" 'mele'\nparam 'subj' 2 1000\n" + std::string(c.parameters));
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        ASSERT_EQ(w.units.size(), 5u);
        EXPECT_EQ(w.run(), 0);
        EXPECT_EQ(melee().state, melee_marching);
        const world_point2d goal = goal_of(w.units[0]);
        // chosen_x serves as a label for the branch and is not compared with the goal. 3072 and
        // 6144 both mean the near army at y 4096; 2048 means the strong one at y 12288, hence the
        // bounds on y.
        if (c.chosen_x == 6144) {
            EXPECT_GT(goal.x, 5000);
            EXPECT_LT(goal.y, 6000);
        } else if (c.chosen_x == 3072) {
            EXPECT_LT(goal.y, 6000);
        } else {
            EXPECT_GT(goal.y, 10000);
        }
    }
}

TEST(MeleeAction, NoSubjectsFinishesAndABadStateIsRebuilt)
{
    group_world w(unit_marker_row(0, 1, 2048, 4096) + unit_marker_row(1, 1, 14336, 4096),
        "action \"melee\" 'mele'\nparam 'subj' 2 1000\nparam '#glo' 1 hex 01 00 00 00 00 00 07 00 00 00 00 00 00 00 00 00\n"
        "action \"nobody\" 'mele'\nparam 'subj' 2 1999\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(melee().state, melee_marching);
    // The default, and not a value from the stored bytes, shows that the whole state was rebuilt
    // from the parameters.
    EXPECT_EQ(melee().hysteresis, 1536);
    // Having no units of its own finishes the action, whereas having no enemy does not.
    EXPECT_EQ(w.run(1), MAP_ACTION_FINISHED);
}

TEST(LookAction, SucceedsWhenAnEnemyClusterTouchesTheGroup)
{
    struct look_case {
        i32 enemy_x;  // -1: no enemy
        const char *subjects;
        i32 result;
    };
    // The two units at x 1024 and 1536 have their centre at 1280 and a spread of 256. An enemy at
    // 1792 is 512 from the centre and does not touch the group.
    const look_case cases[] = {
        {1280, "1000 1001", MAP_ACTION_SUCCESS},  // within the group's spread of 256
        {1792, "1000 1001", 0},                   // 512 from the centre
        {14336, "1000 1001", 0},
        {-1, "1000 1001", 0},
        {14336, "1999", MAP_ACTION_SUCCESS},  // nobody to look: done
    };
    for (const look_case &c : cases) {
        SCOPED_TRACE(c.enemy_x);
        const std::string enemy = c.enemy_x < 0 ? "" : unit_marker_row(1, 1, c.enemy_x, 4096 + 128);
        group_world w(unit_marker_row(0, 2, 1024, 4096) + enemy,
            "action \"look\" 'look'\nparam 'subj' 2 " + std::string(c.subjects) + "\n");
        ASSERT_TRUE(w.world->loaded) << w.world->problem;
        EXPECT_EQ(w.run(), c.result);
    }
    // An ally's cluster is no enemy.
    group_world w(unit_marker_row(0, 2, 1024, 4096) + unit_marker_row(1, 1, 1280, 4096 + 128),
        "action \"look\" 'look'\nparam 'subj' 2 1000 1001\n");
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    // This is the placement that succeeded in the first case, so the alliance alone accounts for
    // the 0 below. It must be made after the world is built, because group_world clears the
    // alliances, and the game must allow alliances for it to count.
    w.game.parameter_flags |= GAME_PARAMETER_ALLIANCES_ALLOWED;
    set_alliance(0, 1, true);
    ASSERT_TRUE(teams_allied(0, 1));
    EXPECT_EQ(w.run(), 0);
}

// A blocking gate (the arm) and its open form (the prop), both solid models.
std::vector<kit_tag> gate_tags()
{
    // The two definitions differ in the flag 0x80 and in their model. The swap test tells them
    // apart by the model and by the flags of the cell beneath.
    return {fields_tag('scen', 'gate', "flags 0x481 object_tag 'obaa' intact_model_tag 'tarm' idle_sequence 0", 2),
        fields_tag('scen', 'open', "flags 0x401 object_tag 'obaa' intact_model_tag 'tprp' idle_sequence 0", 2)};
}

TEST(SwitchSceneryAction, ReplacesScenesKeepingIdentifiersPositionAndFacing)
{
    // The scenery definitions are needed before the palette entries and markers below can be
    // turned into objects. The order that follows matters too: first the new map, then the
    // palette, then the markers.
    start_scenery_once();
    group_world w("palette type 1 definition_tag 'gate'\n"
                  "marker type 1 palette_index 0 position 4096 4096 0 facing 16384\n"
                  "marker type 1 palette_index 0 position 8192 4096 0\n",
        "action \"swap\" 'swsc'\nparam 'sobj' 21 1 1 1\nparam 'scen' 22 'open'\n"
        "action \"nothing to swap to\" 'swsc'\nparam 'sobj' 21 0\n",
        gate_tags());
    ASSERT_TRUE(w.world->loaded) << w.world->problem;
    initialize_scenery_for_new_map();
    marker_palette_iterator palette;
    initialize_marker_palette_iterator(&palette, SCENERY_MARKER_TYPE, 0xFFFFFFFF);
    while (marker_palette_entry *entry = get_next_marker_palette_entry(&palette)) scenery_marker_palette_proc(entry);
    std::vector<i16> gates;
    std::vector<u16> identifiers;
    marker_iterator markers;
    initialize_marker_iterator(&markers, SCENERY_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    while (marker_data *marker = get_next_marker(&markers)) {
        gates.push_back(place_scenery_marker(marker));
        ASSERT_NE(gates.back(), NONE);
        // Identifiers are kept because a swap may leave the scenery at another index, while the
        // identifier has to survive it.
        identifiers.push_back(get_object(gates.back())->identifier);
    }
    ASSERT_EQ(gates.size(), 2u);
    // The gate blocks its cell.
    EXPECT_EQ(get_mesh_cell(8, 8)->flags & 0xFF, 0xEEu);
    // The map names the second gate (marker 1, listed three times); the definition
    // is ready only now that scenery has started.
    const i16 swap = scripted_action(0);
    i32 open = get_definition_index(&scenery_definitions, 'open');
    ASSERT_NE(open, NONE);
    // The parameter holds the index of the definition, not its tag, so 'open' has to be looked up
    // first.
    map_action_set_parameter(swap, 'scen', parameter_scenery, 1, &open);
    // A 'sobj' entry is the object's identifier less a fixed bias, so the bias is taken off here
    // before the list is written.
    const u16 second = u16(identifiers[1] - SCENERY_OBJECT_IDENTIFIER_BIAS);
    // The second gate is listed twice and ahead of the first. Neither the repetition nor the order
    // may change the outcome: each gate is swapped and keeps its own place.
    const u16 listed[3] = {second, second, u16(identifiers[0] - SCENERY_OBJECT_IDENTIFIER_BIAS)};
    map_action_set_parameter(swap, 'sobj', parameter_scenery_objects, 3, listed);

    EXPECT_EQ(execute_map_action(swap), MAP_ACTION_SUCCESS);
    const i16 open_model = get_definition_index(&skeletal_model_definitions, 'tprp');
    for (std::size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        i16 index = NONE;
        // The whole array is searched because the index is not promised to stay the same. A second
        // object with this identifier would show up in the count further down.
        for (i16 o = 0; o < object_data_array.high_index; o++)
            if (get_object(o) && get_object(o)->identifier == identifiers[i]) index = o;
        ASSERT_NE(index, NONE) << "the identifier still names an object";
        const object_data *object = get_object(index);
        EXPECT_EQ(object->owner_index, open);
        EXPECT_EQ(get_skelmodel(object->model_instance)->definition, open_model);
        EXPECT_EQ(object->position.x, i == 0 ? 4096 : 8192);
        // The first marker was given a facing of 16384 and the second none, so a swap that reset
        // or mixed up the facings would fail on one of them.
        EXPECT_EQ(object->facing, i == 0 ? 16384 : 0);
    }
    // The old scenery is gone and the repeated entry made no extra object: two pieces remain
    // besides the units.
    EXPECT_EQ(object_data_array.count, 2 + i32(w.units.size()));
    // The open gate no longer blocks.
    EXPECT_EQ(get_mesh_cell(8, 8)->flags & 0xFF, 0x66u);
    // Another action still finds the swapped objects by their identifiers.
    i16 found[4];
    // The list itself is left as it was, with the second gate still in it twice, so three entries
    // are found for two objects.
    EXPECT_EQ(map_action_get_object_list(swap, NONE_TAG, NONE_TAG, 'sobj', found), 3);
    // Without a usable definition nothing happens.
    EXPECT_EQ(execute_map_action(scripted_action(1)), 0);
}

}  // namespace
