/*
 * Runs units through their life on small generated maps: made from markers, looked up, filtered,
 * given to another player, sent after items, taken out of play, deleted and restored. Tests build
 * a test_world first and then the players, because placement reads both, and only afterwards place
 * units through place_test_units or new_monster. Markers and units refer to each other: the marker
 * keeps the unit's index and identifier, and the unit takes the marker's number as its first
 * identifier. Unit, object, marker and projectile arrays are global, so a test builds its own
 * world, and loops that share one world put back or overwrite what a case changed.
 */
#include <gtest/gtest.h>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "support/projectile_fixture.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/projectiles.h"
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

// One row of the placement table: the marker and the game it is placed in, then whether a unit
// results and which bits it must carry.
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

// The type mask is tested by bit number. Mask 0x2 has only bit 1 set, so network type 0 is refused
// and type 1 accepted; type 33 keeps its low five bits, 33 & 31 = 1, and is accepted too.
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

// The base constructor takes only kind and type, so the difficulty is set once the base has been
// built.
struct game_setting : test_game {
    game_setting(u16 kind, u16 type, i16 difficulty) : test_game(kind, type) { difficulty_level = difficulty; }
};

// Read-only lookup in the global unit array. It gives null for an entry that has been deleted,
// which the deletion test relies on.
const monster_data *unit(i16 index)
{
    return static_cast<const monster_data *>(get_data_array_element(&monster_data_array, index));
}

} // namespace

