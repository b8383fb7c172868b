/*
 * Checks the result tables shown after a network game: which columns a game type has, which rows
 * are built, the text of each cell and the colours and room it is drawn with. The fixture mounts a
 * font, header texts and a small dialog, and build() then fills in a finished game for the given
 * team sizes. Tests read rows and cells directly, through the dialog's table, or as pixels of a
 * bitmap they draw into. The snapshot is shared state: it has to be ended before another is built,
 * and built records whether one is open.
 */
#include "interface/statistics_tables.h"

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/statistics_controls.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/statistics_snapshot.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The texts are found by their position, separated by line breaks. They do not follow the columns:
// Name comes first here, while the table shows the name in column 1.
const char *PLAYER_HEADERS = "Name\r\nDamage\r\nAlive\r\nValue\r\nLost value\r\nLost\r\nKills\r\nScore";
// Counted from 0, text 5 is "Damage %", 8 "Clock", 9 "Hills" and 10 "Groups"; these are the header
// numbers expected by game type below. Text 7 is the clock's format and 11 is the word shown for a
// team that has scored.
const char *TEAM_HEADERS = "Name\r\nTime\r\nTime 2\r\nAlive\r\nKills\r\nDamage %\r\nLost\r\n%d:%02d\r\nClock\r\n"
                           "Hills\r\nGroups\r\nScored";

// Keeps the resources of one test, so that they are released even when an assertion ends the test
// early.
class StatisticsTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table font of the interface, for texts measured and drawn as the game does.
        reset_interface_fonts();
        std::vector<u8> font;
        std::string problem;
        // A failed assertion in SetUp keeps the test body from running, so no test measures text
        // without a font.
        ASSERT_TRUE(build_small_test_font(&font, &problem)) << problem;
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_kit_tag('font', "interface 10", font, 'k3s1'),
            make_kit_text_tag('stli', "player columns", PLAYER_HEADERS, 'in01'),
            make_kit_text_tag('stli', "team columns", TEAM_HEADERS, 'in02'),
            make_kit_text_tag('stli', "graph names", "Flags\r\nDamage\r\nKills\r\nUnits\r\nNet damage", 'ingn'),
            make_dialog_tag('stat', "rectangle top 0 left 0 bottom 400 right 600\n"
                                    "item 'cstt' id 2 top 20 left 0 bottom 400 right 600\n"
                                    "item 'ched' id 3 top 0 left 0 bottom 20 right 600\n")});
        ASSERT_TRUE(fixture->mounted);
        // Comes after the fixture is mounted, because the table font is one of its tags.
        initialize_fonts();
        initialize_fonts_for_new_map();
    }
    void TearDown() override
    {
        // Each resource is released only if the test left it open. The dialog goes before the
        // snapshot its tables show, and the mounted tags go last.
        if (window) delete_dialog(window);
        if (built) end_statistics_snapshot();
        if (target) dispose_pointer(target);
        fixture.reset();
    }
    // Each entry of sizes is one team and its number of players, numbered through: {1, 3} gives
    // player 0 alone and players 1 to 3 together. The flag is set only once the snapshot stands,
    // so a failed build leaves nothing to end.
    void build(u16 type, std::vector<i16> sizes, bool damage = true)
    {
        game.network_game_type = type;
        game.game_state = game_state_pre_game;
        statistics_snapshot snapshot;
        snapshot.team_sizes = std::move(sizes);
        snapshot.damage = damage;
        ASSERT_TRUE(build_statistics_snapshot(snapshot));
        built = true;
    }
    std::string team_cell(team_statistics_row row, u16 column)
    {
        char text[64];
        return format_team_statistics_cell(&row, column, text, sizeof(text)) ? std::string(text) : "<none>";
    }
    // The row drawn alone on black; the pixel in its middle.
    u16 drawn_row_pixel(void (*draw)(bitmap *, const rectangle *, const rectangle *, const void *, u16, i16, u16),
                        const void *data, u16 size)
    {
        // Made once and reused: 200 by 20 pixels of 2 bytes, hence 400 bytes a row. It is painted
        // black again for each call, as the row's colour is blended with what lies under it.
        if (!target) target = new_bitmap(200, 20, 400, PIXEL_FORMAT_1555, 0);
        rgb_color black = {0, 0, 0, 0};
        rectangle all = {0, 0, 20, 200};
        fill_bitmap_rectangle(target, &black, &all, &all, 0, nullptr);
        rectangle row = {0, 0, 20, 200};
        draw(target, &row, &all, data, size, 0, 0);
        u16 value;
        std::memcpy(&value, get_bitmap_row_address(target, 199, 2), 2);
        // The top bit of a 1555 pixel is not part of the colour, so it is masked off here and in
        // the expected value.
        return u16(value & 0x7FFF);
    }
    // Works out the expected colour by blending it at half strength (32768 of 65536) over one
    // black pixel. Using the same fill function gives the same rounding to five bits per channel,
    // so the test can ask for equality.
    u16 half_of(const rgb_color &colour)
    {
        bitmap *map = new_bitmap(1, 1, 2, PIXEL_FORMAT_1555, 0);
        rectangle one = {0, 0, 1, 1};
        rgb_color black = {0, 0, 0, 0};
        fill_bitmap_rectangle(map, &black, &one, &one, 0, nullptr);
        fill_bitmap_rectangle(map, &colour, &one, &one, 32768, get_transparency_table(0));
        u16 value;
        std::memcpy(&value, get_bitmap_row_address(map, 0, 0), 2);
        dispose_pointer(map);
        return u16(value & 0x7FFF);
    }
    std::unique_ptr<dialog_fixture> fixture;
    test_game game{game_kind_network};
    // Together with the two pointers below, tells TearDown what is still open. A test that closes
    // something itself has to reset its entry.
    bool built = false;
    dialog *window = nullptr;
    bitmap *target = nullptr;
};

