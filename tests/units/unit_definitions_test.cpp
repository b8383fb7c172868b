/*
 * Checks how unit definitions are loaded from tags and how coloured variants are made from them. A
 * table drives the loading test: each row is built into a tag, put in a fresh test world and
 * looked up, and a refused definition comes back as null. The other tests start from a loaded
 * world and make variants, first through placing units for a set of players, then by direct calls.
 * Player flags and appearance have to be set before the units are placed, because the variants
 * take their colours from them at that point.
 */
#include <gtest/gtest.h>

#include "core/players.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/unit_definitions.h"
#include "world/markers.h"

#include <cstring>
#include <string>

namespace {

struct unit_case {
    const char *name;
    const char *source;
    u16 version;
    // When false, the lookup must give null and the colour count is not compared.
    bool ready;
    i32 colours;        // the count read back when ready
    // Part of the text the world log must hold; an empty string skips the log check.
    const char *logged;
};

const unit_case unit_cases[] = {
    {"a unit of the test kind", "monster_tag 'tmon'\ncolour_count 1\ncolour_0_primary 1 2 3 0\n", 2, true, 1, ""},
    {"version 1 loads with no colours", "monster_tag 'tmon'\ncolour_count 3\n", 1, true, 0, ""},
    {"a count of 5 is refused", "monster_tag 'tmon'\ncolour_count 5\n", 2, false, 0,
        "case unit definition has 5 colors, must be in 0..4. check version."},
    {"a negative count is refused", "monster_tag 'tmon'\ncolour_count -1\n", 2, false, 0, "has -1 colors"},
    {"a missing monster kind is refused", "monster_tag 'nmon'\n", 2, false, 0, ""},
    {"a refused monster kind counts as missing", "monster_tag 'tbad'\n", 2, false, 0, ""},
    {"a missing insignia stack is refused", "monster_tag 'tmon'\ncolour_count 1\ncolour_0_insignia_stack_tag 'nstk'\n",
        2, false, 0, ""},
    {"version 3 is refused", "monster_tag 'tmon'\n", 3, false, 0, "too new"},
};

} // namespace

TEST(UnitDefinitions, loading_checks_the_kind_the_colours_and_the_version)
{
    for (const unit_case &c : unit_cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        // The source itself must build without a problem even in the refused cases, so that a
        // refusal can only come from loading the definition.
        kit_tag unit = make_unit_tag("case", 'tcas', c.source, c.version, &problem);
        ASSERT_TRUE(problem.empty()) << problem;
        // Goes into the world of every case, though only the row naming 'tbad' refers to it; its
        // attack count of 9 gets it refused.
        kit_tag bad = make_monster_tag("bad", 'tbad', test_monster_source("attack_count 9\n"));
        test_world world{unit_map(1, 1, "", {unit, bad}), unit_map_object_definitions()};
        ASSERT_TRUE(world.loaded) << world.problem;
        i16 index = get_base_unit_definition('tcas');
        const unit_definition *definition = get_unit_definition(index);
        EXPECT_EQ(definition != nullptr, c.ready);
        if (definition) {
            EXPECT_EQ(definition->colour_count, c.colours);
            EXPECT_EQ(definition->player_index, -1);
            EXPECT_EQ(definition->own_tag, u32('tcas'));
            EXPECT_EQ(definition->monster_definition_index, get_definition_index(&monster_definitions, 'tmon'));
            // Holds for every entry, including those past the colour count and a used one that
            // names no insignia stack.
            for (const unit_colour_entry &entry : definition->colour_entries) EXPECT_EQ(entry.insignia_index, -1);
        }
        if (*c.logged) EXPECT_NE(world_log().find(c.logged), std::string::npos) << world_log();
        clear_error();
    }
}

