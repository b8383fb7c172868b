/*
 * Checks the list of veteran records that carries survivors from one level to the next, and the
 * trading of a team's units. Records are stored big-endian, loaded into one list that outlives a
 * world, offered by find_monster_initializer while their monster_index is -1, and rebuilt by
 * capture_veteran_monsters from unused records and living units. In the trading half,
 * gather_unit_selection turns a team's markers into sorted entries, and place_team_units takes its
 * counts in that same order. The record list is global state shared by the tests, so what one test
 * leaves in it can reach the next.
 */
#include <gtest/gtest.h>

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/monster_initializers.h"
#include "units/monsters.h"
#include "units/unit_definitions.h"
#include "world/markers.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The flags are set in the body, after test_game has been constructed, so they replace whatever
// its constructor left there.
struct game_setting {
    test_game game;
    explicit game_setting(u32 parameter_flags, u16 kind = game_kind_local) : game(kind)
    {
        game.parameter_flags = parameter_flags;
    }
};

// A stored record as the bytes of a film carry it.
std::vector<u8> stored_record(i16 monster_index, u32 player, u32 key0, u32 key1, i8 experience, const char *name,
    i8 games = 1)
{
    // Zeroing first ends a short name with a zero byte and gives the fields not set below a known
    // value.
    monster_initializer record = {};
    record.monster_index = monster_index;
    record.player_identifier = player;
    record.unit_type_keys[0] = key0;
    record.unit_type_keys[1] = key1;
    record.experience = experience;
    record.games_survived = games;
    record.name_index = 3;
    // Copies at most the size of the field and adds no terminator, so a name of 20 letters leaves
    // no zero byte in it. The load test uses this to check the cut to 19.
    std::memcpy(record.name, name, std::min<std::size_t>(std::strlen(name), sizeof(record.name)));
    // The swap is done in place, so on a little-endian machine the record no longer reads as
    // numbers from here on; it is just bytes to copy out.
    byte_swap_data("test", &record, sizeof(record), 1, monster_initializer_descriptor);
    std::vector<u8> bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

std::vector<u8> joined(const std::vector<std::vector<u8>> &records)
{
    std::vector<u8> bytes;
    for (const auto &r : records) bytes.insert(bytes.end(), r.begin(), r.end());
    return bytes;
}

// Copies the list, so what a test holds stays as it was when a later load, capture or restore
// changes the records.
std::vector<monster_initializer> current_records()
{
    i16 count = 0;
    const monster_initializer *records = get_monster_initializers(&count);
    return std::vector<monster_initializer>(records, records + count);
}

// Owns the block that get_monster_initializer_data hands out and disposes of it at the end of the
// scope, also when an ASSERT leaves the test early. With no records the pointer comes back null
// and there is nothing to dispose of.
struct initializer_data {
    void *data = nullptr;
    u32 size = 0;
    ~initializer_data()
    {
        if (data) dispose_pointer(data);
    }
};

} // namespace

TEST(MonsterInitializers, records_load_and_leave_big_endian_and_refuse_what_does_not_fit)
{
    ASSERT_TRUE(initialize_monster_initializers());
    std::vector<u8> bytes = joined({stored_record(-1, 0x01020304, 'tunt', 'tmon', 12, "Aldo", 4),
        stored_record(7, 0x0A0B0C0D, 'abcd', 'efgh', -3, "Berta")});
    // The stored order is big-endian, whatever the machine.
    EXPECT_EQ(bytes[4], 0x01);
    EXPECT_EQ(bytes[7], 0x04);
    // The index -1 is 0xFFFF, so this byte reads the same in either order; the player word
    // 0x01020304 is what tells the two orders apart.
    EXPECT_EQ(bytes[1], 0xFF);

    load_monster_initializers(bytes.data(), u32(bytes.size()));
    std::vector<monster_initializer> records = current_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].player_identifier, 0x01020304u);
    EXPECT_EQ(records[0].unit_type_keys[0], u32('tunt'));
    EXPECT_EQ(records[0].experience, 12);
    EXPECT_EQ(records[0].games_survived, 4);
    EXPECT_STREQ(records[0].name, "Aldo");
    EXPECT_EQ(records[1].monster_index, 7);
    EXPECT_EQ(records[1].experience, -3);

    initializer_data out;
    // With null parameters the current records are written out as they stand; the next test passes
    // parameters that choose between lists.
    get_monster_initializer_data(&out.data, &out.size, nullptr);
    ASSERT_EQ(out.size, bytes.size());
    // On a little-endian machine this also shows that loading left the caller's buffer alone,
    // since a swap in place would have changed the bytes compared here.
    EXPECT_EQ(std::memcmp(out.data, bytes.data(), bytes.size()), 0);

    // A trailing part of a record is ignored; a name filling its 20 bytes is cut to 19.
    std::vector<u8> odd = stored_record(-1, 1, 'tunt', 'tmon', 1, "ABCDEFGHIJKLMNOPQRST");
    odd.push_back(0x55);
    load_monster_initializers(odd.data(), u32(odd.size()));
    records = current_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].name, "ABCDEFGHIJKLMNOPQRS");

    // More records than the buffer holds: the first 400 are kept.
    std::vector<std::vector<u8>> many;
    for (i32 i = 0; i < 401; i++) many.push_back(stored_record(-1, u32(i), 'tunt', 'tmon', 1, "x"));
    std::vector<u8> too_many = joined(many);
    load_monster_initializers(too_many.data(), u32(too_many.size()));
    records = current_records();
    ASSERT_EQ(records.size(), 400u);
    // Players are numbered from 0 in the input, so 399 in the last record shows that the record
    // dropped was the final one, player 400.
    EXPECT_EQ(records[399].player_identifier, 399u);
    clear_error();

    // A null pointer with a size other than 0 empties the list; the 400 records loaded before do
    // not stay.
    load_monster_initializers(nullptr, 104);
    EXPECT_TRUE(current_records().empty());
}