TEST(StatisticsTableColumns, MaskAndFirstColumnByGameType)
{
    // The time columns (0x4, 0x8) are never shown: nothing keeps those times.
    struct {
        // 0x73 and 0xF3 differ only in bit 0x80, and both leave out 0x4 and 0x8.
        u16 type, mask;
        // Position of the first column's header among the team texts, or -1 for none. It is
        // separate from whether a first column exists: type 1 has the column but no header.
        i16 header;
        bool sample;
    } cases[] = {
        {0, 0xF3, 5, true},   {1, 0x73, -1, true}, {2, 0x73, -1, true}, {3, 0xF3, 10, true},
        {4, 0xF3, 9, true},   {5, 0xF3, -1, true}, {7, 0xF3, -1, true}, {9, 0xF3, 8, true},
        {10, 0x73, -1, true}, {13, 0xF3, -1, true}, {14, 0x73, -1, false}, {200, 0x73, -1, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(get_team_statistics_columns(c.type), c.mask) << c.type;
        // Starts at a number no case expects, so the function has to write -1 itself, also for
        // types 14 and 200, where it returns null.
        i16 header = 99;
        EXPECT_EQ(get_team_first_column(c.type, &header) != nullptr, c.sample) << c.type;
        EXPECT_EQ(header, c.header) << c.type;
    }
}

TEST(StatisticsTableColumns, ClockFormatFromDataIsNeverAFormatString)
{
    struct {
        const char *format;
        // There are 30 ticks to a second. 30 * 125 is 125 seconds, shown as 2:05; in the next case
        // the 29 odd ticks do not make another second.
        i32 ticks;
        // The first two number fields take minutes and seconds; a third stays as written, as do
        // %s, %n and %x. A negative time counts as 0.
        const char *text;
    } cases[] = {
        {"%d:%02d", 30 * 125, "2:05"},
        {"%02d min %d s", 30 * 61 + 29, "01 min 1 s"},
        {"%s%n%x %d", 30 * 60, "%s%n%x 1"},
        {"%d %d %d", 0, "0 0 %d"},
        {"100%%", 0, "100%"},
        {"%d", -5, "0"},
    };
    for (const auto &c : cases) {
        char text[32];
        format_statistics_clock(c.format, c.ticks, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.format;
    }
    char small[4];
    // 6000 seconds are 100 minutes, so the full text would be "100:00". Four bytes keep three
    // characters and the terminator.
    format_statistics_clock("%d:%02d", 30 * 6000, small, sizeof(small));
    EXPECT_STREQ(small, "100");
}

TEST_F(StatisticsTables, TeamOfOneGivesOneLineAndLargerTeamsLeadWithATeamLine)
{
    build(0, {1, 3});
    EXPECT_EQ(count_team_players(0), 1);
    EXPECT_EQ(count_team_players(1), 3);
    team_statistics_row rows[32];
    ASSERT_EQ(build_team_statistics_rows(rows, 32), 5);
    // Each entry is player, team and kind. A team line has no player, hence -1, and stands before
    // its members; the team of one has just its player's line.
    i16 expected[5][3] = {{0, 0, TEAM_ROW_PLAYER}, {-1, 1, TEAM_ROW_TEAM}, {1, 1, TEAM_ROW_PLAYER},
                          {2, 1, TEAM_ROW_PLAYER}, {3, 1, TEAM_ROW_PLAYER}};
    for (i32 r = 0; r < 5; r++) {
        EXPECT_EQ(rows[r].player, expected[r][0]) << r;
        EXPECT_EQ(rows[r].team, expected[r][1]) << r;
        EXPECT_EQ(rows[r].kind, expected[r][2]) << r;
    }
    // With room for 2 of the 5 rows the function stops at the limit and returns what it wrote.
    EXPECT_EQ(build_team_statistics_rows(rows, 2), 2);

    // Through the table control: the team table and the player table.
    window = new_dialog('stat', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    // The table opens with the players, one row for each of the four. Kind 1 switches to the
    // teams, which adds the line of the larger team, and kind 0 switches back.
    EXPECT_EQ(get_list_item_row_count(window, 2), 4);
    set_statistics_table_kind(window, 2, 1);
    EXPECT_EQ(get_list_item_row_count(window, 2), 5);
    set_statistics_table_kind(window, 2, 0);
    EXPECT_EQ(get_list_item_row_count(window, 2), 4);

    // Names: the team's from its captain, the player's own.
    EXPECT_EQ(team_cell(rows[1], TEAM_COLUMN_NAME), "team 1");
    EXPECT_EQ(team_cell(rows[2], TEAM_COLUMN_NAME), "player 1");
}

// The results shown back in a network game's gathering come after the map,
// and its players, were disposed: the tables still list the game's players
// under their names.
TEST_F(StatisticsTables, TablesAfterTheMapWasDisposedListTheGamesPlayers)
{
    build(0, {1, 3});
    // The statistics are closed while the players still exist. The players go next, and only then
    // is the dialog opened.
    stop_statistics();
    dispose_players();
    // Makes sure the rows below cannot come from live player data.
    ASSERT_EQ(get_player_count(), 0);
    window = new_dialog('stat', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(get_list_item_row_count(window, 2), 4) << "a row for each player";
    set_statistics_table_kind(window, 2, 1);
    EXPECT_EQ(get_list_item_row_count(window, 2), 5) << "and the team's line";
    team_statistics_row rows[32];
    ASSERT_EQ(build_team_statistics_rows(rows, 32), 5);
    EXPECT_EQ(team_cell(rows[2], TEAM_COLUMN_NAME), "player 1");
}

TEST_F(StatisticsTables, TeamValuesAndTheDamageColumnNeedDamageDealt)
{
    build(0, {1, 3});
    const team_statistics *teams = get_team_statistics();
    ASSERT_NE(teams, nullptr);
    // The rows hold only indices and a kind, no figures, so they stay valid for the second
    // snapshot further down.
    team_statistics_row team_line = {-1, 1, TEAM_ROW_TEAM}, loner = {0, 0, TEAM_ROW_PLAYER};
    // Soldiers of 10 points and 100 vitality: 50 damage weighs 1280.
    EXPECT_EQ(total_player_damage(), 2560);
    EXPECT_EQ(total_team_damage(), 2560);
    // The loner killed one of the team's nine soldiers.
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_UNITS_ALIVE), "8");
    // The single loss on the team's side and the single kill on the loner's are the same event,
    // seen from both rows.
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_UNITS_LOST), "1");
    EXPECT_EQ(team_cell(loner, TEAM_COLUMN_UNITS_LOST), "0");
    EXPECT_EQ(team_cell(loner, TEAM_COLUMN_KILLS), "1");
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_DAMAGE), "12");
    EXPECT_EQ(team_cell(loner, TEAM_COLUMN_DAMAGE), "12");
    // The first column of type 0 is on team lines only.
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_FIRST), "12");
    // The loner's row stands for a whole team but is of the player kind, so the first column stays
    // empty for it.
    EXPECT_EQ(team_cell(loner, TEAM_COLUMN_FIRST), "<none>");
    // Columns outside the type's mask show nothing.
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_TIME), "<none>");
    end_statistics_snapshot();
    // Reset at once, so that TearDown does not end the same snapshot twice if the next build
    // fails.
    built = false;

    build(0, {1, 3}, false);
    EXPECT_EQ(total_player_damage(), 0);
    // Without any damage dealt the column shows nothing rather than a zero, while the other
    // columns still work: all nine soldiers are alive.
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_DAMAGE), "<none>");
    EXPECT_EQ(team_cell(loner, TEAM_COLUMN_DAMAGE), "<none>");
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_UNITS_ALIVE), "9");
}

