/*
 * Tests two kinds of list item, 'plli' and 'plig', in real dialogs built from text tags. Player
 * rows go in under keys the caller picks and are read back as short strings, which shows sorting,
 * team bars and replacement together. Standings rows come from a built game with its statistics,
 * and idle calls under a fake clock drive their refresh. The drawing tests skip the stored rows
 * and hand a row straight to the list's draw function, then count or compare pixels. Each fixture
 * mounts its tags before opening the dialog and deletes the dialog before dropping them.
 */
#include "dialogs/player_list_control.h"

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "foundation/definitions.h"
#include "support/content_tags.h"
#include "support/unit_fakes.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_controls.h"
#include "interface/interface_definition.h"
#include "kit/data_kinds.h"
#include "dialogs/list_box.h"
#include "support/dialog_fixture.h"
#include "kit/jpeg_encoder.h"
#include "net/logo_cache.h"
#include "foundation/system.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr i16 PLAYERS = 1;

network_player_data player(u32 id, u32 captain, const char *name)
{
    // Zeroing first matters: the tests compare and draw fields that are not set here, and a stray
    // value in them would change the result.
    network_player_data p = {};
    p.player_identifier = id;
    p.captain_identifier = captain;
    p.requested_team = -1;
    // strncpy pads with zeros but adds no NUL when the name fills the field, so names passed here
    // must be shorter than it. snprintf below cuts a long team name and still ends it.
    std::strncpy(p.appearance.player_name, name, sizeof(p.appearance.player_name));
    std::snprintf(p.appearance.team_name, sizeof(p.appearance.team_name), "team of %s", name);
    return p;
}

class PlayerListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{make_dialog_tag(
            'plts', "rectangle top 0 left 0 bottom 300 right 300\n"
                    "item 'plli' id 1 top 0 left 0 bottom 250 right 250\n"
                    "item 'list' id 2 top 260 left 0 bottom 290 right 250\n")});
        ASSERT_TRUE(fixture->mounted);
        // Item 1 is the player list under test. Item 2 is a plain list, there to show that
        // player-list calls leave other kinds of item alone.
        window = new_dialog('plts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
    }
    void TearDown() override
    {
        if (window) delete_dialog(window);
        fixture.reset();
    }
    // Each row as "name" or "[name]" for a team bar.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (i32 i = 0; i < get_list_item_row_count(window, PLAYERS); i++) {
            const void *data = nullptr;
            u16 size = 0;
            EXPECT_TRUE(get_list_item_row(window, PLAYERS, i, &data, &size));
            const player_list_row *row = static_cast<const player_list_row *>(data);
            // The length is bounded by the field because a full name has no NUL to stop at.
            std::string name(row->player.appearance.player_name, strnlen(row->player.appearance.player_name, 32));
            // A team bar carries its captain's record, so the same name comes out twice and only
            // the brackets tell the two rows apart.
            out.push_back(row->flags & PLAYER_ROW_TEAM ? "[" + name + "]" : name);
        }
        return out;
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
};

TEST_F(PlayerListTest, TeamBarsStandAboveTheirCaptainsAndSpectatorsComeLast)
{
    // The captain sorts first: its bar's key is one below position 0.
    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(13, NO_CAPTAIN_IDENTIFIER, "Watcher"), 4, 0, false);
    // The cast gives the temporary an address, and it is gone once the statement ends. The list
    // must therefore hold its own copy for rows() to read afterwards.
    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(11, 10, "Member"), 2, 0, true);
    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(10, 10, "Captain"), 1, 0, true);
    // Rows were added with keys 4, 2 and 1 and still come out captain first, so the order of
    // adding does not decide the order shown.
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Captain]", "Captain", "Member", "Watcher"}));

    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(12, NO_CAPTAIN_IDENTIFIER, "Solo"), 3, 0, true);
    std::vector<std::string> all = rows();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.back(), "Watcher");
    // Gives a row's index, or all.size() when the name is absent, so the size check above has to
    // come first.
    auto at = [&](const std::string &name) { return std::find(all.begin(), all.end(), name) - all.begin(); };
    EXPECT_EQ(at("[Captain]") + 1, at("Captain"));
    EXPECT_EQ(at("Captain") + 1, at("Member"));
    u32 captain = 0;
    EXPECT_TRUE(get_player_list_team_row(window, PLAYERS, i32(at("[Captain]")), &captain));
    // The answer is the captain's player identifier, 10, not the key 1 that its row was added
    // under.
    EXPECT_EQ(captain, 10u);
    EXPECT_FALSE(get_player_list_team_row(window, PLAYERS, i32(at("Captain")), &captain));
    EXPECT_EQ(get_player_list_row_key(window, PLAYERS, i32(at("Solo"))), 3u);

    // Deleting a captain's key takes its bar too.
    delete_player_list_key(window, PLAYERS, 1);
    all = rows();
    EXPECT_EQ(std::count(all.begin(), all.end(), "[Captain]"), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), "Captain"), 0);
    // Five rows less the captain and its bar leave Member, Solo and Watcher. The member stays
    // although its team has no bar any more.
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back(), "Watcher");
}