// A film must start from what the new-map sequence leaves: the backup when
// the game restores it, nothing when the series starts afresh.
TEST(MonsterInitializers, a_recording_carries_what_the_new_game_will_start_with)
{
    ASSERT_TRUE(initialize_monster_initializers());
    std::vector<u8> kept = stored_record(-1, 1, 'tunt', 'tmon', 5, "Kept");
    load_monster_initializers(kept.data(), u32(kept.size()));
    // Taken before the second load, so the two lists differ in both length and first player: the
    // backup has one record of player 1, the current list two records starting with player 2. The
    // cases tell by these numbers which list was chosen.
    backup_monster_initializers();
    std::vector<u8> later = joined({stored_record(-1, 2, 'tunt', 'tmon', 9, "Later"),
        stored_record(-1, 3, 'tunt', 'tmon', 8, "Later too")});
    load_monster_initializers(later.data(), u32(later.size()));

    struct choice_case {
        const char *name;
        u16 kind;
        u32 flags;
        u32 records;
        u32 first_player;
    };
    const choice_case cases[] = {
        {"a restoring local game carries the backup", game_kind_local,
            GAME_PARAMETER_RESTORE_VETERANS | GAME_PARAMETER_KEEP_SERIES, 1, 1},
        {"restoring without the series flag still restores", game_kind_local, GAME_PARAMETER_RESTORE_VETERANS, 1, 1},
        {"a game keeping the series carries the current records", game_kind_local, GAME_PARAMETER_KEEP_SERIES, 2, 2},
        {"a network game never restores", game_kind_network,
            GAME_PARAMETER_RESTORE_VETERANS | GAME_PARAMETER_KEEP_SERIES, 2, 2},
        {"a new series carries none", game_kind_local, 0, 0, 0},
    };
    for (const choice_case &c : cases) {
        SCOPED_TRACE(c.name);
        new_game_parameter_data parameters = {};
        parameters.game_kind = c.kind;
        parameters.parameter_flags = c.flags;
        initializer_data out;
        get_monster_initializer_data(&out.data, &out.size, &parameters);
        EXPECT_EQ(out.size, c.records * MONSTER_INITIALIZER_SIZE);
        EXPECT_EQ(out.data != nullptr, c.records > 0);
        if (!out.data) continue;
        monster_initializer first;
        std::memcpy(&first, out.data, sizeof(first));
        // The block is in stored order, so the record has to be swapped back before its player is
        // compared. The same call serves both directions.
        byte_swap_data("test", &first, sizeof(first), 1, monster_initializer_descriptor);
        EXPECT_EQ(first.player_identifier, c.first_player);
    }
    EXPECT_EQ(current_records().size(), 2u);  // choosing changes nothing
    // Restoring replaces the two current records with the one in the backup; it does not add to
    // them.
    restore_monster_initializers();
    EXPECT_EQ(current_records().size(), 1u);
    reset_monster_initializers();
    EXPECT_TRUE(current_records().empty());
}