TEST_F(StatisticsTables, FirstColumnValueByGameType)
{
    struct {
        u16 type;
        const char *team_value;
    } cases[] = {
        {1, "<none>"},      // no score: empty
        {3, "1 3      "},   // groups 0 and 2 held
        {9, "0:00"},
        {10, "<none>"},
        {13, "<none>"},
        {20, "<none>"},
    };
    for (const auto &c : cases) {
        build(c.type, {2, 2});
        team_data *team = get_team_data(0);
        ASSERT_NE(team, nullptr);
        // 0x5 has bits 0 and 2 set. Groups are shown counting from 1, so the text reads 1 and 3,
        // with a space in the place of group 2. Only the type 3 case expects these digits.
        team->slot_mask = 0x5;
        EXPECT_EQ(team_cell({-1, 0, TEAM_ROW_TEAM}, TEAM_COLUMN_FIRST), c.team_value) << c.type;
        end_statistics_snapshot();
        built = false;
    }
    // A scoring team: types 1 and 10 show it.
    build(10, {2, 2});
    add_team_score(0, 7);
    // Brings the standings up to date with the added score before the cell is read.
    force_standings_update();
    EXPECT_EQ(team_cell({-1, 0, TEAM_ROW_TEAM}, TEAM_COLUMN_FIRST), "7");
    // The same snapshot is read again under another type: type 10 shows the score as a number,
    // type 1 only the word that the team has scored.
    game.network_game_type = 1;
    EXPECT_EQ(team_cell({-1, 0, TEAM_ROW_TEAM}, TEAM_COLUMN_FIRST), "Scored");
}