// Team 0 has players 0 and 1 (0 the captain), team 1 player 2.
TEST(UnitDefinitions, each_player_of_a_team_gets_a_variant_in_his_colours_and_the_base_stays)
{
    test_world world{unit_map(1, 1, ""), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 0, 1}));
    ASSERT_EQ(get_player_team(0), get_player_team(1));
    get_player_data(1)->flags |= 0x1;                      // colours only for a player with flag 0x1
    get_player_data(1)->appearance.words[1] = 4000;        // a peer's insignia word outside the logo table
    i16 base = get_base_unit_definition(TEST_UNIT_TAG);
    ASSERT_GE(base, 0);

    // Placing the units makes the variants and points the palette entries at them, so the base
    // index is fetched beforehand.
    place_test_units();
    marker_palette_entry *team_0 = get_marker_palette_entry(UNIT_MARKER_TYPE, 0);
    marker_palette_entry *team_1 = get_marker_palette_entry(UNIT_MARKER_TYPE, 1);
    ASSERT_TRUE(team_0 && team_1);

    i16 first = find_unit_definition_variant(TEST_UNIT_TAG, 0);
    i16 second = find_unit_definition_variant(TEST_UNIT_TAG, 1);
    i16 third = find_unit_definition_variant(TEST_UNIT_TAG, 2);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_GE(third, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(get_team_captain(get_player_team(0)), 0);
    // Both players of team 0 have a variant, but the team's palette entry takes the captain's.
    EXPECT_EQ(team_0->definition_index, u16(first));
    EXPECT_EQ(team_1->definition_index, u16(third));

    // The base is still the tag's lowest index, a loaded definition of no player.
    EXPECT_EQ(get_base_unit_definition(TEST_UNIT_TAG), base);
    EXPECT_LT(base, first);
    EXPECT_EQ(get_unit_definition(base)->player_index, -1);

    // Player 0 was not given flag 0x1, so his variant exists but carries no colours.
    const unit_definition *plain = get_unit_definition(first);
    EXPECT_EQ(plain->colour_count, 0);
    const unit_definition *coloured = get_unit_definition(second);
    EXPECT_EQ(coloured->colour_count, 1);
    const player_appearance_data &looks = get_player_data(1)->appearance;
    EXPECT_EQ(0, std::memcmp(coloured->colour_entries[0].primary, looks.primary_colour, 8));
    EXPECT_EQ(0, std::memcmp(coloured->colour_entries[0].secondary, looks.secondary_colour, 8));
    // The insignia word 4000 leaves the variant without an insignia instead of making it fail.
    EXPECT_EQ(coloured->colour_entries[0].insignia_stack_tag, NONE_TAG);
    EXPECT_EQ(coloured->colour_entries[0].insignia_index, -1);
    // A variant keeps the tag of its base, so the player index tells them apart: -1 for the base,
    // 1 here.
    EXPECT_EQ(coloured->own_tag, u32(TEST_UNIT_TAG));

    // Variants are made ready: asking again neither re-runs the check nor makes more.
    i16 count = unit_definitions.count;
    for (i16 i = first; i <= third; i++) EXPECT_TRUE(definition_is_ready(&unit_definitions, i));
    place_test_units();
    EXPECT_EQ(unit_definitions.count, count);
    EXPECT_EQ(get_unit_definition(second)->player_index, 1);
}

TEST(UnitDefinitions, a_variant_of_a_missing_or_refused_unit_is_none)
{
    kit_tag unit = make_unit_tag("case", 'tcas', "monster_tag 'nmon'\n");
    test_world world{unit_map(1, 1, "", {unit}), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    const u16 colour[4] = {1, 2, 3, 0};
    // Here the unit's tag exists but its monster kind does not; the next call names a unit tag
    // that is absent altogether.
    EXPECT_EQ(new_unit_definition_variant('tcas', colour, nullptr, 0), -1);
    EXPECT_EQ(new_unit_definition_variant('none', colour, nullptr, 0), -1);
    i16 variant = new_unit_definition_variant(TEST_UNIT_TAG, colour, nullptr, 2047);
    ASSERT_GE(variant, 0);
    EXPECT_EQ(get_unit_definition(variant)->colour_entries[0].insignia_index, 2047);
    // With null passed for the secondary colour, the primary is used for both, so the first word
    // is 1.
    EXPECT_EQ(get_unit_definition(variant)->colour_entries[0].secondary[0], 1);
    clear_error();
}