namespace {

// Team 0: players 0 (captain, human) and 1 (a team mate, made human where a
// case needs it); team 1: player 2. Six units of team 0, two of team 1.
struct veteran_world {
    // The first row gives units 0 to 5 of team 0 and the second gives units 6 and 7 of team 1. The
    // tests index units by these numbers, so they rely on place_test_units returning them in
    // marker order.
    test_world world{unit_map(1, 1, unit_marker_row(0, 6, 512, 512) + unit_marker_row(1, 2, 512, 2048)),
        unit_map_object_definitions()};
    std::vector<i16> units;
    veteran_world()
    {
        // EXPECT is used because the ASSERT macros return from their function and cannot stand in
        // a constructor. A failure here does not stop the test, so the tests check the number of
        // units again before they index into it.
        EXPECT_TRUE(world.loaded) << world.problem;
        EXPECT_TRUE(make_test_players({0, 0, 1}));
        EXPECT_TRUE(initialize_monster_initializers());
        units = place_test_units();
        EXPECT_EQ(units.size(), 8u);
        mark_monster_initializers_unused();
    }
    monster_data *unit(i32 n) { return get_monster(units[n]); }
    // Relies on the base map's palette entries 0 and 1 belonging to teams 0 and 1.
    i16 team_type(i16 team) { return i16(get_marker_palette_entry(UNIT_MARKER_TYPE, team)->definition_index); }
    u32 identifier_of(i16 player) { return get_player_data(player)->player_identifier; }
};

} // namespace

TEST(MonsterInitializers, capture_keeps_human_survivors_best_first_and_find_offers_each_once)
{
    veteran_world w;
    ASSERT_EQ(w.units.size(), 8u);
    // Stored before this game: one taken in it, one without experience, one kept
    // (owned by the team mate), one keyed by its monster tag only.
    std::vector<u8> earlier = joined({stored_record(5, w.identifier_of(0), 'tunt', 'tmon', 20, "Taken"),
        stored_record(-1, w.identifier_of(0), 'tunt', 'tmon', 0, "Green"),
        stored_record(-1, w.identifier_of(1), 'tunt', 'tmon', 7, "Mate"),
        stored_record(-1, w.identifier_of(0), 'zzzz', 'tmon', 2, "Other kind")});
    // The first of these is dropped at the capture for its monster_index of 5 and the second for
    // having no experience. The third stays although its owner is not human: that check is made on
    // living units, not on stored records.
    load_monster_initializers(earlier.data(), u32(earlier.size()));

    struct survivor {
        i32 unit;
        i8 owner;
        u8 experience;
        u8 games;
        bool dead;
        const char *name;
    };
    const survivor survivors[] = {
        {0, 0, 3, 127, false, "A name far longer than twenty"},
        {1, 0, 9, 0, true, "Dead"},
        {2, 1, 30, 0, false, "Not human"},   // player word 1
        {3, -1, 30, 0, false, "No owner"},
        {4, 0, 0, 0, false, "Fresh"},
        {5, 0, 7, 2, false, "Tie"},
        {6, 2, 30, 0, false, "Other team"},  // player word 2
        {7, 2, 30, 0, false, "Other team"},
    };
    for (const survivor &s : survivors) {
        monster_data *monster = w.unit(s.unit);
        monster->owner = s.owner;
        monster->experience = s.experience;
        monster->battles_survived = s.games;
        // The action alone marks the unit as dead for the capture; it still sits in its monster
        // slot and can be fetched.
        if (s.dead) monster->action = monster_action_dead;
        std::snprintf(monster->name, sizeof(monster->name), "%s", s.name);
    }
    capture_veteran_monsters();

    // Units 0, 4 and 5 pass the capture with experience 3, 0 and 7 and join the stored Mate with 7
    // and Other kind with 2, which sorts to 7, 7, 3, 2, 0. Fresh shows that a living unit needs no
    // experience to be kept, unlike a stored record.
    std::vector<monster_initializer> records = current_records();
    std::vector<std::string> names;
    for (const monster_initializer &r : records) names.push_back(r.name);
    // Equal experience keeps stored veterans before this game's survivors.
    EXPECT_EQ(names, (std::vector<std::string>{"Mate", "Tie", "A name far longer t", "Other kind", "Fresh"}));
    ASSERT_EQ(records.size(), 5u);
    // The capture counts the battle just survived, so 2 becomes 3.
    EXPECT_EQ(records[1].games_survived, 3);
    EXPECT_EQ(records[2].games_survived, 127);  // saturates, never wraps
    EXPECT_EQ(records[1].player_identifier, w.identifier_of(0));
    EXPECT_EQ(records[1].unit_type_keys[0], u32('tunt'));
    EXPECT_EQ(records[1].unit_type_keys[1], u32('tmon'));
    EXPECT_EQ(records[1].monster_index, -1);
    EXPECT_EQ(records[1].name_index, w.unit(5)->name_index);

    // Without parameter flag 0x20 no veteran is offered.
    {
        game_setting off{0};
        EXPECT_EQ(find_monster_initializer(w.team_type(0)), nullptr);
    }
    game_setting on{GAME_PARAMETER_VETERANS};
    EXPECT_EQ(find_monster_initializer(NONE), nullptr);
    // Team 1's type: no record belongs to its players.
    EXPECT_EQ(find_monster_initializer(w.team_type(1)), nullptr);
    // Team 0's type: the best record of either team mate, each taken once.
    std::vector<std::string> offered;
    // Six tries for five records: the last one must find nothing. The fixed bound also ends the
    // loop if the same record were offered over and over.
    for (i32 i = 0; i < 6; i++) {
        monster_initializer *found = find_monster_initializer(w.team_type(0));
        if (!found) break;
        offered.push_back(found->name);
        // A record counts as taken once its monster_index is no longer -1; without this line the
        // best record would be offered again.
        found->monster_index = i16(i);
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"Mate", "Tie", "A name far longer t", "Other kind", "Fresh"}));

    // The next capture drops the taken ones and those without experience.
    capture_veteran_monsters();
    names.clear();
    for (const monster_initializer &r : current_records()) names.push_back(r.name);
    // The loop above gave all five records a monster_index, so none of them stays. These three are
    // captured anew from units 5, 0 and 4, which are still alive in the world.
    EXPECT_EQ(names, (std::vector<std::string>{"Tie", "A name far longer t", "Fresh"}));
}