TEST_F(PlayerListTest, ABatchSortsOnceIntoTheOrderOfRowsAddedOneByOne)
{
    // Two teams, players alone, watchers who cannot be chosen, names differing
    // only in case, and a key given twice (the later record replaces it).
    std::vector<network_player_data> records = {
        player(30, NO_CAPTAIN_IDENTIFIER, "zed"),   player(21, 20, "bravo"),
        player(13, NO_CAPTAIN_IDENTIFIER, "Watch"), player(20, 20, "Alpha"),
        player(40, 40, "Lead"),                     player(31, NO_CAPTAIN_IDENTIFIER, "ZED"),
        player(41, 40, "able"),                     player(22, 20, "charlie"),
        player(14, NO_CAPTAIN_IDENTIFIER, "eye"),   player(32, NO_CAPTAIN_IDENTIFIER, "renamed"),
    };
    // Entries point into records, so records must not grow or go away while they are in use.
    std::vector<player_list_entry> entries;
    for (const network_player_data &record : records) {
        const u32 id = record.player_identifier;
        // Identifier 32 is filed under key 30, already taken by "zed", so "renamed" must push that
        // row out. Identifiers 13 and 14 are the two that cannot be chosen.
        entries.push_back({&record, id == 32 ? 30u : id, 0, id != 13 && id != 14});
    }
    for (const player_list_entry &entry : entries)
        add_player_list_row(window, PLAYERS, entry.player, entry.key, entry.extra, entry.selectable);
    const std::vector<std::string> one_by_one = rows();
    // Ten records with one key repeated give nine players; captains 20 and 40 add a bar each,
    // making eleven.
    ASSERT_EQ(one_by_one.size(), 11u);  // nine players and two team bars
    EXPECT_EQ(std::count(one_by_one.begin(), one_by_one.end(), "zed"), 0);
    EXPECT_EQ(one_by_one[0], "[Alpha]");
    EXPECT_EQ(one_by_one[1], "Alpha");
    const std::vector<std::string> watchers = {"eye", "Watch"};  // those who cannot be chosen come last
    // Only membership of the last two places is checked here. Their exact order is held to by
    // comparing the batch with one_by_one.
    EXPECT_TRUE(std::is_permutation(one_by_one.end() - 2, one_by_one.end(), watchers.begin()));

    // The list is emptied so that the batch starts from the same state as the single adds did.
    delete_player_list_rows(window, PLAYERS);
    add_player_list_rows(window, PLAYERS, entries.data(), i32(entries.size()));
    EXPECT_EQ(rows(), one_by_one);
    // Row 0 is Alpha's bar, and it answers with its captain's key.
    EXPECT_EQ(get_player_list_row_key(window, PLAYERS, 0), 20u);

    // A batch adds to rows already there and replaces their keys.
    network_player_data late = player(50, NO_CAPTAIN_IDENTIFIER, "aaron");
    // The first entry reuses Alpha's key for a player without a captain; the second has no record
    // at all.
    const player_list_entry more[] = {{&late, 20, 0, true}, {nullptr, 99, 0, true}};
    add_player_list_rows(window, PLAYERS, more, 2);
    std::vector<std::string> after = rows();
    // Eleven rows lose Alpha and the bar and gain one, which makes ten. The other members of team
    // 20 stay.
    EXPECT_EQ(after.size(), 10u);  // Alpha's row and bar gone, aaron in, the empty entry ignored
    EXPECT_EQ(std::count(after.begin(), after.end(), "Alpha"), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), "aaron"), 1);
    // Item 2 is not a player list, so the whole batch must be dropped rather than written into it.
    add_player_list_rows(window, 2, entries.data(), i32(entries.size()));
    EXPECT_EQ(get_list_item_row_count(window, 2), 0);
}