// Each row gets a fresh world with a single marker, so a unit or a marker link left by one row
// cannot satisfy the next.
TEST(Monsters, a_unit_marker_makes_a_unit_or_none_and_records_which)
{
    for (const placement_case &c : placement_cases) {
        SCOPED_TRACE(c.name);
        test_world world{unit_map(1, 1, std::string(extra_palette) + "marker type 3 position 2048 3072 0 facing 100 " +
                                            c.marker + "\n"),
            unit_map_object_definitions()};
        ASSERT_TRUE(world.loaded) << world.problem;
        ASSERT_TRUE(make_test_players({0, 1}));
        // The setting has to be in force before the units are placed, because game kind, type and
        // difficulty decide whether the marker makes a unit.
        game_setting setting{c.game_kind, c.network_game_type, c.difficulty};
        std::vector<i16> placed = place_test_units();
        marker_iterator markers;
        initialize_marker_iterator(&markers, UNIT_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
        const marker_data *marker = get_next_marker(&markers);
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(placed.size(), c.made ? 1u : 0u);
        if (!c.made) {
            // A refusal has to show on both sides: the marker links to nothing and no half-made
            // entry stays in the unit array. This also holds for the row that leaves a corpse.
            EXPECT_EQ(marker->data_index, NO_MARKER_DATA);
            EXPECT_EQ(monster_data_array.count, 0);
            continue;
        }
        i16 index = placed[0];
        const monster_data *monster = unit(index);
        ASSERT_NE(monster, nullptr);
        // Index and identifier are stored together, so a marker can tell its own unit from a later
        // one that reuses the same array entry.
        EXPECT_EQ(marker->data_index, u16(index));
        EXPECT_EQ(marker->data_identifier, monster->identifier);
        // The unit carries its marker's number.
        EXPECT_EQ(i16(monster->identifier), marker->identifier);
        // Only the bits named in the row are compared, so a row with 0 accepts whatever flags the
        // unit has.
        EXPECT_EQ(monster->flags & c.flags, c.flags);
        EXPECT_EQ(monster->flags2 & c.flags2, c.flags2);
        EXPECT_EQ(monster->action, monster_action_idle);
        EXPECT_EQ(monster->definition_index, get_definition_index(&monster_definitions, TEST_MONSTER_TAG));
        const object_data *body = get_object(monster->object);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->position.x, 2048);
        EXPECT_EQ(body->facing, 100);
        EXPECT_EQ(body->kind, object_kind_unit);
        // The link runs both ways: the unit names its object, and the object names the unit as its
        // owner.
        EXPECT_EQ(body->owner_index, index);
        EXPECT_EQ(body->flags & 0x400400u, 0x400400u);
        // Compared in both directions: a unit out of play must have a hidden body, and in all the
        // other rows the body must be visible.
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

// Three markers compete for two free entries, so two units are made and the remaining marker must
// be left without a link.
TEST(Monsters, a_full_array_makes_no_unit)
{
    test_world world{unit_map(1, 1, unit_marker_row(0, 3, 1024, 1024)), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    // Fills the array up to two free entries. A negative index would mean that no entry was given,
    // so the filling itself is checked.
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
    // Places three units by hand and reports the draws and the name counter after each. Results go
    // out through pointers because the ASSERT macros need a function returning void; they leave
    // only this lambda, so the caller checks the number of results before indexing them.
    auto draws = [](const char *more_fields, std::vector<i32> *counts, std::vector<i16> *names) {
        kit_tag kind = make_monster_tag("kind", TEST_MONSTER_TAG, test_monster_source(more_fields));
        test_map map = unit_map(1, 1, unit_marker_row(0, 3, 1024, 1024));
        map.packed_tags[3] = kind;  // over the unit map's own test kind
        test_world world{map, unit_map_object_definitions()};
        ASSERT_TRUE(world.loaded) << world.problem;
        ASSERT_TRUE(make_test_players({0, 1}));
        // These two steps prepare the markers and the first palette entry here because the test
        // calls new_monster itself. Going through place_test_units would not let it read the seed
        // between two units.
        initialize_markers_for_new_map();
        unit_marker_palette_proc(get_marker_palette_entry(UNIT_MARKER_TYPE, 0));
        // The counter lives in the definition shared by the three units, so this one pointer shows
        // how it changes as they are made.
        const monster_definition *definition =
            get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG));
        ASSERT_NE(definition, nullptr);
        // Both runs start from the same seed, which makes their counts and counters repeatable.
        set_global_random_seed(0x1234);
        marker_iterator markers;
        initialize_marker_iterator(&markers, UNIT_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
        while (marker_data *marker = get_next_marker(&markers)) {
            u32 before = get_global_random_seed();
            ASSERT_GE(new_monster(marker), 0);
            // The count is worked out from the seed before and after, so it includes draws made
            // anywhere inside new_monster.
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
    // The extra draw belongs to the first use of the name counter; later units of the same kind
    // need one less.
    EXPECT_EQ(plain[0], plain[1] + 1);
    EXPECT_EQ(plain[1], plain[2]);
    // If a range of 0 skipped its draw, the plain run would count fewer, and random values after
    // that unit would differ with the contents of the definition.
    EXPECT_EQ(plain, ranged);
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    // The counter stays within 15 bits, so it is never negative when held in an i16.
    for (i16 counter : names) EXPECT_TRUE(counter >= 0 && counter <= 0x7FFF);
}

// An identifier must match in full. Reducing it to an array entry is not enough, since an entry
// can be renewed or reused.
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
    // The result is compacted: misses leave no gap and hits keep the order asked. Of the five, the
    // first three fail, so identifiers[2] and identifiers[0] land in found[0] and found[1].
    ASSERT_EQ(monster_identifiers_to_indices(strangers, found, 5), 2);
    EXPECT_EQ(found[0], placed[2]);
    EXPECT_EQ(found[1], placed[0]);

    // A renewed unit no longer answers to its old identifier; a deleted one drops out.
    renew_monster_identifier(placed[0]);
    delete_monster(placed[1], 0);
    i16 left[3];
    // Of the three old identifiers, the first was renewed and the second belongs to a deleted
    // unit, so only the third still resolves.
    EXPECT_EQ(monster_identifiers_to_indices(identifiers, left, 3), 1);
    EXPECT_EQ(left[0], placed[2]);
    u16 renewed;
    monster_indices_to_identifiers(&placed[0], &renewed, 1);
    EXPECT_NE(renewed, identifiers[0]);
    // The new identifier leads to the same index: renewing changes the name of the unit and not
    // its place in the array.
    EXPECT_EQ(monster_identifiers_to_indices(&renewed, left, 1), 1);
    EXPECT_EQ(left[0], placed[0]);
}

namespace {
// Shared by both listeners and the test. The callbacks are plain functions without a context
// argument, so they have nowhere else to write.
std::vector<std::string> heard;
void first_listener(i16 index, i32 argument)
{
    // The unit is still whole when the callbacks hear of it.
    const monster_data *monster = unit(index);
    heard.push_back("first " + std::to_string(index) + " " + std::to_string(argument) +
                    (monster && get_object(monster->object) ? " whole" : " gone"));
}
// Writes a different prefix from the first listener, so the order of the calls can be read from
// the strings.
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
        // Registering returns the number of callbacks now held. Taking one off gives the number
        // before, so the second call must return that plus two: from an empty list, 1 and then 2.
        i32 before = register_monster_event_callback(first_listener) - 1;
        EXPECT_EQ(register_monster_event_callback(second_listener), before + 2);
        registered = true;
    }
    std::vector<i16> placed = place_test_units();
    ASSERT_EQ(placed.size(), 2u);
    // The object index is read now because the unit's entry can no longer be read after the
    // deletion.
    i16 object = unit(placed[0])->object;
    heard.clear();
    // The second argument is passed on to the listeners unchanged, hence the 7 in the expected
    // strings.
    delete_monster(placed[0], 7);
    const std::vector<std::string> expected = {
        "first " + std::to_string(placed[0]) + " 7 whole", "second " + std::to_string(placed[0]) + " 7"};
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(unit(placed[0]), nullptr);
    EXPECT_EQ(get_object(object), nullptr);
    EXPECT_EQ(monster_data_array.count, 1);

    // The list holds eight; more are not taken.
    i32 count = 0;
    // Done after the deletion was compared: each further copy of second_listener would be called
    // as well and add lines that are not expected.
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
    // Each of the first three units gets one different mark and the last gets none, so a filter
    // that tests the wrong field drops the wrong unit.
    m(placed[0])->action = monster_action_dead;
    m(placed[1])->flags |= MONSTER_FLAG_PLAYER_ORDERED;
    m(placed[2])->flags |= MONSTER_FLAG_OUT_OF_PLAY;

    struct filter_case {
        const char *name;
        // A filter compacts the list in place, keeps its order and returns the new length.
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
        // Entries past the returned count are not part of the result, so the list is cut before
        // comparing.
        list.resize(i16(c.filter(list.data(), i16(list.size()))));
        EXPECT_EQ(list, c.kept);
    }

    i32 x, y;
    // With no units the centre is (-1, -1) and the extent 0; the list itself is not needed.
    EXPECT_EQ(get_monster_group_center(0, placed.data(), &x, &y), 0);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    // A single unit is its own centre, so its extent is 0. Units in a row stand 512 apart, which
    // puts this one at 1024 + 512 = 1536.
    EXPECT_EQ(get_monster_group_center(1, &placed[3], &x, &y), 0);
    EXPECT_EQ(x, 1536);
    EXPECT_EQ(y, 4096);
    // The centre is the mean: x = (1024 + 1536 + 1024 + 1536) / 4 = 1280 and y = (1024 + 1024 +
    // 4096 + 4096) / 4 = 2560. The returned extent matches the larger axis offset, 4096 - 2560 =
    // 1536, against 256 in x.
    EXPECT_EQ(get_monster_group_center(4, placed.data(), &x, &y), 1536);
    EXPECT_EQ(x, 1280);
    EXPECT_EQ(y, 2560);
}

// ---- queries, ownership, pick-up and marker removal ----

namespace {

// Players 0 and 1 on team 0 (0 its captain, the local player), player 2 on
// team 1; two units of team 0 and one of team 1.
struct owned_units {
    // Declared before placed, so the world exists by the time the constructor body places units in
    // it.
    test_world world{unit_map(1, 1,
        unit_marker_row(0, 2, 1024, 1024) + unit_marker_row(1, 1, 1024, 4096)), unit_map_object_definitions()};
    std::vector<i16> placed;
    bool ready = false;
    // A constructor cannot use the ASSERT macros, so a failed step leaves ready false and the test
    // asserts it before touching placed.
    owned_units()
    {
        if (!world.loaded || !make_test_players({0, 0, 1})) return;
        placed = place_test_units();
        ready = placed.size() == 3;
    }
};

} // namespace

TEST(Monsters, relation_flags_to_the_local_player)
{
    owned_units field;
    ASSERT_TRUE(field.ready) << field.world.problem;
    struct relation_case {
        const char *name;
        i16 unit;           // index into placed
        i8 owner;
        u16 owner_flags;     // OR'ed into the owner's player flags
        u16 game_kind;
        u32 unit_flags;
        // Across the rows, 0x2 goes with the local player's team and 0x4 with the local player
        // being the owner. 0x1 is there for his own unit or one whose owner has left him in
        // charge, and is lost in film playback or under palette flag 1.
        u8 expected;
    } cases[] = {
        {"own unit", 0, 0, 0, game_kind_local, 0, 0x7},
        {"an ally's unit", 1, 1, 0, game_kind_local, 0, 0x2},
        {"a departed ally's unit under the inherited captaincy", 1, 1, PLAYER_NOT_PLAYING, game_kind_local, 0, 0x3},
        {"an enemy", 2, 2, 0, game_kind_local, 0, 0x0},
        {"own unit in film playback", 0, 0, 0, game_kind_film, 0, 0x6},
        {"own unit of palette flag 1", 0, 0, 0, game_kind_local, MONSTER_FLAG_MARKER_PALETTE_1, 0x6},
    };
    test_game game{game_kind_local};
    for (const relation_case &c : cases) {
        SCOPED_TRACE(c.name);
        game.game_kind = c.game_kind;
        monster_data *monster = get_monster(field.placed[c.unit]);
        monster->owner = c.owner;
        // The bit is cleared before the row's own is set, since the rows share the same units.
        monster->flags = (monster->flags & ~MONSTER_FLAG_MARKER_PALETTE_1) | c.unit_flags;
        player_data *owner = get_player_data(c.owner);
        u16 flags = owner->flags;
        owner->flags |= c.owner_flags;
        EXPECT_EQ(get_monster_relation_flags(field.placed[c.unit]), c.expected);
        // Puts the player's flags back, or an ally marked as departed would stay so for the rows
        // that follow.
        owner->flags = flags;
    }
}

TEST(Monsters, a_change_of_owner_moves_the_unit_to_the_new_players_type)
{
    owned_units field;
    ASSERT_TRUE(field.ready) << field.world.problem;
    i16 u = field.placed[0];
    monster_data *monster = get_monster(u);
    // A copy and not a pointer: monster shows the unit as it changes, and the refused calls are
    // compared with this earlier state.
    const monster_data before = *monster;
    // Nothing for the same player, none, one outside the list or one who left.
    get_player_data(2)->flags |= PLAYER_NOT_PLAYING;
    for (i16 player : {i16(0), i16(-1), i16(7), i16(2)}) {
        SCOPED_TRACE(player);
        change_monster_owner(u, player, 0);
        EXPECT_EQ(monster->owner, before.owner);
        EXPECT_EQ(monster->team, before.team);
        EXPECT_EQ(monster->unit_index, before.unit_index);
    }
    // The same player is refused while marked as not playing and accepted once the mark is gone,
    // so the mark alone made the difference.
    get_player_data(2)->flags &= u16(~PLAYER_NOT_PLAYING);
    change_monster_owner(u, 2, 0);
    EXPECT_EQ(monster->owner, 2);
    EXPECT_EQ(monster->team, 1);
    // The unit type follows the player and not the team: the variant is looked up with 2, the new
    // owner's number, while the team becomes 1.
    EXPECT_EQ(monster->unit_index, u16(find_unit_definition_variant(TEST_UNIT_TAG, 2)));
    EXPECT_NE(monster->unit_index, before.unit_index);
}

TEST(Monsters, picking_up_an_item_or_ammunition)
{
    owned_units field;
    ASSERT_TRUE(field.ready) << field.world.problem;
    i16 u = field.placed[0];
    monster_data *monster = get_monster(u);
    monster_definition *definition = get_monster_definition(monster->definition_index);
    i16 body_definition = field.world.object_definition_index("body");
    // Items stand for the projectiles they were: arrows the unit fetches, and stones it does not.
    const i16 arrows = new_test_projectile_kind(7, 6), stones = new_test_projectile_kind(3, 6);
    ASSERT_GE(stones, 0);
    auto item_at = [&](i32 x, i32 y, i16 kind) {
        object_creation creation = test_object_creation(body_definition, x, y, 0);
        creation.kind = object_kind_projectile_item;
        creation.flags |= OBJECT_CREATION_AT_REST;
        const i16 object = new_object(&creation);
        // For an item on the ground, owner_index holds the projectile kind it came from and not
        // the index of a unit.
        if (object >= 0) get_object(object)->owner_index = kind;
        return object;
    };
    // A kind the unit fetches: taken, hidden and carried; another kind is left.
    definition->fetched_item_kind = 7;
    const i16 stone = item_at(1100, 1024, stones);
    EXPECT_EQ(monster_can_pick_up_object(u, stone, get_object(stone)->identifier), 0u);
    i16 item = item_at(1100, 1024, arrows);
    ASSERT_GE(item, 0);
    EXPECT_EQ(monster_within_reach_of_object(u, item), 1);
    EXPECT_EQ(monster_can_pick_up_object(u, item, get_object(item)->identifier), 0x1u);
    // The caller passes the identifier it remembers. If it differs from the object's own, the
    // entry may hold another object by now, so the answer is 0.
    EXPECT_EQ(monster_can_pick_up_object(u, item, u16(get_object(item)->identifier + 1)), 0u);
    EXPECT_EQ(monster_pick_up_object(u, item), 0x1u);
    EXPECT_EQ(monster->carried_object, item);
    EXPECT_TRUE(get_object(item)->flags & OBJECT_HIDDEN);
    // A second one: the hands are full.
    i16 second = item_at(1100, 1100, stones);
    EXPECT_EQ(monster_can_pick_up_object(u, second, get_object(second)->identifier), 0u);
    // Ammunition of its own attack while below the maximum: one more round, the item goes.
    definition->attacks[0].projectile_index = stones;
    definition->ammunition = 3;
    monster->ammunition = 2;
    // Ammunition is accepted although the unit already carries an item, as it goes into the count
    // and not into the hands. The same stone was refused before it became the projectile of the
    // unit's attack.
    EXPECT_EQ(monster_can_pick_up_object(u, second, get_object(second)->identifier), 0x5u);
    EXPECT_EQ(monster_pick_up_object(u, second), 0x5u);
    EXPECT_EQ(monster->ammunition, 3);
    EXPECT_EQ(get_object_checked(second, 0), nullptr);
    i16 third = item_at(1100, 1100, stones);
    // The unit now has 3 of 3 rounds, so a stone of the right kind is refused.
    EXPECT_EQ(monster_can_pick_up_object(u, third, get_object(third)->identifier), 0u);
    // Out of reach, or marked unreachable.
    i16 far = item_at(1024 + 300, 1024, stones);
    EXPECT_EQ(monster_within_reach_of_object(u, far), 0);
    // The third stone lies where the second was picked up, so only this flag can put it out of
    // reach.
    get_object(third)->flags |= 0x100000;
    EXPECT_EQ(monster_within_reach_of_object(u, third), 0);
}

TEST(Monsters, removing_the_unit_of_a_marker_takes_it_out_of_play_in_every_mode)
{
    for (i16 mode : {i16(-1), i16(0), i16(1), i16(2), i16(3)}) {
        SCOPED_TRACE(mode);
        owned_units field;
        ASSERT_TRUE(field.ready) << field.world.problem;
        // The holders of the copies live in the projectile array.
        if (!projectile_data_array.elements) allocate_data_array(&projectile_data_array);
        // Emptied for each mode so that the holder of the copy gets entry 0, which is where it is
        // looked up below.
        make_data_array_invalid(&projectile_data_array);
        make_data_array_valid(&projectile_data_array);
        i16 u = field.placed[2];
        i16 objects = object_data_array.count;
        marker_data *marker = nullptr;
        marker_iterator markers;
        initialize_marker_iterator(&markers, UNIT_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
        // The marker is found through its link to the unit, and its number is what the removal is
        // given.
        while (marker_data *m = get_next_marker(&markers))
            if (m->data_index == u16(u)) marker = m;
        ASSERT_NE(marker, nullptr);
        remove_monster_of_marker(i16(marker->identifier), mode);
        // Removal keeps the unit in its array, flagged and with its body hidden, so it can come
        // back later; deletion would free the entry.
        EXPECT_TRUE(get_monster(u)->flags & MONSTER_FLAG_OUT_OF_PLAY);
        EXPECT_TRUE(get_object(get_monster(u)->object)->flags & OBJECT_HIDDEN);
        // This is the same bit that makes a marker inactive in the placement table, so the marker
        // would not place a unit while it is set.
        EXPECT_TRUE(marker->flags & 0x1);
        // Modes 1 to 3 leave a copy of the body held by an inert projectile, fading for 30, 60 or 30..60 ticks.
        EXPECT_EQ(object_data_array.count, objects + (mode >= 1 ? 1 : 0));
        if (mode >= 1) {
            const projectile_data *holder = get_projectile(0);
            ASSERT_NE(holder, nullptr);
            const object_data *copy = get_object(holder->object);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->kind, object_kind_projectile_record);
            EXPECT_FALSE(copy->flags & OBJECT_HIDDEN);
            if (mode < 3) EXPECT_EQ(copy->transfer_period, mode == 1 ? 30 : 60);
            else EXPECT_TRUE(copy->transfer_period >= 30 && copy->transfer_period < 60);
        }
    }
}

TEST(Monsters, refreshing_round_a_border_cell_reaches_only_cells_of_the_map)
{
    owned_units field;
    ASSERT_TRUE(field.ready) << field.world.problem;
    // Cleared first, so that a flag found later can only come from the refresh calls.
    for (i16 u : field.placed) get_monster(u)->flags &= ~MONSTER_FLAG_RECHECK;
    refresh_monsters_around_cell(0, 0);  // units stand in cells (2, 2) and (2, 8): none is reached
    for (i16 u : field.placed) EXPECT_FALSE(get_monster(u)->flags & MONSTER_FLAG_RECHECK);
    // The refresh reaches the neighbouring cells: from (1, 1) it takes in (2, 2) but not (2, 8).
    refresh_monsters_around_cell(1, 1);
    EXPECT_TRUE(get_monster(field.placed[0])->flags & MONSTER_FLAG_RECHECK);
    EXPECT_FALSE(get_monster(field.placed[2])->flags & MONSTER_FLAG_RECHECK);
    // No expectation follows these calls; a cell at the border and one outside the map only have
    // to be handled without reading beyond the cells.
    refresh_monsters_around_cell(31, 31);
    refresh_monsters_around_cell(-1, 40);
}

TEST(Monsters, taunts_and_celebrations_wait_while_a_unit_lies_down)
{
    owned_units field;
    ASSERT_TRUE(field.ready) << field.world.problem;
    i16 u = field.placed[0];
    for (i16 lying : {i16(monster_action_down), i16(monster_action_stunned), i16(monster_action_dead),
             i16(monster_action_knocked_flat)}) {
        // Set anew for each action, after which both requests must leave it as it was.
        set_monster_action(u, lying, 0);
        start_monster_taunt(u);
        start_monster_celebration(u);
        EXPECT_EQ(get_monster(u)->action, lying);
    }
    set_monster_action(u, monster_action_idle, 0);
    start_monster_taunt(u);
    EXPECT_EQ(get_monster(u)->action, monster_action_taunt);
    // The parameter may be any value from 1 to 4, so the test checks the range and not one number.
    EXPECT_GE(get_monster(u)->action_parameter, 1);
    EXPECT_LE(get_monster(u)->action_parameter, 4);
    // A celebration replaces a running taunt directly, without a return to idle in between.
    start_monster_celebration(u);
    EXPECT_EQ(get_monster(u)->action, monster_action_celebrate);
    EXPECT_GE(get_monster(u)->action_parameter, 30);
    EXPECT_LE(get_monster(u)->action_parameter, 49);
}

TEST(Monsters, a_removed_unit_comes_back_through_its_marker)
{
    owned_units field;
    ASSERT_TRUE(field.ready) << field.world.problem;
    i16 u = field.placed[1];
    // The unit has not been renewed, so its identifier is still the marker's number and can be
    // used to address the marker.
    u16 identifier = get_monster(u)->identifier;
    remove_monster_of_marker(i16(identifier), -1);
    ASSERT_TRUE(get_monster(u)->flags & MONSTER_FLAG_OUT_OF_PLAY);
    // The unit still exists, so the same index comes back with the flag and the hiding undone; no
    // second unit is made.
    EXPECT_EQ(restore_monster_of_marker(i16(identifier), -1), u);
    EXPECT_FALSE(get_monster(u)->flags & MONSTER_FLAG_OUT_OF_PLAY);
    EXPECT_FALSE(get_object(get_monster(u)->object)->flags & OBJECT_HIDDEN);
    // Its unit gone, the marker makes a new one; an unknown marker none.
    delete_monster(u, 0);
    i16 again = restore_monster_of_marker(i16(identifier), -1);
    // The index of the new unit may be any free entry, so only success and the marker's team are
    // checked.
    ASSERT_GE(again, 0);
    EXPECT_EQ(get_monster(again)->team, 0);
    EXPECT_EQ(restore_monster_of_marker(0x7ABC, -1), NONE);
}