TEST(MonsterInitializers, capture_stops_at_four_hundred_in_slot_order)
{
    veteran_world w;
    ASSERT_EQ(w.units.size(), 8u);
    std::vector<std::vector<u8>> stored;
    for (i32 i = 0; i < 398; i++) stored.push_back(stored_record(-1, 1, 'tunt', 'tmon', 50, "old"));
    std::vector<u8> bytes = joined(stored);
    load_monster_initializers(bytes.data(), u32(bytes.size()));
    for (i32 n = 0; n < 6; n++) {
        w.unit(n)->owner = 0;
        w.unit(n)->experience = u8(10 + n);
        std::snprintf(w.unit(n)->name, sizeof(w.unit(n)->name), "unit %d", n);
    }
    // The 398 stored records leave room for two units, and these are taken by slot before any
    // sorting. Units 0 and 1 with experience 10 and 11 get in, while units 2 to 5 with 12 to 15 do
    // not. Sorting then puts unit 1 ahead of unit 0, both behind the stored records with 50.
    capture_veteran_monsters();
    std::vector<monster_initializer> records = current_records();
    ASSERT_EQ(records.size(), 400u);
    EXPECT_STREQ(records[398].name, "unit 1");
    EXPECT_STREQ(records[399].name, "unit 0");
}

// ---- unit trading ----

namespace {

// Unit kinds of the trading tests: 'tunt' costs 10 (the test kind), 'tun2'
// 3, 'tun0' 0 and 'tunn' -5.
std::vector<kit_tag> trading_tags()
{
    // The cost sits in the monster tag and a unit tag names its monster, so a unit kind of another
    // cost takes a pair of tags.
    return {make_monster_tag("cheap", 'tmo2', test_monster_source("point_cost 3\n")),
        make_monster_tag("free", 'tmo0', test_monster_source("point_cost 0\n")),
        make_monster_tag("owed", 'tmn5', test_monster_source("point_cost -5\n")),
        make_unit_tag("cheap unit", 'tun2', "monster_tag 'tmo2'\n"),
        make_unit_tag("free unit", 'tun0', "monster_tag 'tmo0'\n"),
        make_unit_tag("owed unit", 'tunn', "monster_tag 'tmn5'\n")};
}


// Counts by walking the monster slots, where a free slot gives null, and not by looking at
// markers. That makes it a check on placement that does not depend on what gather_unit_selection
// reports.
i32 live_units_of(i16 unit_type)
{
    i32 count = 0;
    for (i16 i = 0; i < MAXIMUM_MONSTERS; i++)
        if (const monster_data *m = get_monster(i)) count += i16(m->unit_index) == unit_type;
    return count;
}

struct gathered {
    std::vector<unit_selection_entry> entries;
    i16 count = 0;
};

// Copies the entries and disposes of the block, so a test need not. A null result leaves no
// entries and whatever count the call wrote.
gathered gather(i16 team)
{
    gathered g;
    unit_selection_entry *entries = gather_unit_selection(team, &g.count);
    if (!entries) return g;
    // Runs to the first entry with unit_type 0, or to the end of the array, instead of stopping at
    // count, because more types can be listed than are counted.
    for (i32 i = 0; i < MAXIMUM_UNIT_SELECTION_ENTRIES && entries[i].unit_type; i++) g.entries.push_back(entries[i]);
    // This can lengthen the vector but never cuts it. It makes sure that an index below count
    // exists even where the scan stopped sooner; the added entries are zeroed.
    g.entries.resize(std::max<std::size_t>(g.entries.size(), g.count));
    dispose_pointer(entries);
    return g;
}

} // namespace