TEST_F(PlayerListTest, KeysReplaceSelectAndFindRows)
{
    // Zero means that nothing is selected, so a row added under key 0 could not be told apart from
    // no selection.
    EXPECT_EQ(get_player_list_selected_key(window, PLAYERS), 0u);
    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(20, NO_CAPTAIN_IDENTIFIER, "first"), 7, 0, true);
    add_player_list_row(window, PLAYERS, &(const network_player_data &)player(20, NO_CAPTAIN_IDENTIFIER, "again"), 7, 0, true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"again"}));
    EXPECT_TRUE(player_list_has_key(window, PLAYERS, 7));
    EXPECT_FALSE(player_list_has_key(window, PLAYERS, 8));
    select_player_list_key(window, PLAYERS, 7);
    EXPECT_EQ(get_player_list_selected_key(window, PLAYERS), 7u);

    network_player_data renamed = player(20, NO_CAPTAIN_IDENTIFIER, "renamed");
    // The update finds the row by key 7 and changes its record in place; reading it back by the
    // same key shows the new name.
    update_player_list_row(window, PLAYERS, &renamed, 7);
    network_player_data read = {};
    ASSERT_TRUE(get_player_list_record(window, PLAYERS, 7, &read));
    EXPECT_STREQ(read.appearance.player_name, "renamed");

    // A name from a peer filling its field without a NUL is read within it.
    network_player_data long_name = player(21, NO_CAPTAIN_IDENTIFIER, "");
    std::memset(long_name.appearance.player_name, 'z', sizeof(long_name.appearance.player_name));
    add_player_list_row(window, PLAYERS, &long_name, 9, 0, true);
    // The key 7 row and the unterminated name make two. Running past the field would show up when
    // rows() reads it.
    EXPECT_EQ(rows().size(), 2u);
    delete_player_list_rows(window, PLAYERS);
    EXPECT_TRUE(rows().empty());
    // Another kind of item answers nothing; the list's owner record is the player list's.
    EXPECT_NE(get_list_control_data(window, PLAYERS), nullptr);
    EXPECT_EQ(get_list_control_data(window, 2), nullptr);
    add_player_list_row(window, 2, &renamed, 1, 0, true);
    EXPECT_EQ(get_list_item_row_count(window, 2), 0);
}

TEST_F(PlayerListTest, TheShownFieldFollowsTheDisplayFlags)
{
    network_player_data p = player(30, NO_CAPTAIN_IDENTIFIER, "fields");
    p.word_28 = 1234;
    u16 raw = 4321;
    // raw_30 is plain bytes, so the value is copied in rather than assigned through a cast
    // pointer.
    std::memcpy(p.raw_30, &raw, sizeof(raw));
    // Each case names the flags, what words[2] holds beforehand and what it must hold once stored.
    // Without flags it becomes 65535, with a flag it takes 1234 or 4321 from the matching field,
    // and a prior PLAYER_FIELD_KEPT survives even when a flag is set.
    struct {
        u16 flags;
        i16 field_before;
        u16 shown;
    } cases[] = {{0, 0, 65535}, {PLAYER_FIELD_FROM_28, 0, 1234}, {PLAYER_FIELD_FROM_30, 0, 4321},
                 {PLAYER_FIELD_FROM_28, PLAYER_FIELD_KEPT, u16(PLAYER_FIELD_KEPT)}};
    for (const auto &c : cases) {
        set_player_list_flags(window, PLAYERS, c.flags);
        p.appearance.words[2] = u16(c.field_before);
        // Every case uses key 5, so each add replaces the row of the case before it, and the flags
        // have to be set first.
        add_player_list_row(window, PLAYERS, &p, 5, 0, true);
        network_player_data read = {};
        ASSERT_TRUE(get_player_list_record(window, PLAYERS, 5, &read));
        EXPECT_EQ(read.appearance.words[2], c.shown) << c.flags;
    }
}

