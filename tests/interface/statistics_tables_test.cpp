#include "interface/statistics_tables.h"

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/statistics_controls.h"
#include "foundation/system.h"
#include "render/collections.h"
#include "support/dialog_fixture.h"
#include "support/statistics_snapshot.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

const char *PLAYER_HEADERS = "Name\r\nDamage\r\nAlive\r\nValue\r\nLost value\r\nLost\r\nKills\r\nScore";
const char *TEAM_HEADERS = "Name\r\nTime\r\nTime 2\r\nAlive\r\nKills\r\nDamage %\r\nLost\r\n%d:%02d\r\nClock\r\n"
                           "Hills\r\nGroups\r\nScored";

class StatisticsTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_kit_text_tag('stli', "player columns", PLAYER_HEADERS, 'in01'),
            make_kit_text_tag('stli', "team columns", TEAM_HEADERS, 'in02'),
            make_kit_text_tag('stli', "graph names", "Flags\r\nDamage\r\nKills\r\nUnits\r\nNet damage", 'ingn'),
            make_dialog_tag('stat', "rectangle top 0 left 0 bottom 400 right 600\n"
                                    "item 'cstt' id 2 top 20 left 0 bottom 400 right 600\n"
                                    "item 'ched' id 3 top 0 left 0 bottom 20 right 600\n")});
        ASSERT_TRUE(fixture->mounted);
    }
    void TearDown() override
    {
        if (window) delete_dialog(window);
        if (built) end_statistics_snapshot();
        if (target) dispose_pointer(target);
        fixture.reset();
    }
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
        if (!target) target = new_bitmap(200, 20, 400, PIXEL_FORMAT_1555, 0);
        rgb_color black = {0, 0, 0, 0};
        rectangle all = {0, 0, 20, 200};
        fill_bitmap_rectangle(target, &black, &all, &all, 0, nullptr);
        rectangle row = {0, 0, 20, 200};
        draw(target, &row, &all, data, size, 0, 0);
        u16 value;
        std::memcpy(&value, get_bitmap_row_address(target, 199, 2), 2);
        return u16(value & 0x7FFF);
    }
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
    bool built = false;
    dialog *window = nullptr;
    bitmap *target = nullptr;
};

