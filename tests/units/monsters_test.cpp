#include <gtest/gtest.h>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/unit_definitions.h"
#include "world/markers.h"
#include "world/objects.h"

#include <string>
#include <vector>

namespace {

// Palette entries after the two teams of the unit map: 2 team 0 for network
// game type 1 only; 3 a veteran slot (flag 8) of team 0; 4 team 5, which has
// no record; 5 flag 1 (marks no visibility) of team 1; 6 flags 16 and 32 of team 1.
const char *const extra_palette =
    "palette type 3 definition_tag 'tunt' value 0 network_game_type_mask 0x2\n"
    "palette type 3 flags 8 definition_tag 'tunt' value 0 network_game_type_mask 0xFFFFFFFF\n"
    "palette type 3 definition_tag 'tunt' value 5 network_game_type_mask 0xFFFFFFFF\n"
    "palette type 3 flags 1 definition_tag 'tunt' value 1 network_game_type_mask 0xFFFFFFFF\n"
    "palette type 3 flags 0x30 definition_tag 'tunt' value 1 network_game_type_mask 0xFFFFFFFF\n";

struct placement_case {
    const char *name;
    const char *marker;      // fields after "marker type 3 position 2048 2048 0"
    u16 game_kind;
    u16 network_game_type;
    i16 difficulty;
    bool made;
    u32 flags;               // `flags` bits the unit must hold
    u32 flags2;              // `flags2` bits the unit must hold
};

const placement_case placement_cases[] = {
    {"a plain marker of team 0", "palette_index 0", game_kind_local, 0, 0, true, 0, 0},
    {"a local game ignores the type mask", "palette_index 2", game_kind_local, 0, 0, true, 0, 0},
    {"a network game of a masked-out type makes none", "palette_index 2", game_kind_network, 0, 0, false, 0, 0},
    {"a network game of the type in the mask", "palette_index 2", game_kind_network, 1, 0, true, 0, 0},
    {"the mask takes the type's low five bits", "palette_index 2", game_kind_network, 33, 0, true, 0, 0},
    {"a film of a network game tests the mask", "palette_index 2", game_kind_film, 0, 0, false, 0, 0},
    {"a marker asking a higher difficulty makes none", "palette_index 0 minimum_difficulty 2", game_kind_local, 0, 1,
        false, 0, 0},
    {"a marker at the game's difficulty", "palette_index 0 minimum_difficulty 1", game_kind_local, 0, 1, true, 0, 0},
    {"an inactive marker makes none", "palette_index 0 flags 1", game_kind_local, 0, 0, false, 0, 0},
    {"a veteran slot without a veteran makes none", "palette_index 3 flags 1", game_kind_local, 0, 0, false, 0, 0},
    {"a team without a record makes none", "palette_index 4", game_kind_local, 0, 0, false, 0, 0},
    {"a palette index past the palette makes none", "palette_index 40", game_kind_local, 0, 0, false, 0, 0},
    {"a negative palette index makes none", "palette_index -3", game_kind_local, 0, 0, false, 0, 0},
    {"palette flag 1", "palette_index 5", game_kind_local, 0, 0, true, MONSTER_FLAG_MARKER_PALETTE_1, 0x2},
    {"palette flags 16 and 32, placement flag 16", "palette_index 6 flags 0x10", game_kind_local, 0, 0, true, 0,
        0x800 | 0x1000 | 0x2000},
    {"placement flag 8 takes the unit out of play", "palette_index 0 flags 8", game_kind_local, 0, 0, true,
        MONSTER_FLAG_OUT_OF_PLAY, 0},
    {"placement flag 4 leaves a corpse and no unit", "palette_index 0 flags 4", game_kind_local, 0, 0, false, 0, 0},
};

struct game_setting {
    game_data game{};
    game_data *saved = game_globals;
    game_setting(u16 kind, u16 type, i16 difficulty)
    {
        game.game_kind = kind;
        game.network_game_type = type;
        game.difficulty_level = difficulty;
        game_globals = &game;
    }
    ~game_setting() { game_globals = saved; }
};

const monster_data *unit(i16 index)
{
    return static_cast<const monster_data *>(get_data_array_element(&monster_data_array, index));
}

} // namespace