TEST(UnitTrading, gather_counts_markers_by_palette_flags_difficulty_and_type_mask)
{
    // Palette 2: 'tun2' tradeable; 3: 'tun2' fixed (flag 0x10); 4: 'tun0'
    // tradeable; 5: veteran slot (skipped); 6: 'tunn' for network type 1 only;
    // 7: team 1's.
    std::string mesh = unit_palette_line("tun2", 2, 0) + unit_palette_line("tun2", 2 | 0x10, 0) +
        unit_palette_line("tun0", 2, 0) + unit_palette_line("tun2", 8, 0) + unit_palette_line("tunn", 2, 0, "0x2") +
        unit_palette_line("tun0", 2, 1) + unit_markers_along(2, 2, 512) + unit_markers_along(2, 1, 640, "flags 1") +
        unit_markers_along(2, 1, 768, "minimum_difficulty 2") + unit_markers_along(3, 1, 896) +
        unit_markers_along(4, 2, 1024, "flags 1") + unit_markers_along(5, 3, 1152, "flags 1") +
        unit_markers_along(6, 2, 1280) + unit_markers_along(0, 1, 1408) + unit_markers_along(7, 1, 1536);
    test_world world{unit_map(1, 1, mesh, trading_tags()), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    ASSERT_TRUE(initialize_monster_initializers());
    place_test_units();

    // In these cases a tradeable type has minimum 0, its active markers as current, and a maximum
    // that takes in the inactive ones; a fixed type has all three equal. Palette 2 has two plain
    // markers, one with flag 1 and one for difficulty 2, which gives 2 of 3 at difficulty 0 and 3
    // of 4 at difficulty 2. The cost of -5 is listed as 0.
    struct expected {
        tag unit;
        bool tradeable;
        i16 current, minimum, maximum, cost;
    };
    struct gather_case {
        const char *name;
        u16 kind;
        u16 network_type;
        i16 difficulty;
        std::vector<expected> entries;
    };
    // Palette 3's flag 0x10 also makes the unit the base definition's (player
    // 0's), a type of its own; being fixed, it is not tradeable.
    const gather_case cases[] = {
        {"local game", game_kind_local, 0, 0,
            {{'tun2', true, 2, 0, 3, 3}, {'tunn', true, 2, 0, 2, 0}, {'tun0', true, 0, 0, 2, 0},
                {'tunt', false, 1, 1, 1, 10}, {'tun2', false, 1, 1, 1, 3}}},
        {"the marker of difficulty 2 counts at difficulty 2", game_kind_local, 0, 2,
            {{'tun2', true, 3, 0, 4, 3}, {'tunn', true, 2, 0, 2, 0}, {'tun0', true, 0, 0, 2, 0},
                {'tunt', false, 1, 1, 1, 10}, {'tun2', false, 1, 1, 1, 3}}},
        {"a network game of type 0 leaves out the masked type", game_kind_network, 0, 0,
            {{'tun2', true, 2, 0, 3, 3}, {'tun0', true, 0, 0, 2, 0}, {'tunt', false, 1, 1, 1, 10},
                {'tun2', false, 1, 1, 1, 3}, {'tunn', false, 0, 0, 0, 0}}},
        {"a network game of type 33 takes bit 1", game_kind_network, 33, 0,
            {{'tun2', true, 2, 0, 3, 3}, {'tunn', true, 2, 0, 2, 0}, {'tun0', true, 0, 0, 2, 0},
                {'tunt', false, 1, 1, 1, 10}, {'tun2', false, 1, 1, 1, 3}}},
    };
    for (const gather_case &c : cases) {
        SCOPED_TRACE(c.name);
        game_setting setting{GAME_PARAMETER_UNIT_TRADING, c.kind};
        // In a network game the type picks a bit of the palette line's mask. The mask 0x2 has bit
        // 1 set, so type 0 misses it, while 33 wraps within 32 bits to 1 and finds it. The local
        // game lists 'tunn' although its type is 0 as well.
        setting.game.network_game_type = c.network_type;
        setting.game.difficulty_level = c.difficulty;
        gathered g = gather(0);
        ASSERT_EQ(g.count, i16(c.entries.size()));
        for (std::size_t i = 0; i < c.entries.size(); i++) {
            SCOPED_TRACE(i);
            const unit_selection_entry &e = g.entries[i];
            const unit_definition *unit = get_unit_definition(e.unit_type);
            ASSERT_NE(unit, nullptr);
            EXPECT_EQ(unit->own_tag, c.entries[i].unit);
            EXPECT_EQ((e.flags & UNIT_SELECTION_TRADEABLE) != 0, c.entries[i].tradeable);
            EXPECT_EQ(e.current_count, c.entries[i].current);
            EXPECT_EQ(e.minimum, c.entries[i].minimum);
            EXPECT_EQ(e.maximum, c.entries[i].maximum);
            EXPECT_EQ(e.point_cost, c.entries[i].cost);
        }
    }
    game_setting setting{GAME_PARAMETER_UNIT_TRADING};
    // Starts at a value other than 0, so the check below shows that the call writes the count even
    // when it returns null.
    i16 count = 7;
    EXPECT_EQ(gather_unit_selection(NONE, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(gather(1).count, 2);  // team 1: its 'tunt' and 'tun0'
}

TEST(UnitTrading, gather_takes_sixteen_types_and_counts_eight)
{
    std::vector<kit_tag> tags;
    std::string mesh;
    for (i32 k = 0; k < 17; k++) {
        char name[8];
        std::snprintf(name, sizeof(name), "u%03d", k);
        // Packs the same four characters that the name holds, so that the palette line, which goes
        // by name, finds the tag: 14 gives 'u', '0', '1', '4', or 'u014'.
        tag unit_tag = tag(('u' << 24) | ('0' + k / 100) << 16 | ('0' + k / 10 % 10) << 8 | ('0' + k % 10));
        tags.push_back(make_unit_tag(name, unit_tag, "monster_tag 'tmon'\n"));
        mesh += unit_palette_line(name, 2, 0);
    }
    // The added palette entries start at 2, after the two of the base map, so type k is palette
    // entry 2 + k. The markers stand 64 apart, from 256 to 1280.
    for (i32 k = 0; k < 17; k++) mesh += unit_markers_along(2 + k, 1, 256 + 64 * k);
    test_world world{unit_map(1, 1, mesh, tags), unit_map_object_definitions()};
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    game_setting setting{GAME_PARAMETER_UNIT_TRADING};
    place_test_units();
    i16 count = 0;
    unit_selection_entry *entries = gather_unit_selection(0, &count);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(count, 8);
    // 'tunt' of palette 0 and the first 15 of the 17 types; the last one is skipped.
    std::vector<u32> kept;
    // Reads all sixteen entries although count is 8, because the two limits are separate. Beside
    // 'tunt' there is room for 'u000' to 'u014', so 'u014' is the last to fit.
    for (i32 i = 0; i < MAXIMUM_UNIT_SELECTION_ENTRIES; i++) kept.push_back(get_unit_definition(entries[i].unit_type)->own_tag);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), u32('u016')), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), u32('u014')), 1);
    dispose_pointer(entries);
}