TEST(StatisticsTableColumns, MaskAndFirstColumnByGameType)
{
    // The time columns (0x4, 0x8) are never shown: nothing keeps those times.
    struct {
        u16 type, mask;
        i16 header;
        bool sample;
    } cases[] = {
        {0, 0xF3, 5, true},   {1, 0x73, -1, true}, {2, 0x73, -1, true}, {3, 0xF3, 10, true},
        {4, 0xF3, 9, true},   {5, 0xF3, -1, true}, {7, 0xF3, -1, true}, {9, 0xF3, 8, true},
        {10, 0x73, -1, true}, {13, 0xF3, -1, true}, {14, 0x73, -1, false}, {200, 0x73, -1, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(get_team_statistics_columns(c.type), c.mask) << c.type;
        i16 header = 99;
        EXPECT_EQ(get_team_first_column(c.type, &header) != nullptr, c.sample) << c.type;
        EXPECT_EQ(header, c.header) << c.type;
    }
}

TEST(StatisticsTableColumns, ClockFormatFromDataIsNeverAFormatString)
{
    struct {
        const char *format;
        i32 ticks;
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
    i16 expected[5][3] = {{0, 0, TEAM_ROW_PLAYER}, {-1, 1, TEAM_ROW_TEAM}, {1, 1, TEAM_ROW_PLAYER},
                          {2, 1, TEAM_ROW_PLAYER}, {3, 1, TEAM_ROW_PLAYER}};
    for (i32 r = 0; r < 5; r++) {
        EXPECT_EQ(rows[r].player, expected[r][0]) << r;
        EXPECT_EQ(rows[r].team, expected[r][1]) << r;
        EXPECT_EQ(rows[r].kind, expected[r][2]) << r;
    }
    EXPECT_EQ(build_team_statistics_rows(rows, 2), 2);

    // Through the table control: the team table and the player table.
    window = new_dialog('stat', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(get_list_item_row_count(window, 2), 4);
    set_statistics_table_kind(window, 2, 1);
    EXPECT_EQ(get_list_item_row_count(window, 2), 5);
    set_statistics_table_kind(window, 2, 0);
    EXPECT_EQ(get_list_item_row_count(window, 2), 4);

    // Names: the team's from its captain, the player's own.
    EXPECT_EQ(team_cell(rows[1], TEAM_COLUMN_NAME), "team 1");
    EXPECT_EQ(team_cell(rows[2], TEAM_COLUMN_NAME), "player 1");
}

TEST_F(StatisticsTables, TeamValuesAndTheDamageColumnNeedDamageDealt)
{
    build(0, {1, 3});
    const team_statistics *teams = get_team_statistics();
    ASSERT_NE(teams, nullptr);
    team_statistics_row team_line = {-1, 1, TEAM_ROW_TEAM}, loner = {0, 0, TEAM_ROW_PLAYER};
    // Soldiers of 10 points and 100 vitality: 50 damage weighs 1280.
    EXPECT_EQ(total_player_damage(), 2560);
    EXPECT_EQ(total_team_damage(), 2560);
    // The loner killed one of the team's nine soldiers.
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_UNITS_ALIVE), "8");
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_UNITS_LOST), "1");
    EXPECT_EQ(team_cell(loner, TEAM_COLUMN_UNITS_LOST), "0");
    EXPECT_EQ(team_cell(loner, TEAM_COLUMN_KILLS), "1");
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_DAMAGE), "12");
    EXPECT_EQ(team_cell(loner, TEAM_COLUMN_DAMAGE), "12");
    // The first column of type 0 is on team lines only.
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_FIRST), "12");
    EXPECT_EQ(team_cell(loner, TEAM_COLUMN_FIRST), "<none>");
    // Columns outside the type's mask show nothing.
    EXPECT_EQ(team_cell(team_line, TEAM_COLUMN_TIME), "<none>");
    end_statistics_snapshot();
    built = false;

    build(0, {1, 3}, false);
    EXPECT_EQ(total_player_damage(), 0);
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
        team->slot_mask = 0x5;
        EXPECT_EQ(team_cell({-1, 0, TEAM_ROW_TEAM}, TEAM_COLUMN_FIRST), c.team_value) << c.type;
        end_statistics_snapshot();
        built = false;
    }
    // A scoring team: types 1 and 10 show it.
    build(10, {2, 2});
    add_team_score(0, 7);
    force_standings_update();
    EXPECT_EQ(team_cell({-1, 0, TEAM_ROW_TEAM}, TEAM_COLUMN_FIRST), "7");
    game.network_game_type = 1;
    EXPECT_EQ(team_cell({-1, 0, TEAM_ROW_TEAM}, TEAM_COLUMN_FIRST), "Scored");
}

TEST_F(StatisticsTables, PlayerCellsClampCountersAndNames)
{
    build(0, {1, 1});
    player_data *player = get_player_data(1);
    ASSERT_NE(player, nullptr);
    std::memset(player->appearance.player_name, 'n', sizeof(player->appearance.player_name));
    player_statistics entry = {1, 0, 70000, 12, 4, 1234, 65535, -384, 0xFFFFFFFFu};
    const char *expected[PLAYER_TABLE_COLUMNS] = {"-1.50", nullptr, "65535", "65535", "65535", "4", "12", "12"};
    char text[64];
    for (i16 c = 0; c < PLAYER_TABLE_COLUMNS; c++) {
        ASSERT_TRUE(format_player_statistics_cell(&entry, c, text, sizeof(text))) << c;
        if (expected[c]) EXPECT_STREQ(text, expected[c]) << c;
    }
    ASSERT_TRUE(format_player_statistics_cell(&entry, 1, text, sizeof(text)));
    EXPECT_EQ(std::string(text), std::string(31, 'n'));
    entry.player_index = 16;
    EXPECT_FALSE(format_player_statistics_cell(&entry, 1, text, sizeof(text)));
}

TEST_F(StatisticsTables, RowsOfNobodyDrawGrey)
{
    build(0, {1, 3});
    rgb_color grey = {0x8000, 0x8000, 0x8000, 0};
    const player_data *loner = get_player_data(0);
    const player_data *member = get_player_data(2);
    const player_data *captain = get_player_data(get_team_captain(1));
    ASSERT_TRUE(loner && member && captain);
    auto colour = [](const u16 *words) { return rgb_color{words[0], words[1], words[2], 0}; };

    struct {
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
    entry.player_index = 16;
    EXPECT_EQ(drawn_row_pixel(draw_player_statistics_row, &entry, sizeof(entry)), half_of(grey));
    entry.player_index = -1;
    EXPECT_EQ(drawn_row_pixel(draw_player_statistics_row, &entry, sizeof(entry)), half_of(grey));
}

}  // namespace