// ---------------------------------------------------------------- 'plig'

u32 fake_now = 0;
u32 fake_clock()
{
    return fake_now;
}

// Builds a whole game of twelve one-player teams behind a 'plig' list. The order in SetUp matters:
// definitions and players exist before the statistics start, and the figures are forced up to date
// before the dialog opens.
class StandingsListTest : public ::testing::Test {
protected:
    static constexpr i16 STANDINGS = 1;
    static constexpr i16 PLAYER_COUNT = 12;
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{make_dialog_tag(
            'pgts', "rectangle top 0 left 0 bottom 300 right 300\n"
                    "item 'plig' id 1 top 0 left 0 bottom 250 right 250\n")});
        ASSERT_TRUE(fixture->mounted);
        game.shell_state = 2;
        game.game_state = game_state_pre_game;
        game.parameter_flags = 0x80;
        initialize_definitions();
        reset_fake_units();
        i16 soldier = add_fake_monster_definition(0, 10, 100);
        first_unit = add_fake_unit_definition(soldier, 0);
        initialize_players();
        // Twelve players, each alone on a team, named so their order is not the teams'.
        std::vector<network_player_data> records(PLAYER_COUNT, network_player_data{});
        for (i16 p = 0; p < PLAYER_COUNT; p++) {
            // Identifiers run from 0x10000 to 0xC0000, so none is zero and no two are equal.
            records[p].player_identifier = u32(0x10000 * (p + 1));
            records[p].captain_identifier = NO_CAPTAIN_IDENTIFIER;
            records[p].requested_team = p;
            // Names run backwards through the alphabet: player 0 is "Z0" and player 11 is "O11".
            // Sorting by name would therefore reverse the teams.
            std::snprintf(records[p].appearance.player_name, 32, "%c%d", 'Z' - p, p);
        }
        ASSERT_TRUE(build_players_and_teams(PLAYER_COUNT, records.data(), 0, PLAYER_COUNT, 0, 0));
        initialize_statistics();
        initialize_statistics_for_new_game();
        // Only this one unit is counted, which is why team 0 reads 100% and every other player 0%.
        add_player_unit_statistics(first_unit, 1, 1280);
        // Needed before the window opens, because the first test reads the rows without moving the
        // clock on.
        force_standings_update();

        player_list_clock = fake_clock;
        // Also the starting time of the first refresh steps below.
        fake_now = 5000;
        window = new_dialog('pgts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
    }
    void TearDown() override
    {
        if (window) delete_dialog(window);
        // The clock hook is dropped only after the window, whose idle work reads it. Statistics
        // stop before the players they were started on are disposed of.
        player_list_clock = nullptr;
        stop_statistics();
        dispose_players();
        fixture.reset();
    }
    standings_row row(i32 index)
    {
        const void *data = nullptr;
        u16 size = 0;
        // A missing row or one of the wrong size comes back zeroed after the failed expectation,
        // so the caller can go on comparing without reading stray memory.
        standings_row out = {};
        EXPECT_TRUE(get_list_item_row(window, STANDINGS, index, &data, &size));
        EXPECT_EQ(size, sizeof(standings_row));
        if (data && size == sizeof(out)) std::memcpy(&out, data, sizeof(out));
        return out;
    }
    std::unique_ptr<dialog_fixture> fixture;
    // Constructed with the test object, so it is ready before SetUp writes to its fields.
    test_game game{game_kind_network};
    dialog *window = nullptr;
    i16 first_unit = -1;
};