namespace {

// Team 0: 'tunt' (cost 10) tradeable on palette 2 with 2 active and 2
// inactive markers; 'tun2' (cost 3) fixed on palette 3 with one marker;
// 'tun0' (cost 0) tradeable with 1 active and 1 inactive; 'tunn' (-5) one
// inactive. Entries sorted: tunt, tun0, tunn, tun2.
struct trading_world {
    test_world world{unit_map(1, 1,
                         unit_palette_line("tunt", 2, 0) + unit_palette_line("tun2", 0, 0) +
                             unit_palette_line("tun0", 2, 0) + unit_palette_line("tunn", 2, 0) +
                             unit_markers_along(2, 2, 512) + unit_markers_along(2, 2, 640, "flags 1") +
                             unit_markers_along(3, 1, 768) + unit_markers_along(4, 1, 896) +
                             unit_markers_along(4, 1, 1024, "flags 1") + unit_markers_along(5, 1, 1152, "flags 1"),
                         trading_tags()),
        unit_map_object_definitions()};
    game_setting setting{GAME_PARAMETER_UNIT_TRADING};
    i16 tunt = 0, tun0 = 0, tunn = 0, tun2 = 0;
    trading_world()
    {
        EXPECT_TRUE(world.loaded) << world.problem;
        EXPECT_TRUE(make_test_players({0, 1}));
        EXPECT_TRUE(initialize_monster_initializers());
        place_test_units();
        mark_monster_initializers_unused();
        // The order of the entries fixes what a position in a counts array means: {2, 1, 0, 1} is
        // two 'tunt', one 'tun0', no 'tunn' and one 'tun2'. The tests below write their counts and
        // expected units in this order.
        gathered g = gather(0);
        EXPECT_EQ(g.count, 4);
        if (g.count == 4) {
            tunt = g.entries[0].unit_type;
            tun0 = g.entries[1].unit_type;
            tunn = g.entries[2].unit_type;
            tun2 = g.entries[3].unit_type;
        }
    }
    std::vector<i32> live() { return {live_units_of(tunt), live_units_of(tun0), live_units_of(tunn), live_units_of(tun2)}; }
};

} // namespace