TEST_F(StatisticsTables, PlayerCellsClampCountersAndNames)
{
    build(0, {1, 1});
    player_data *player = get_player_data(1);
    ASSERT_NE(player, nullptr);
    // Fills the whole field and leaves no terminator, so reading the name must stop at the field's
    // own end.
    std::memset(player->appearance.player_name, 'n', sizeof(player->appearance.player_name));
    // 70000 and 0xFFFFFFFF lie above what a counter shows and both come out as 65535. The damage
    // is in 256ths: -384 / 256 is -1.50.
    player_statistics entry = {1, 0, 70000, 12, 4, 1234, 65535, -384, 0xFFFFFFFFu};
    const char *expected[PLAYER_TABLE_COLUMNS] = {"-1.50", nullptr, "65535", "65535", "65535", "4", "12", "12"};
    char text[64];
    for (i16 c = 0; c < PLAYER_TABLE_COLUMNS; c++) {
        ASSERT_TRUE(format_player_statistics_cell(&entry, c, text, sizeof(text))) << c;
        // Column 1 has no expected text in the table; it is the name and is checked after the
        // loop.
        if (expected[c]) EXPECT_STREQ(text, expected[c]) << c;
    }
    ASSERT_TRUE(format_player_statistics_cell(&entry, 1, text, sizeof(text)));
    // The unterminated name of letters n comes back as 31 characters.
    EXPECT_EQ(std::string(text), std::string(31, 'n'));
    // 16 is no valid player index, so there is no name to look up and the call has to report
    // failure.
    entry.player_index = 16;
    EXPECT_FALSE(format_player_statistics_cell(&entry, 1, text, sizeof(text)));
}

