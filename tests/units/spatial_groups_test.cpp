#include <gtest/gtest.h>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/players.h"
#include "foundation/errors.h"
#include "interface/console.h"
#include "map_actions/map_actions.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/mesh.h"
#include "world/objects.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr tag SECOND_MONSTER_TAG = 'tmo2';
constexpr tag SECOND_UNIT_TAG = 'tun2';

// Palette 0 and 1: the test kind of teams 0 and 1; palette 2: a second kind of team 0.
const char *const second_kind_palette =
    "palette type 3 definition_tag 'tun2' value 0 network_game_type_mask 0xFFFFFFFF\n";

// A unit of the palette at the world point.
std::string unit_at(i32 palette, i32 x, i32 y, angle facing = 0)
{
    return "marker type 3 palette_index " + std::to_string(palette) + " position " + std::to_string(x) + " " +
           std::to_string(y) + " 0 facing " + std::to_string(facing) + "\n";
}
// A unit of the palette standing in the middle of the cell.
std::string unit_in_cell(i32 palette, i32 cell_x, i32 cell_y)
{
    return unit_at(palette, cell_x * 512 + 256, cell_y * 512 + 256);
}

class SpatialGroups : public ::testing::Test {
protected:
    test_game game{game_kind_local};
    std::unique_ptr<test_world> world;
    std::vector<i16> units;

    void TearDown() override
    {
        world.reset();
        clear_error();
    }

    void start(const std::string &markers)
    {
        world.reset();
        std::vector<kit_tag> kinds = {
            make_monster_tag("second soldier", SECOND_MONSTER_TAG, test_monster_source("power 7\nback_off_distance 900\n")),
            make_unit_tag("second unit", SECOND_UNIT_TAG, "monster_tag 'tmo2'\n")};
        world = std::make_unique<test_world>(
            unit_map(2, 2, std::string(second_kind_palette) + markers, kinds), unit_map_object_definitions());
        ASSERT_TRUE(world->loaded) << world->problem;
        ASSERT_TRUE(make_test_players({0, 1}));
        clear_alliances();
        units = place_test_units();
        initialize_spatial_groups();
        initialize_spatial_groups_for_new_map();
    }

    static std::vector<std::vector<i16>> groups()
    {
        std::vector<std::vector<i16>> result;
        for (i16 g = get_first_spatial_group(); g != NONE; g = get_spatial_group(g)->next) {
            const i16 *members = get_spatial_group_members(g);
            result.emplace_back(members, members + get_spatial_group(g)->count);
        }
        return result;
    }
    static i32 supergroup_count()
    {
        i32 count = 0;
        for (i16 s = get_first_spatial_supergroup(); s != NONE; s = get_spatial_supergroup(s)->next) count++;
        return count;
    }
};

TEST_F(SpatialGroups, touching_units_of_a_team_and_kind_form_a_group_and_one_empty_cell_splits)
{
    // Row 10: three touching units; one empty cell; one more. Row 20: units of two teams and two kinds side by side.
    start(unit_in_cell(0, 4, 10) + unit_in_cell(0, 5, 10) + unit_in_cell(0, 6, 11) + unit_in_cell(0, 8, 11) +
          unit_in_cell(0, 4, 20) + unit_in_cell(1, 5, 20) + unit_in_cell(2, 6, 20));
    ASSERT_EQ(units.size(), 7u);
    build_spatial_groups();
    std::vector<std::vector<i16>> expected = {{units[0], units[1], units[2]}, {units[3]}, {units[4]}, {units[5]},
        {units[6]}};
    EXPECT_EQ(groups(), expected);

    // A rebuild starts from nothing.
    build_spatial_groups();
    EXPECT_EQ(groups(), expected);
    initialize_spatial_groups_for_new_map();
    EXPECT_EQ(get_first_spatial_group(), NONE);
    EXPECT_EQ(get_first_spatial_supergroup(), NONE);

    // The map-action update rebuilds them when it runs: at time 0 and when time & 7 is 3.
    for (u32 time : {1u, 4u, 8u, 10u}) {
        game.game_time = time;
        map_actions_update();
        EXPECT_EQ(get_first_spatial_group(), NONE) << time;
    }
    for (u32 time : {0u, 3u, 11u}) {
        initialize_spatial_groups_for_new_map();
        game.game_time = time;
        map_actions_update();
        EXPECT_EQ(groups(), expected) << time;
    }
}