TEST(UnitTrading, placement_checks_state_counts_and_budget_then_places_and_removes)
{
    // A request is taken whole or not at all: a refused one leaves the units at 2, 1, 0, 1 and the
    // points at 0, even if just one of its counts is wrong.
    struct placement_case {
        const char *name;
        u16 state;
        u32 since_countdown;  // time limit - time remaining
        // Unsigned, so 65535 is a count far above the maximum; read as a signed word it would be
        // -1 and slip under a check of the upper limit alone.
        std::vector<u16> counts;
        // Fill spends the points that the counts leave over. {0, 1, 0, 1} costs 3 of the 23, and
        // the 20 left pay for two 'tunt' at 10, up to its 4 markers at most.
        bool fill;
        std::vector<i32> live;  // tunt, tun0, tunn, tun2
        i32 left;
    };
    // Budget: 2 × 10 + 1 × 3 = 23 points.
    const placement_case cases[] = {
        {"the same counts", 0, 0, {2, 1, 0, 1}, false, {2, 1, 0, 1}, 0},
        {"fewer, points left", 0, 0, {1, 1, 0, 1}, false, {1, 1, 0, 1}, 10},
        {"fewer with fill spends the points again", 0, 0, {0, 1, 0, 1}, true, {2, 1, 0, 1}, 0},
        {"types of no cost are free and fill never raises them", 0, 0, {2, 2, 1, 1}, true, {2, 2, 1, 1}, 0},
        {"more than the budget", 0, 0, {3, 1, 0, 1}, false, {2, 1, 0, 1}, 0},
        {"above the maximum", 0, 0, {5, 1, 0, 1}, false, {2, 1, 0, 1}, 0},
        {"a count past 16 bits signed", 0, 0, {65535, 1, 0, 1}, false, {2, 1, 0, 1}, 0},
        {"below the fixed minimum", 0, 0, {2, 1, 0, 0}, false, {2, 1, 0, 1}, 0},
        {"too few counts", 0, 0, {2, 1, 0}, false, {2, 1, 0, 1}, 0},
        {"too many counts", 0, 0, {2, 1, 0, 1, 0}, false, {2, 1, 0, 1}, 0},
        {"timed game 449 ticks in", 2, 449, {1, 1, 0, 1}, false, {1, 1, 0, 1}, 10},
        {"timed game 450 ticks in", 2, 450, {1, 1, 0, 1}, false, {2, 1, 0, 1}, 0},
        {"untimed game", 1, 0, {1, 1, 0, 1}, false, {2, 1, 0, 1}, 0},
    };
    for (const placement_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A world of its own for each case, because a placement changes both the units and the
        // points left, which the next request would start from.
        trading_world w;
        ASSERT_EQ(w.live(), (std::vector<i32>{2, 1, 0, 1}));
        w.setting.game.game_state = c.state;
        w.setting.game.time_limit = 10000;
        // Remaining times of 9551 and 9550 stand for 449 and 450 ticks gone. In state 2 the first
        // is still in time for a placement and the second is not.
        w.setting.game.time_remaining = 10000 - c.since_countdown;
        place_team_units(0, i16(c.counts.size()), c.counts.data(), c.fill);
        EXPECT_EQ(w.live(), c.live);
        EXPECT_EQ(get_team_points_left(0), c.left);
        // The selection now seen is the one placed.
        gathered g = gather(0);
        ASSERT_EQ(g.count, 4);
        EXPECT_EQ(g.entries[0].current_count, c.live[0]);
        EXPECT_EQ(g.entries[1].current_count, c.live[1]);
    }
    {
        trading_world w;
        // The same counts are accepted above with 10 points left, so the missing trading flag is
        // what stops them here.
        w.setting.game.parameter_flags = 0;
        const u16 counts[] = {1, 1, 0, 1};
        place_team_units(0, 4, counts, false);
        EXPECT_EQ(w.live(), (std::vector<i32>{2, 1, 0, 1})) << "no trading in this game";
    }
}