// Both tables with the widest values a game gives (a five-digit damage, the
// largest counters), as their header and rows draw them: every header and
// every value is drawn whole (the text drawer shortens nothing), and nothing
// drawn in one column reaches into the gap before the next: each gap shows
// only what lies under the text. Under the team table, a game of type 3 has
// the widest first column.
TEST_F(StatisticsTables, HeadersAndFiveDigitValuesFitTheirColumnsWithoutOverlap)
{
    const i16 font = get_interface_font(0);
    const font_definition *definition = get_font(font);
    ASSERT_NE(definition, nullptr);
    ASSERT_GT(get_text_width(font, -1, "Damage"), 0) << "the fixture has no table font";
    // GAP is the strip at the right end of each column that must stay free of text.
    constexpr i16 WIDTH = 900, ROW = 20, GAP = 5;
    // Each pair is the table and the game type: the player table once, the team table with types 0
    // and 3.
    for (const auto [kind, type] : {std::pair<i16, u16>{0, 0}, std::pair<i16, u16>{1, 0}, std::pair<i16, u16>{1, 3}}) {
        SCOPED_TRACE(testing::Message() << "table " << kind << ", game type " << type);
        build(type, {1, 2});
        // The snapshot's own tables are overwritten through the casts, because the dialog and the
        // drawing code read the figures from there.
        player_statistics *players = const_cast<player_statistics *>(get_player_statistics());
        team_statistics *teams = const_cast<team_statistics *>(get_team_statistics());
        ASSERT_TRUE(players && teams);
        players[0].net_damage = 13645 * 256 + 128;  // "13645.50"
        // Chosen for its length: in the team table a net damage of 1364500 is expected to appear
        // as "13645".
        players[0].value_alive = 1364500;
        players[0].value_lost = 99999;
        players[0].units_lost = players[0].kills = players[0].score = 65535;
        // Larger than a counter shows, so the cell is clamped to the five digits of 65535.
        players[0].units_alive = 99999;
        teams[0].net_damage = teams[1].net_damage = 1364500;
        teams[0].units_alive = teams[0].kills = teams[0].units_lost = 99999;
        teams[1].units_alive = teams[1].kills = teams[1].units_lost = 99999;
        window = new_dialog('stat', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        set_statistics_table_kind(window, 2, kind);

        statistics_column columns[16];
        const i16 count = get_statistics_table_layout(kind, columns, 16);
        ASSERT_GE(count, 5);
        std::vector<std::pair<i16, std::string>> texts;  // every text the table draws, by column, headers first
        for (i16 c = 0; c < count; c++) {
            // The columns must touch: each begins where the one before ends, so the gap is part of
            // a column's width and not extra room between two.
            if (c > 0) EXPECT_EQ(columns[c].left, columns[c - 1].left + columns[c - 1].width) << "column " << c;
            if (columns[c].header) texts.push_back({c, columns[c].header});
        }
        std::vector<std::vector<u8>> rows;  // the bytes of each row as the list keeps it
        if (kind == 0) {
            // Three players, from the teams of one and two.
            for (i16 p = 0; p < 3; p++) {
                char text[64];
                for (i16 c = 0; c < PLAYER_TABLE_COLUMNS; c++)
                    if (format_player_statistics_cell(&players[p], c, text, sizeof(text))) texts.push_back({c, text});
                const u8 *bytes = reinterpret_cast<const u8 *>(&players[p]);
                rows.emplace_back(bytes, bytes + sizeof(player_statistics));
            }
        } else {
            team_statistics_row built_rows[8];
            const i16 n = build_team_statistics_rows(built_rows, 8);
            for (i16 r = 0; r < n; r++) {
                char text[64];
                // Bits and columns run apart because hidden bits take no column. With mask 0xF3,
                // bits 0 and 1 are columns 0 and 1, and bit 4 is already column 2.
                i16 c = 0;  // the shown columns in order
                for (i16 b = 0; b < 8; b++) {
                    if (!(get_team_statistics_columns(type) & (1u << b))) continue;
                    if (format_team_statistics_cell(&built_rows[r], u16(1u << b), text, sizeof(text)))
                        texts.push_back({c, text});
                    // Counts a shown column even when this row has no text for it, since the
                    // column keeps its place.
                    c++;
                }
                const u8 *bytes = reinterpret_cast<const u8 *>(&built_rows[r]);
                rows.emplace_back(bytes, bytes + sizeof(team_statistics_row));
            }
        }
        const std::string widest = kind == 0 ? "13645.50" : "13645";
        // Guards the test itself: if the widest figure were not among the texts, the checks for
        // room would prove little.
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const auto &t) { return t.second == widest; }));
        // Whole: the drawer's own shortening leaves each text as it is in its column's cell.
        for (const auto &[c, text] : texts) {
            ASSERT_LT(c, count);
            char shortened[128];
            // The room is the column's width without the gap and the font's inset. A text that
            // comes back unchanged was not shortened.
            shorten_text_to_fit(font, text.c_str(), -1, columns[c].width - GAP - definition->inset, shortened,
                sizeof(shortened));
            EXPECT_EQ(std::string(shortened), text) << "column " << c;
        }

        // Drawn: the header on black, each row on its colour; nothing in the gaps but what lies under it.
        bitmap *map = new_bitmap(WIDTH, ROW, WIDTH * 2, PIXEL_FORMAT_1555, 0);
        ASSERT_NE(map, nullptr);
        const rectangle all = {0, 0, ROW, WIDTH};
        const rgb_color black = {0, 0, 0, 0};
        auto pixel = [&](i32 x, i32 y) {
            u16 value;
            std::memcpy(&value, get_bitmap_row_address(map, x, y), 2);
            return u16(value & 0x7FFF);
        };
        // Compares each gap with the plain field. The origin shifts the columns to where the
        // drawing code places them. An assertion that fails in here leaves only the lambda, not
        // the test.
        auto check_gaps = [&](const char *what, i32 origin) {
            // Taken from the far right at half height, a spot beyond the text, so it gives the
            // colour lying under the row.
            const u16 under = pixel(WIDTH - 1, ROW / 2);
            bool text_seen = false;
            for (i16 c = 0; c < count; c++) {
                const i32 cell_left = origin + columns[c].left, gap_left = cell_left + columns[c].width - GAP;
                for (i32 y = 0; y < ROW; y++) {
                    // Looks for any differing pixel left of the gap. Without this, a function that
                    // draws nothing would pass the check for clean gaps.
                    for (i32 x = cell_left; x < gap_left; x++) text_seen |= pixel(x, y) != under;
                    for (i32 x = gap_left; x < gap_left + GAP; x++)
                        ASSERT_EQ(pixel(x, y), under) << what << ": column " << c << " reaches into its gap at " << x << ", " << y;
                }
            }
            EXPECT_TRUE(text_seen) << what << ": nothing drawn";
        };
        fill_bitmap_rectangle(map, &black, &all, &all, 0, nullptr);
        (kind == 0 ? draw_player_statistics_header : draw_team_statistics_header)(map, &all);
        // The header is drawn 2 pixels to the right of its columns, while the rows start at 0.
        check_gaps("the header", 2);
        for (std::size_t r = 0; r < rows.size(); r++) {
            // Painted black again, so that no text of the header or of an earlier row is left in
            // the gaps.
            fill_bitmap_rectangle(map, &black, &all, &all, 0, nullptr);
            (kind == 0 ? draw_player_statistics_row : draw_team_statistics_row)(map, &all, &all, rows[r].data(),
                u16(rows[r].size()), 0, 0);
            check_gaps(("row " + std::to_string(r)).c_str(), 0);
        }
        dispose_pointer(map);
        delete_dialog(window);
        // Cleared together with the flag below, because the next pass opens its own dialog and
        // snapshot and TearDown must not release these again.
        window = nullptr;
        end_statistics_snapshot();
        built = false;
    }
}