TEST_F(StandingsListTest, RowsAreTeamsThenTheirPlayersWithTheScoreboardFigures)
{
    // One bar and one player for each of the twelve teams, 24 rows in all.
    ASSERT_EQ(get_list_item_row_count(window, STANDINGS), 2 * PLAYER_COUNT);
    // Team 0 holds the only units: first place, the whole of its value alive.
    standings_row team = row(0), player = row(1);
    EXPECT_TRUE(team.flags & PLAYER_ROW_TEAM);
    EXPECT_EQ(team.team, 0);
    EXPECT_STREQ(team.place, "1. ");
    EXPECT_STREQ(team.figures.percentage, "  100%");
    EXPECT_STREQ(team.figures.score, "0");
    EXPECT_FALSE(player.flags & PLAYER_ROW_TEAM);
    EXPECT_EQ(player.team, 0);
    EXPECT_STREQ(player.figures.name, "Z0");
    EXPECT_STREQ(player.place, "1. ");
    EXPECT_STREQ(player.figures.percentage, "  100%");
    // Every later team's bar stands just above its one player, whatever the names.
    for (i32 i = 2; i < 2 * PLAYER_COUNT; i += 2) {
        // Bars sit on even rows, so the team is half the index: rows 2 and 3 are team 1, rows 22
        // and 23 team 11.
        standings_row bar = row(i), member = row(i + 1);
        EXPECT_TRUE(bar.flags & PLAYER_ROW_TEAM) << i;
        EXPECT_EQ(bar.team, i / 2) << i;
        EXPECT_EQ(member.team, i / 2) << i;
        EXPECT_STREQ(member.figures.percentage, "0%") << i;
        EXPECT_STREQ(member.place, "1. ") << i;  // no kills or damage yet: every player shares first place
    }
    // Player-list calls see no player rows here.
    EXPECT_EQ(get_player_list_row_key(window, STANDINGS, 1), 0u);
    // The captain's address may be null, since the call answers false for this kind of list.
    EXPECT_FALSE(get_player_list_team_row(window, STANDINGS, 0, nullptr));
}

TEST_F(StandingsListTest, RefreshesOnlyAfterMoreThanASecondKeepingTheScroll)
{
    // A real row with only its name changed. A rebuild writes "Z0" back over it, so the name tells
    // whether one took place.
    standings_row stale = row(1);
    std::snprintf(stale.figures.name, sizeof(stale.figures.name), "stale");
    struct step {
        u32 last;     // the clock when the rows were last rebuilt
        u32 elapsed;  // since then
        bool refreshed;
    };
    // The limit is strict: 1000 ticks is still too early and 1001 is enough. In the wrapped case
    // 0xFFFFFF00 + 1001 comes to 745, yet the unsigned difference is still 1001; comparing the
    // times directly would take the clock to have gone backwards.
    const step steps[] = {
        {5000, 999, false},
        {5000, 1000, false},
        {5000, 1001, true},
        {0xFFFFFF00u, 1001, true},   // across the wrap of the tick count
        {0xFFFFFF00u, 999, false},
    };
    for (const step &s : steps) {
        // Rebuild at the step's start, then mark a row and scroll away from the top.
        fake_now = s.last - 2000;
        idle_dialogs();
        fake_now = s.last;
        // This idle comes 2000 ticks after the one before, more than the wait, so the rows are
        // fresh at s.last and the elapsed time counts from there.
        idle_dialogs();
        // Must follow the rebuild, which would otherwise wipe the mark before the step is
        // measured.
        set_list_item_row(window, STANDINGS, 1, &stale);
        set_list_item_scroll_position(window, STANDINGS, 100);
        fake_now = s.last + s.elapsed;
        idle_dialogs();
        EXPECT_STREQ(row(1).figures.name, s.refreshed ? "Z0" : "stale") << s.last << " + " << s.elapsed;
        EXPECT_EQ(get_list_item_row_count(window, STANDINGS), 2 * PLAYER_COUNT);
        // The position has to hold in both outcomes: a rebuild must put it back, and a quiet idle
        // must not touch it.
        EXPECT_EQ(get_list_item_scroll_position(window, STANDINGS), 100) << s.last << " + " << s.elapsed;
    }
}

}  // namespace