TEST(UnitTrading, placement_takes_surplus_from_the_last_markers_and_refills_in_order)
{
    trading_world w;
    auto palette_2_active = []() {
        std::vector<bool> active;
        marker_iterator iterator;
        // MARKER_ANY makes the iterator return inactive markers too. The vector therefore keeps
        // its four positions, and a test can see which marker changed and not just how many are
        // active.
        initialize_marker_iterator(&iterator, UNIT_MARKER_TYPE, 2, MARKER_ANY);
        while (marker_data *marker = get_next_marker(&iterator)) active.push_back(!(marker->flags & 1));
        return active;
    };
    ASSERT_EQ(palette_2_active(), (std::vector<bool>{true, true, false, false}));
    const u16 one[] = {1, 1, 0, 1};
    // Going from two 'tunt' to one gives back 10 points and switches off the second marker while
    // the first keeps its unit.
    place_team_units(0, 4, one, false);
    EXPECT_EQ(get_team_points_left(0), 10);
    EXPECT_EQ(palette_2_active(), (std::vector<bool>{true, false, false, false}));
    // The budget is what is left plus what the present units cost: 10 + 10 + 3.
    const u16 too_many[] = {3, 1, 0, 1};
    // Three 'tunt' and one 'tun2' would cost 33 against the 23, so nothing changes and the 10
    // points stay for the next request.
    place_team_units(0, 4, too_many, false);
    EXPECT_EQ(get_team_points_left(0), 10);
    const u16 two[] = {2, 1, 0, 1};
    // The unit comes back at the marker that was just switched off, not at the third or fourth,
    // which were inactive from the start.
    place_team_units(0, 4, two, false);
    EXPECT_EQ(get_team_points_left(0), 0);
    EXPECT_EQ(w.live(), (std::vector<i32>{2, 1, 0, 1}));
    EXPECT_EQ(palette_2_active(), (std::vector<bool>{true, true, false, false}));
    const u16 none[] = {0, 1, 0, 1};
    // A tradeable type may go down to none. Of the 23 points the fixed 'tun2' still takes 3, which
    // leaves 20.
    place_team_units(0, 4, none, false);
    EXPECT_EQ(get_team_points_left(0), 20);
    EXPECT_EQ(palette_2_active(), (std::vector<bool>{false, false, false, false}));
    // A new map forgets what was left.
    mark_monster_initializers_unused();
    EXPECT_EQ(get_team_points_left(0), 0);
}

// Two levels of a series on one map: the survivors of the first come back at
// the veteran markers of the second with their names and experience.
TEST(MonsterInitializers, survivors_come_back_at_the_veteran_markers_of_the_next_level)
{
    // Palette 2 has two active markers, and palette 3, with the veteran flag 8, has two inactive
    // ones. Two veterans are thus used up at palette 2 before palette 3 is reached.
    const std::string mesh = unit_palette_line("tunt", 4, 0) + unit_palette_line("tunt", 8, 0) +
        unit_markers_along(2, 2, 512) + unit_markers_along(3, 2, 768, "flags 1");
    ASSERT_TRUE(initialize_monster_initializers());
    // Empties the list, so that records left by an earlier test do not come back as veterans on
    // the first level.
    reset_monster_initializers();
    game_setting setting{GAME_PARAMETER_VETERANS};
    {
        // The block ends the first world before the second is built. The captured records are not
        // part of the world and are still there afterwards.
        test_world first{unit_map(1, 1, mesh), unit_map_object_definitions()};
        ASSERT_TRUE(first.loaded) << first.problem;
        ASSERT_TRUE(make_test_players({0, 1}));
        mark_monster_initializers_unused();
        std::vector<i16> placed = place_test_units();
        ASSERT_EQ(placed.size(), 2u);  // no veterans yet: the slots stay empty
        const char *names[] = {"Ash", "Birch"};
        for (i32 i = 0; i < 2; i++) {
            monster_data *unit = get_monster(placed[std::size_t(i)]);
            // Ash gets 5 and Birch 9, the reverse of the order they are placed in, so Birch coming
            // back first shows that the better record is offered first.
            unit->experience = u8(5 + 4 * i);
            std::snprintf(unit->name, sizeof(unit->name), "%s", names[i]);
        }
        capture_veteran_monsters();
    }
    ASSERT_EQ(current_records().size(), 2u);
    test_world second{unit_map(1, 1, mesh), unit_map_object_definitions()};
    ASSERT_TRUE(second.loaded) << second.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    // Veterans are handed out while units are placed, and a record's monster_index tells whether
    // it is free, so this call has to come before the placing.
    mark_monster_initializers_unused();
    std::vector<i16> placed = place_test_units();
    ASSERT_EQ(placed.size(), 2u);  // both veterans went to the first markers; none is left for the slots
    const monster_data *first_unit = get_monster(placed[0]);
    const monster_data *second_unit = get_monster(placed[1]);
    EXPECT_STREQ(first_unit->name, "Birch");
    EXPECT_EQ(first_unit->experience, 9);
    // The capture raised the count from 0 to 1, and placing carried it over to the new unit.
    EXPECT_EQ(first_unit->battles_survived, 1);
    EXPECT_STREQ(second_unit->name, "Ash");
    EXPECT_EQ(second_unit->experience, 5);
    // Placing has tied both records to a unit. The next capture can then drop them and take the
    // living units instead, so no veteran ends up in the list twice.
    for (const monster_initializer &record : current_records()) EXPECT_NE(record.monster_index, -1);
}