TEST_F(SpatialGroups, a_group_sums_up_its_members)
{
    start(unit_at(2, 1000, 2000, 0) + unit_at(2, 1400, 2100, 16384) + unit_at(2, 1300, 2600, 16384));
    get_object(get_monster(units[0])->object)->velocity = {30, -6, 0};
    build_spatial_groups();
    ASSERT_EQ(groups().size(), 1u);
    const spatial_group *group = get_spatial_group(get_first_spatial_group());
    EXPECT_EQ(group->centre.x, 1233);
    EXPECT_EQ(group->centre.y, 2233);
    EXPECT_EQ(group->radius, 367);  // 2600 - 2233
    EXPECT_EQ(group->strength, 21);
    EXPECT_EQ(group->reach, 900);
    EXPECT_EQ(group->velocity_x, 10);
    EXPECT_EQ(group->velocity_y, -2);
    EXPECT_EQ(group->facing, arctangent(16384 / 3, 2 * 16384 / 3));
    EXPECT_EQ(group->team, 0);
    EXPECT_EQ(group->definition, get_definition_index(&monster_definitions, SECOND_MONSTER_TAG));
}

TEST_F(SpatialGroups, hidden_unsummarised_and_class_5_units_belong_to_no_group)
{
    start(unit_in_cell(0, 4, 10) + unit_in_cell(0, 5, 10) + unit_in_cell(0, 6, 10) + unit_in_cell(2, 30, 30));
    get_object(get_monster(units[1])->object)->flags |= OBJECT_HIDDEN;
    build_spatial_groups();
    // The hidden unit also no longer joins its neighbours.
    EXPECT_EQ(groups(), (std::vector<std::vector<i16>>{{units[0]}, {units[2]}, {units[3]}}));

    get_object(get_monster(units[1])->object)->flags &= ~OBJECT_HIDDEN;
    get_monster(units[0])->flags2 |= 0x10;
    build_spatial_groups();
    EXPECT_EQ(groups(), (std::vector<std::vector<i16>>{{units[1], units[2]}, {units[3]}}));

    get_monster_definition(get_monster(units[3])->definition_index)->class_ = 5;
    build_spatial_groups();
    EXPECT_EQ(groups(), (std::vector<std::vector<i16>>{{units[1], units[2]}}));
}

// A cell list that names a slot no longer in use (or past the array) ends
// there, as every walk of the lists does: the fill neither reads the slot
// nor loses the cells it has not searched yet.
TEST_F(SpatialGroups, a_cell_list_naming_a_freed_slot_ends_the_walk_of_that_cell)
{
    struct damage_case {
        const char *name;
        bool head;     // the cell's first entry, else the next link of unit 1's object
        bool freed;    // a freed slot, else one past the array's high index
        i32 expected;  // 0: {0, 1, 2}, 1: {0, 1}, {2}
    };
    const damage_case cases[] = {
        {"unit 1's next link names a freed slot", false, true, 0},
        {"unit 1's next link names a slot past the array", false, false, 0},
        {"the head of unit 2's cell names a freed slot", true, true, 1},
        {"the head of unit 2's cell names a slot past the array", true, false, 1},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        start(unit_in_cell(0, 4, 10) + unit_in_cell(0, 5, 10) + unit_in_cell(0, 6, 10) + unit_in_cell(0, 30, 30));
        ASSERT_EQ(units.size(), 4u);
        // The fourth unit's object slot is freed under it, as an emptied array leaves it.
        const i16 freed = get_monster(units[3])->object;
        unlink_object_from_cell(freed);
        delete_data_array_element(&object_data_array, freed);
        const i16 bad = c.freed ? freed : i16(object_data_array.high_index + 5);
        if (c.head)
            get_mesh_cell(6, 10)->first_object = u16(bad);
        else
            get_object(get_monster(units[1])->object)->next_in_cell = bad;
        build_spatial_groups();
        const std::vector<std::vector<i16>> expected = c.expected == 0
            ? std::vector<std::vector<i16>>{{units[0], units[1], units[2]}}
            : std::vector<std::vector<i16>>{{units[0], units[1]}, {units[2]}};
        EXPECT_EQ(groups(), expected);
    }
}