// A player whose record names a cached logo shows it, 16 x 16, where the
// emblem goes (between the 26-pixel swatch and the name); one naming none or a
// logo not cached leaves the place as it was.
TEST_F(PlayerListTest, ARecordsLogoIsDrawnAtTheEmblemsPlace)
{
    initialize_logo_table();  // in the fixture's program folder
    std::vector<u8> rgba(64 * 64 * 4);
    // Every pixel is the same opaque, strong red, so scaling the picture from 64 × 64 down to 16 ×
    // 16 leaves its colour alone.
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 250, rgba[i + 1] = 10, rgba[i + 2] = 10, rgba[i + 3] = 255;
    std::vector<u8> jpeg;
    std::string problem;
    ASSERT_TRUE(kit_encode_jpeg_with_alpha(rgba.data(), 64, 64, 80, &jpeg, &problem)) << problem;
    i16 logo = add_logo(nullptr, jpeg.data(), i32(jpeg.size()));
    ASSERT_GE(logo, 0);

    list_box *list = get_list_item_box(window, PLAYERS);
    ASSERT_NE(list, nullptr);
    struct row {
        i16 logo;
        bool drawn;
    } rows[] = {{logo, true}, {-1, false}, {i16(logo + 1), false}};
    // The table covers a cached logo, none, and the index just after the cached one, which was
    // never added.
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.logo);
        // The empty name and the black swatch colour keep any other red out of the counted area.
        network_player_data p = player(40, NO_CAPTAIN_IDENTIFIER, "");
        p.appearance.words[1] = u16(entry.logo);
        p.appearance.primary_colour[0] = p.appearance.primary_colour[1] = p.appearance.primary_colour[2] = 0;
        player_list_row data = {};
        data.player = p;
        data.flags = PLAYER_ROW_SELECTABLE;
        bitmap *target = new_bitmap(200, 21, 400, PIXEL_FORMAT_1555, 0);
        ASSERT_NE(target, nullptr);
        rectangle area = {0, 0, 21, 200};
        // The row goes straight to the draw function and is never added to the list, so sorting
        // and selection play no part.
        list->draw(target, &area, &area, &data, sizeof data, 0, ROW_SELECTABLE);
        i32 red = 0;
        // The area is 21 × 21, or 441 pixels, but only 256 may be red: the logo must keep its size
        // and not fill the place.
        for (i32 y = 0; y < 21; y++)
            for (i32 x = 26; x < 26 + 21; x++) {
                u16 pixel;
                std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 2);
                // Thresholds rather than exact values, as JPEG is lossy. In five bits 250 becomes
                // 31 and 10 becomes 1, so both pass with room to spare.
                red += ((pixel >> 10) & 31) > 24 && ((pixel >> 5) & 31) < 6;
            }
        EXPECT_EQ(red, entry.drawn ? 16 * 16 : 0);
        dispose_pointer(target);
    }
    write_logo_table();
}

namespace {

// The demo's interface collection (its colours) and its plain text face.
std::vector<kit_tag> demo_interface_tags()
{
    return {content_collection_tag('baie', "interface"), content_interface_font_tag()};
}

rgb_color colour_at(bitmap *map, i32 x, i32 y)
{
    u16 pixel;
    std::memcpy(&pixel, get_bitmap_row_address(map, x, y), 2);
    // Widens five bits to sixteen so that 31 gives 65535 exactly; 16, for example, gives 33824.
    // Multiplying before dividing keeps the precision.
    const auto channel = [pixel](i32 shift) { return u16(((pixel >> shift) & 31) * 65535 / 31); };
    return {channel(10), channel(5), channel(0), 0};
}

}  // namespace