TEST(Monsters, a_unit_marker_makes_a_unit_or_none_and_records_which)
{
    for (const placement_case &c : placement_cases) {
        SCOPED_TRACE(c.name);
        test_world world{unit_map(1, 1, std::string(extra_palette) + "marker type 3 position 2048 3072 0 facing 100 " +
                                            c.marker + "\n"),
            unit_map_object_definitions()};
        ASSERT_TRUE(world.loaded) << world.problem;
        ASSERT_TRUE(make_test_players({0, 1}));
        game_setting setting{c.game_kind, c.network_game_type, c.difficulty};
        std::vector<i16> placed = place_test_units();
        marker_iterator markers;
        initialize_marker_iterator(&markers, UNIT_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
        const marker_data *marker = get_next_marker(&markers);
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(placed.size(), c.made ? 1u : 0u);
        if (!c.made) {
            EXPECT_EQ(marker->data_index, NO_MARKER_DATA);
            EXPECT_EQ(monster_data_array.count, 0);
            continue;
        }
        i16 index = placed[0];
        const monster_data *monster = unit(index);
        ASSERT_NE(monster, nullptr);
        EXPECT_EQ(marker->data_index, u16(index));
        EXPECT_EQ(marker->data_identifier, monster->identifier);
        // The unit carries its marker's number.
        EXPECT_EQ(i16(monster->identifier), marker->identifier);
        EXPECT_EQ(monster->flags & c.flags, c.flags);
        EXPECT_EQ(monster->flags2 & c.flags2, c.flags2);
        EXPECT_EQ(monster->action, monster_action_idle);
        EXPECT_EQ(monster->definition_index, get_definition_index(&monster_definitions, TEST_MONSTER_TAG));
        const object_data *body = get_object(monster->object);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->position.x, 2048);
        EXPECT_EQ(body->facing, 100);
        EXPECT_EQ(body->kind, object_kind_unit);
        EXPECT_EQ(body->owner_index, index);
        EXPECT_EQ(body->flags & 0x400400u, 0x400400u);
        EXPECT_EQ((body->flags & OBJECT_HIDDEN) != 0, (c.flags & MONSTER_FLAG_OUT_OF_PLAY) != 0);
        EXPECT_EQ(monster->target, -1);
        EXPECT_EQ(monster->path, -1);
        EXPECT_EQ(monster->energy, 100);
        EXPECT_EQ(monster->effect_group, -1);
        EXPECT_EQ(monster->impassable_terrain, 1u << 15);
        EXPECT_EQ(monster->owner, get_team_captain(monster->team));
    }
    clear_error();
}