// A block of 400 touching units: the fill stops at 300 members, after the
// member in hand has had all its cells searched; the rest form groups of their own.
TEST_F(SpatialGroups, a_group_stops_growing_at_300_members)
{
    std::string markers;
    for (i32 y = 0; y < 20; y++)
        for (i32 x = 0; x < 20; x++) markers += unit_in_cell(0, 10 + x, 10 + y);
    start(markers);
    ASSERT_EQ(units.size(), 400u);
    build_spatial_groups();
    std::vector<std::vector<i16>> built = groups();
    ASSERT_GE(built.size(), 2u);
    EXPECT_GE(built[0].size(), 300u);
    EXPECT_LT(built[0].size(), 309u);
    std::size_t total = 0;
    for (const auto &group : built) total += group.size();
    EXPECT_EQ(total, 400u);
}

// Two teams stand mixed along a row, two units to a cell: the second team's
// fill searches the very cells the first one searched and still finds all its
// own. Rebuilt past 65536 fills, the groups stay the same.
TEST_F(SpatialGroups, teams_sharing_cells_each_gather_all_their_members_at_every_rebuild)
{
    std::string markers;
    for (i32 x = 4; x < 9; x++) markers += unit_at(0, x * 512 + 100, 10 * 512 + 256) + unit_at(1, x * 512 + 400, 10 * 512 + 256);
    start(markers);
    ASSERT_EQ(units.size(), 10u);
    build_spatial_groups();
    const std::vector<std::vector<i16>> first = groups();
    ASSERT_EQ(first.size(), 2u);
    for (const auto &group : first) {
        ASSERT_EQ(group.size(), 5u);
        for (i16 unit : group) EXPECT_EQ(get_monster(unit)->team, get_monster(group[0])->team);
    }
    for (i32 i = 0; i < 33000; i++) {
        build_spatial_groups();
        if (groups() != first) {
            ADD_FAILURE() << "rebuild " << i;
            break;
        }
    }
}

// Groups of another kind within 768 of a member join the seed's supergroup,
// through each other; a group of the seed's own kind never does.
TEST_F(SpatialGroups, supergroups_join_other_kinds_of_a_team_only)
{
    // Seed (test kind) at cells 2-3; second kind at cells 5-6 (534 from the
    // seed); the test kind again at cells 8-9, 534 from the second kind; and
    // team 1 next to the seed.
    start(unit_at(0, 2 * 512 + 10, 5120) + unit_at(0, 3 * 512 + 500, 5120) + unit_at(2, 5 * 512 + 10, 5120) +
          unit_at(2, 6 * 512 + 500, 5120) + unit_at(0, 8 * 512 + 10, 5120) + unit_at(0, 9 * 512 + 500, 5120) +
          unit_at(1, 2 * 512 + 10, 5120 + 700));
    build_spatial_groups();
    ASSERT_EQ(groups().size(), 4u);
    i16 seed = get_first_spatial_group();
    const spatial_supergroup *super = get_spatial_supergroup(get_first_spatial_supergroup());
    ASSERT_NE(super, nullptr);
    ASSERT_EQ(super->group_count, 2);
    EXPECT_EQ(super->groups[0], seed);
    EXPECT_EQ(super->groups[1], get_spatial_group(seed)->next);
    EXPECT_EQ(super->count, 4);
    EXPECT_EQ(super->strength, 14);  // the test kind has no power
    EXPECT_EQ(super->team, 0);
    // Strength-weighted: the seed's group weighs nothing.
    const spatial_group *second = get_spatial_group(super->groups[1]);
    EXPECT_EQ(super->centre.x, second->centre.x);
    // The radius reaches round the seed's group: 1536 from the centre plus its 501.
    EXPECT_EQ(super->radius, 2037);
    EXPECT_EQ(supergroup_count(), 3);  // the seed's kind again, and team 1, each alone
    for (i16 g = get_first_spatial_group(); g != NONE; g = get_spatial_group(g)->next)
        EXPECT_TRUE(get_spatial_group(g)->flags & SPATIAL_GROUP_TAKEN);
}