// A player's name reads on the list's dark ground, and on the light band of
// the selected row, whatever colour the player chose; the swatch beside the
// name still shows that colour.
TEST(PlayerListColours, NamesReadWhateverThePlayersColour)
{
    reset_interface_fonts();
    std::vector<kit_tag> tags = demo_interface_tags();
    tags.push_back(make_dialog_tag('plts', "rectangle top 0 left 0 bottom 300 right 300\n"
                                           "item 'plli' id 1 top 0 left 0 bottom 250 right 250\n"));
    dialog_fixture fixture(tags);
    ASSERT_TRUE(fixture.mounted);
    initialize_fonts();
    initialize_fonts_for_new_map();
    // Looked up only after the fonts are set up for the map; the check below stops the test if the
    // face is not found.
    const i16 font = get_font_index('k3s1');
    ASSERT_NE(font, NONE);
    dialog *window = new_dialog('plts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    list_box *list = get_list_item_box(window, PLAYERS);
    ASSERT_NE(list, nullptr);

    const rgb_color ground = {0x1010, 0x2121, 0x5252, 0};  // a dialog's dark blue
    const rgb_color colours[] = {
        {0x5252, 0x0808, 0x3131, 0},  // dark plum: all but the ground's own darkness
        ground,                       // the very ground
        {0xFFFF, 0xFFFF, 0xFFFF, 0},  // white: would vanish on the selection
        {0xFFFF, 0xE000, 0x2000, 0},  // yellow
    };
    // Names start at 47: 26 pixels of swatch, then 21 for the emblem's place.
    constexpr i32 WIDTH = 200, HEIGHT = 21, NAME_LEFT = 26 + 21;
    for (const rgb_color &colour : colours)
        for (bool selected : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "colour " << colour.red << "," << colour.green << "," << colour.blue
                                              << (selected ? " selected" : ""));
            network_player_data p = player(41, NO_CAPTAIN_IDENTIFIER, "Wyg Hallam");
            p.appearance.words[1] = u16(NONE);  // no logo
            // Copies the leading red, green and blue of the colour, as many bytes as the record's
            // field holds.
            std::memcpy(p.appearance.primary_colour, &colour, sizeof(p.appearance.primary_colour));
            player_list_row data = {};
            data.player = p;
            data.flags = PLAYER_ROW_SELECTABLE;
            const u16 flags = ROW_SELECTABLE | (selected ? ROW_SELECTED : 0);
            // The same row is drawn twice, with text and without. Whatever differs between the
            // frames is lettering, so the test needs no knowledge of the glyphs or the band's
            // colour.
            bitmap *frames[2];
            for (i32 f = 0; f < 2; f++) {
                frames[f] = new_bitmap(WIDTH, HEIGHT, WIDTH * 2, PIXEL_FORMAT_1555, 0);
                ASSERT_NE(frames[f], nullptr);
                rectangle area = {0, 0, HEIGHT, WIDTH};
                fill_bitmap_rectangle(frames[f], &ground, &area, nullptr, 0, nullptr);
                draw_text_skipped = f == 1;
                list->draw(frames[f], &area, &area, &data, sizeof data, font, flags);
                // The switch is global and must be put back at once, or the next round's first
                // frame would lose its text too and no letters would be found.
                draw_text_skipped = false;
            }
            // The letters' ink: the pixel that stands out most from its ground.
            double best = 1;
            i32 letters = 0;
            for (i32 y = 0; y < HEIGHT; y++)
                for (i32 x = NAME_LEFT; x < WIDTH; x++) {
                    const rgb_color with = colour_at(frames[0], x, y), without = colour_at(frames[1], x, y);
                    if (with.red == without.red && with.green == without.green && with.blue == without.blue) continue;
                    letters++;
                    // Each letter pixel is measured against the same pixel without text, so on a
                    // selected row the ground is the light band and not the dark blue.
                    best = std::max(best, color_contrast(&with, &without));
                }
            EXPECT_GT(letters, 20) << "the name is not drawn";
            EXPECT_GE(best, 4.5);
            // The swatch stands nearer the player's colour than the ground does.
            const rgb_color swatch = colour_at(frames[1], 10, 10), beside = colour_at(frames[1], NAME_LEFT + 2, 10);
            // The sum of the three channel differences. The channels are widened to int before
            // subtracting, so a negative difference does not wrap.
            const auto distance = [&colour](const rgb_color &c) {
                return std::abs(c.red - colour.red) + std::abs(c.green - colour.green) + std::abs(c.blue - colour.blue);
            };
            // Skipped when the player's colour is close to the ground, where the swatch cannot be
            // nearer than the ground itself. The plum is 0x4242 + 0x1919 + 0x2121 = 0x7C7C away
            // and is checked; the ground's own colour is 0 away and is not.
            if (!selected && distance(ground) > 0x3000) EXPECT_LT(distance(swatch), distance(beside));
            dispose_pointer(frames[0]);
            dispose_pointer(frames[1]);
        }
    // There is no TearDown here, so the window is deleted by hand before the local fixture
    // unmounts its tags at the end of the scope.
    delete_dialog(window);
}