TEST_F(StatisticsTables, RowsOfNobodyDrawGrey)
{
    build(0, {1, 3});
    // Half of full strength in each channel; half_of then halves it once more over black.
    rgb_color grey = {0x8000, 0x8000, 0x8000, 0};
    const player_data *loner = get_player_data(0);
    const player_data *member = get_player_data(2);
    // The captain is asked for and not assumed to be the team's first player, since the team line
    // takes its colour from the captain.
    const player_data *captain = get_player_data(get_team_captain(1));
    ASSERT_TRUE(loner && member && captain);
    // The appearance keeps a colour as separate words; this puts the first three into the struct
    // that half_of expects.
    auto colour = [](const u16 *words) { return rgb_color{words[0], words[1], words[2], 0}; };

    struct {
        // A player alone in the team shows the primary colour, a member of a larger team the
        // secondary one, and a team line the captain's primary. Players 16 and -7 and teams 16 and
        // -1 are out of range, and team 5 has no captain, so these fall back to grey.
        team_statistics_row row;
        u16 expected;
    } cases[] = {
        {{0, 0, TEAM_ROW_PLAYER}, half_of(colour(loner->appearance.primary_colour))},
        {{2, 1, TEAM_ROW_PLAYER}, half_of(colour(member->appearance.secondary_colour))},
        {{-1, 1, TEAM_ROW_TEAM}, half_of(colour(captain->appearance.primary_colour))},
        {{16, 1, TEAM_ROW_PLAYER}, half_of(grey)},
        {{-7, 1, TEAM_ROW_PLAYER}, half_of(grey)},
        {{-1, 16, TEAM_ROW_TEAM}, half_of(grey)},
        {{-1, -1, TEAM_ROW_TEAM}, half_of(grey)},
        {{-1, 5, TEAM_ROW_TEAM}, half_of(grey)},  // a team without a captain
    };
    for (const auto &c : cases)
        EXPECT_EQ(drawn_row_pixel(draw_team_statistics_row, &c.row, sizeof(c.row)), c.expected)
            << c.row.player << " " << c.row.team;

    player_statistics entry = {0, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(drawn_row_pixel(draw_player_statistics_row, &entry, sizeof(entry)),
              half_of(colour(loner->appearance.primary_colour)));
    // 16 is one past the last valid index and -1 stands for no player. Neither may be used to look
    // up a colour.
    entry.player_index = 16;
    EXPECT_EQ(drawn_row_pixel(draw_player_statistics_row, &entry, sizeof(entry)), half_of(grey));
    entry.player_index = -1;
    EXPECT_EQ(drawn_row_pixel(draw_player_statistics_row, &entry, sizeof(entry)), half_of(grey));
}

// A row's figures read on its field whatever colour its player chose and
// whatever the list shows behind the row: the table stands over a dialog's
// art, and a light colour at half strength over it left white figures on
// mid grey.
TEST_F(StatisticsTables, FiguresReadOnEveryPlayersColour)
{
    build(0, {1, 2});
    player_data *player = const_cast<player_data *>(get_player_data(0));
    ASSERT_NE(player, nullptr);
    player_statistics entry = {0, 0, 1, 2, 3, 4, 5, 6, 7};
    entry.player_index = 0;
    // Gives the row some digits, so that there are enough letter pixels to judge.
    entry.units_alive = 199;
    entry.kills = 17;
    const team_statistics_row team_line = {0, 0, TEAM_ROW_PLAYER};
    // Runs from white over light, middle and dark tones to black, so both light and dark letters
    // are called for. With three grounds and two tables that makes 48 combinations.
    const rgb_color colours[] = {
        {0xFFFF, 0xFFFF, 0xFFFF, 0}, {0xE000, 0xE000, 0xD800, 0}, {0xFFFF, 0xE000, 0x2000, 0},
        {0x8000, 0x8000, 0x8000, 0}, {0x6000, 0xC000, 0x6000, 0}, {0x8000, 0x1000, 0x1000, 0},
        {0x1000, 0x2000, 0x5000, 0}, {0, 0, 0, 0},
    };
    const rgb_color grounds[] = {{0, 0, 0, 0}, {0x2000, 0x1000, 0x0800, 0}, {0xC000, 0xC000, 0xC000, 0}};
    constexpr i32 WIDTH = 400, ROW = 21;
    auto at = [](bitmap *map, i32 x, i32 y) {
        u16 pixel;
        std::memcpy(&pixel, get_bitmap_row_address(map, x, y), 2);
        // Spreads a five-bit channel over the 16-bit range: 31 becomes 65535 and 16 becomes 33824.
        const auto channel = [pixel](i32 shift) { return u16(((pixel >> shift) & 31) * 65535 / 31); };
        return rgb_color{channel(10), channel(5), channel(0), 0};
    };
    for (bool team_table : {false, true})
        for (const rgb_color &colour : colours)
            for (const rgb_color &ground : grounds) {
                SCOPED_TRACE(::testing::Message() << (team_table ? "team" : "player") << " table, colour " << colour.red
                                                  << "," << colour.green << "," << colour.blue << " over "
                                                  << ground.red << "," << ground.green << "," << ground.blue);
                // Changes the colour in the player's data, which is where the row drawing looks it
                // up.
                std::memcpy(player->appearance.primary_colour, &colour, sizeof(player->appearance.primary_colour));
                bitmap *frames[2];
                // The same row is drawn twice, with its text and without. A pixel that differs
                // between the two belongs to a letter, and the second frame tells what lies under
                // it.
                for (i32 f = 0; f < 2; f++) {
                    frames[f] = new_bitmap(WIDTH, ROW, WIDTH * 2, PIXEL_FORMAT_1555, 0);
                    ASSERT_NE(frames[f], nullptr);
                    const rectangle all = {0, 0, ROW, WIDTH};
                    fill_bitmap_rectangle(frames[f], &ground, &all, &all, 0, nullptr);
                    draw_text_skipped = f == 1;
                    if (team_table) draw_team_statistics_row(frames[f], &all, &all, &team_line, sizeof(team_line), 0, 0);
                    else draw_player_statistics_row(frames[f], &all, &all, &entry, sizeof(entry), 0, 0);
                    // The switch is global, so it is turned back right after the call; otherwise
                    // later drawing would lose its text too.
                    draw_text_skipped = false;
                }
                // The ink: a text's shadow is black, so letters with any pixel
                // lighter than their field are light ones, whose ink is their
                // lightest pixel; else the ink is their darkest.
                const rgb_color black = {0, 0, 0, 0};
                // Contrast against black grows with brightness, so it serves as the measure of
                // lightness.
                auto lightness = [&black](const rgb_color &c) { return color_contrast(&c, &black); };
                rgb_color field = {}, lightest = {}, darkest = {};
                i32 letters = 0;
                for (i32 y = 0; y < ROW; y++)
                    for (i32 x = 0; x < WIDTH; x++) {
                        const rgb_color with = at(frames[0], x, y), without = at(frames[1], x, y);
                        if (with.red == without.red && with.green == without.green && with.blue == without.blue)
                            continue;
                        // The first letter pixel sets both extremes, as the zeroed starting values
                        // are black and would spoil the darkest.
                        if (letters++ == 0) lightest = darkest = with;
                        field = without;
                        if (lightness(with) > lightness(lightest)) lightest = with;
                        if (lightness(with) < lightness(darkest)) darkest = with;
                    }
                // Also makes sure that the field and the extremes were set by real pixels before
                // they are compared.
                ASSERT_GT(letters, 20) << "no figures drawn";
                // White letters with a black shadow have a pixel lighter than the field, so the
                // lightest is the ink. Black letters on a light field have none, so the darkest is
                // taken.
                const rgb_color ink = lightness(lightest) > lightness(field) ? lightest : darkest;
                EXPECT_GE(color_contrast(&ink, &field), 4.5);
                // Both frames are made anew for each combination, so they are released before the
                // next one.
                dispose_pointer(frames[0]);
                dispose_pointer(frames[1]);
            }
}

}  // namespace