TEST(Monsters, a_full_array_makes_no_unit)
{
    test_world world{unit_map(1, 1, unit_marker_row(0, 3, 1024, 1024)), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    for (i16 i = 0; i < MAXIMUM_MONSTERS - 2; i++) ASSERT_GE(new_data_array_element(&monster_data_array), 0);
    std::vector<i16> placed = place_test_units();
    EXPECT_EQ(placed.size(), 2u);
    marker_iterator markers;
    initialize_marker_iterator(&markers, UNIT_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    i32 unplaced = 0;
    while (const marker_data *marker = get_next_marker(&markers)) unplaced += marker->data_index == NO_MARKER_DATA;
    EXPECT_EQ(unplaced, 1);
}

// Ammunition, speed, the name counter (twice at its first use) and the
// object's chance are drawn for every unit, also when a range is 0.
TEST(Monsters, new_units_draw_in_step_order_and_each_redraws_the_name_counter)
{
    auto draws = [](const char *more_fields, std::vector<i32> *counts, std::vector<i16> *names) {
        kit_tag kind = make_monster_tag("kind", TEST_MONSTER_TAG, test_monster_source(more_fields));
        test_map map = unit_map(1, 1, unit_marker_row(0, 3, 1024, 1024));
        map.packed_tags[3] = kind;  // over the unit map's own test kind
        test_world world{map, unit_map_object_definitions()};
        ASSERT_TRUE(world.loaded) << world.problem;
        ASSERT_TRUE(make_test_players({0, 1}));
        initialize_markers_for_new_map();
        unit_marker_palette_proc(get_marker_palette_entry(UNIT_MARKER_TYPE, 0));
        const monster_definition *definition =
            get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG));
        ASSERT_NE(definition, nullptr);
        set_global_random_seed(0x1234);
        marker_iterator markers;
        initialize_marker_iterator(&markers, UNIT_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
        while (marker_data *marker = get_next_marker(&markers)) {
            u32 before = get_global_random_seed();
            ASSERT_GE(new_monster(marker), 0);
            counts->push_back(global_draws_between(before, get_global_random_seed()));
            names->push_back(definition->name_counter);
        }
    };
    std::vector<i32> plain, ranged;
    std::vector<i16> names, ranged_names;
    draws("", &plain, &names);
    draws("extra_ammunition 100\nobject_flag_chance 30000\n", &ranged, &ranged_names);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_GT(plain[0], 5);
    EXPECT_EQ(plain[0], plain[1] + 1);
    EXPECT_EQ(plain[1], plain[2]);
    EXPECT_EQ(plain, ranged);
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    for (i16 counter : names) EXPECT_TRUE(counter >= 0 && counter <= 0x7FFF);
}

TEST(Monsters, units_keep_marker_numbers_and_lookups_compare_every_bit)
{
    test_world world{unit_map(1, 1, unit_marker_row(0, 3, 1024, 1024)), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    std::vector<i16> placed = place_test_units();
    ASSERT_EQ(placed.size(), 3u);
    u16 identifiers[3];
    monster_indices_to_identifiers(placed.data(), identifiers, 3);
    EXPECT_EQ(identifiers[0], FIRST_MARKER_NUMBER);

    // The same table entry under bit 15, and an identifier never given, find nothing.
    const u16 strangers[] = {u16(0x8000 | identifiers[1]), 0, 0x7FFF, identifiers[2], identifiers[0]};
    i16 found[5];
    ASSERT_EQ(monster_identifiers_to_indices(strangers, found, 5), 2);
    EXPECT_EQ(found[0], placed[2]);
    EXPECT_EQ(found[1], placed[0]);

    // A renewed unit no longer answers to its old identifier; a deleted one drops out.
    renew_monster_identifier(placed[0]);
    delete_monster(placed[1], 0);
    i16 left[3];
    EXPECT_EQ(monster_identifiers_to_indices(identifiers, left, 3), 1);
    EXPECT_EQ(left[0], placed[2]);
    u16 renewed;
    monster_indices_to_identifiers(&placed[0], &renewed, 1);
    EXPECT_NE(renewed, identifiers[0]);
    EXPECT_EQ(monster_identifiers_to_indices(&renewed, left, 1), 1);
    EXPECT_EQ(left[0], placed[0]);
}

namespace {
std::vector<std::string> heard;
void first_listener(i16 index, i32 argument)
{
    // The unit is still whole when the callbacks hear of it.
    const monster_data *monster = unit(index);
    heard.push_back("first " + std::to_string(index) + " " + std::to_string(argument) +
                    (monster && get_object(monster->object) ? " whole" : " gone"));
}
void second_listener(i16 index, i32 argument)
{
    heard.push_back("second " + std::to_string(index) + " " + std::to_string(argument));
}
} // namespace

TEST(Monsters, deletion_tells_every_listener_in_order_then_frees_the_unit_and_its_object)
{
    test_world world{unit_map(1, 1, unit_marker_row(0, 2, 1024, 1024)), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    static bool registered = false;
    if (!registered) {
        i32 before = register_monster_event_callback(first_listener) - 1;
        EXPECT_EQ(register_monster_event_callback(second_listener), before + 2);
        registered = true;
    }
    std::vector<i16> placed = place_test_units();
    ASSERT_EQ(placed.size(), 2u);
    i16 object = unit(placed[0])->object;
    heard.clear();
    delete_monster(placed[0], 7);
    const std::vector<std::string> expected = {
        "first " + std::to_string(placed[0]) + " 7 whole", "second " + std::to_string(placed[0]) + " 7"};
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(unit(placed[0]), nullptr);
    EXPECT_EQ(get_object(object), nullptr);
    EXPECT_EQ(monster_data_array.count, 1);

    // The list holds eight; more are not taken.
    i32 count = 0;
    for (i32 i = 0; i < MAXIMUM_MONSTER_EVENT_CALLBACKS + 2; i++) count = register_monster_event_callback(second_listener);
    EXPECT_EQ(count, MAXIMUM_MONSTER_EVENT_CALLBACKS);
}

TEST(Monsters, filters_and_the_group_centre)
{
    test_world world{unit_map(1, 1, unit_marker_row(0, 2, 1024, 1024) + unit_marker_row(1, 2, 1024, 4096)),
        unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    std::vector<i16> placed = place_test_units();
    ASSERT_EQ(placed.size(), 4u);
    auto m = [](i16 index) { return static_cast<monster_data *>(get_data_array_element(&monster_data_array, index)); };
    m(placed[0])->action = monster_action_dead;
    m(placed[1])->flags |= MONSTER_FLAG_PLAYER_ORDERED;
    m(placed[2])->flags |= MONSTER_FLAG_OUT_OF_PLAY;

    struct filter_case {
        const char *name;
        i16 (*filter)(i16 *, i16);
        std::vector<i16> kept;
    } cases[] = {
        {"dead", filter_out_dead_monsters, {placed[1], placed[2], placed[3]}},
        {"player ordered", filter_out_player_ordered_monsters, {placed[0], placed[2], placed[3]}},
        {"inactive", filter_out_inactive_monsters, {placed[0], placed[1], placed[3]}},
        {"team 1", [](i16 *list, i16 count) { return filter_monsters_by_team(list, count, 1); }, {placed[2], placed[3]}},
    };
    for (const filter_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<i16> list = placed;
        list.push_back(-1);   // stale entries drop out too
        list.resize(i16(c.filter(list.data(), i16(list.size()))));
        EXPECT_EQ(list, c.kept);
    }

    i32 x, y;
    EXPECT_EQ(get_monster_group_center(0, placed.data(), &x, &y), 0);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(get_monster_group_center(1, &placed[3], &x, &y), 0);
    EXPECT_EQ(x, 1536);
    EXPECT_EQ(y, 4096);
    EXPECT_EQ(get_monster_group_center(4, placed.data(), &x, &y), 1536);
    EXPECT_EQ(x, 1280);
    EXPECT_EQ(y, 2560);
}