TEST_F(SpatialGroups, a_supergroup_holds_sixteen_groups_and_takes_the_rest_into_none)
{
    // The seed, then 17 groups of the second kind in a chain, each 534 from the next.
    std::string markers = unit_at(0, 2 * 512 + 500, 5120);
    for (i32 g = 0; g < 17; g++)
        markers += unit_at(2, (4 + 3 * g) * 512 + 10, 5120) + unit_at(2, (5 + 3 * g) * 512 + 500, 5120);
    start(markers);
    build_spatial_groups();
    ASSERT_EQ(groups().size(), 18u);
    // The 17th group is taken into none; the 18th, reached only through it,
    // is never reached and starts a supergroup of its own.
    EXPECT_EQ(supergroup_count(), 2);
    const spatial_supergroup *super = get_spatial_supergroup(get_first_spatial_supergroup());
    EXPECT_EQ(super->group_count, 16);
    EXPECT_EQ(super->count, 31);
    const spatial_group *last = get_spatial_group(17);
    EXPECT_EQ(last->supergroup, 1);
    EXPECT_EQ(get_spatial_group(16)->supergroup, NONE);
    i32 in_none = 0;
    for (i16 g = get_first_spatial_group(); g != NONE; g = get_spatial_group(g)->next) {
        EXPECT_TRUE(get_spatial_group(g)->flags & SPATIAL_GROUP_TAKEN);
        in_none += get_spatial_group(g)->supergroup == NONE;
    }
    EXPECT_EQ(in_none, 1);
}

// 400 lone units take 400 x 58 bytes; 43 supergroups of 32 fit in what is
// left. (With at most 400 units the groups themselves always fit.)
TEST_F(SpatialGroups, supergroups_past_the_buffer_are_not_built_and_the_console_says_so)
{
    std::string markers;
    for (i32 y = 0; y < 20; y++)
        for (i32 x = 0; x < 20; x++) markers += unit_in_cell(0, 2 * x + 1, 2 * y + 1);
    start(markers);
    ASSERT_EQ(units.size(), 400u);
    initialize_console();
    initialize_console_for_new_map();
    i16 lines = get_console_line_count();
    build_spatial_groups();
    EXPECT_EQ(groups().size(), 400u);
    EXPECT_EQ(supergroup_count(), 43);
    EXPECT_STREQ(get_console_line(0), "### spatial supergroups overflowed internal buffer\r");
    EXPECT_EQ(get_console_line_count(), lines + 1);
    dispose_console();
}

TEST_F(SpatialGroups, the_group_in_a_direction_is_nearer_than_the_reference_and_within_an_eighth_turn)
{
    // From the point (1000, 16000): the reference 8000 east; A 4000 east and
    // 1000 north (14 degrees off); B 2000 east, 3000 north (56 degrees off);
    // C beyond the reference; D of the other team.
    const i32 px = 1000, py = 16000;
    start(unit_at(0, px + 8000, py) + unit_at(0, px + 2000, py + 3000) + unit_at(0, px + 4000, py + 1000) +
          unit_at(0, px + 12000, py) + unit_at(1, px + 2000, py));
    get_monster_definition(get_monster(units[0])->definition_index)->class_ = 0;
    build_spatial_groups();
    ASSERT_EQ(groups().size(), 5u);
    auto group_of = [](i16 unit) {
        for (i16 g = get_first_spatial_group(); g != NONE; g = get_spatial_group(g)->next)
            if (get_spatial_group_members(g)[0] == unit) return g;
        return i16(NONE);
    };
    const world_point2d point = {px, py};
    i16 reference = group_of(units[0]);
    EXPECT_EQ(find_spatial_group_in_direction(point, reference, 1), group_of(units[2]));
    // The reference's own team, or a team allied with it, finds nothing.
    EXPECT_EQ(find_spatial_group_in_direction(point, reference, 0), NONE);
    game.parameter_flags |= GAME_PARAMETER_ALLIANCES_ALLOWED;
    set_alliance(0, 1, true);
    EXPECT_EQ(find_spatial_group_in_direction(point, reference, 1), NONE);
    set_alliance(0, 1, false);
    // From B (56 degrees) A lies within an eighth turn, but farther.
    EXPECT_EQ(find_spatial_group_in_direction(point, group_of(units[1]), 1), NONE);
    // Only groups whose kind has class 0 count.
    get_monster_definition(get_monster(units[0])->definition_index)->class_ = 1;
    EXPECT_EQ(find_spatial_group_in_direction(point, reference, 1), NONE);
    EXPECT_EQ(find_spatial_group_in_direction(point, NONE, 1), NONE);
}

} // namespace
