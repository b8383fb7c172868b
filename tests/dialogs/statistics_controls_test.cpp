#include "dialogs/statistics_controls.h"

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "foundation/system.h"
#include "dialogs/fonts.h"
#include "interface/interface_definition.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/test_game.h"
#include "support/unit_fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Two loners on teams 0 and 1, each with one unit definition, and a dialog
// of a graph, a table and a header.
class StatisticsControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_interface_fonts();
        std::vector<u8> font;
        std::string problem;
        ASSERT_TRUE(build_small_test_font(&font, &problem)) << problem;
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_kit_tag('font', "interface 10", font, 'k3s1'),
            make_kit_text_tag('stli', "graph names", "Flags\r\nDamage\r\nKills\r\nUnits\r\nNet damage", 'ingn'),
            make_dialog_tag('stat', "rectangle top 0 left 0 bottom 340 right 320\n"
                                    "item 'cgrf' id 1 top 0 left 0 bottom 319 right 301\n"
                                    "item 'cstt' id 2 top 320 left 0 bottom 340 right 100\n"
                                    "item 'ched' id 3 top 320 left 100 bottom 340 right 200\n")});
        ASSERT_TRUE(fixture->mounted);
        initialize_fonts();
        initialize_fonts_for_new_map();
        game.game_state = game_state_pre_game;
        reset_fake_units();
        i16 soldier = add_fake_monster_definition(0, 10, 100);
        for (i16 p = 0; p < 2; p++) unit[p] = add_fake_unit_definition(soldier, p);
        initialize_players();
        network_player_data records[2] = {};
        for (i16 p = 0; p < 2; p++) {
            records[p].player_identifier = u32(0x10000 * (p + 1));
            records[p].captain_identifier = NO_CAPTAIN_IDENTIFIER;
            records[p].requested_team = p;
            std::memcpy(records[p].appearance.primary_colour, team_colour_palette[p * 5], 8);
        }
        ASSERT_TRUE(build_players_and_teams(2, records, 0, 2, 0, 0));
        initialize_statistics();
        initialize_statistics_for_new_game();
        window = new_dialog('stat', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        if (window) delete_dialog(window);
        stop_statistics();
        dispose_players();
        fixture.reset();
    }
    void tick(i32 n)
    {
        for (i32 i = 0; i < n; i++) update_statistics();
    }
    // The dialog drawn afresh, for reading pixels.
    void draw()
    {
        if (!target) target = new_bitmap(320, 340, 640, PIXEL_FORMAT_1555, 0);
        rgb_color grey = {0x8000, 0x8000, 0x8000, 0};
        set_dialog_background_color(window, &grey);
        invalidate_dialog(window);
        draw_dialog(target, window);
    }
    u16 pixel(i16 x, i16 y)
    {
        u16 value;
        std::memcpy(&value, get_bitmap_row_address(target, x, y), 2);
        return u16(value & 0x7FFF);
    }
    static u16 team_pixel(i16 team)
    {
        rgb_color color = {team_colour_palette[team * 5][0], team_colour_palette[team * 5][1],
                           team_colour_palette[team * 5][2], 0};
        return u16(pack_bitmap_color(PIXEL_FORMAT_1555, &color) & 0x7FFF);
    }
    ~StatisticsControls() override
    {
        if (target) dispose_pointer(target);
    }
    std::unique_ptr<dialog_fixture> fixture;
    test_game game{game_kind_network};
    i16 unit[2] = {-1, -1};
    dialog *window = nullptr;
    bitmap *target = nullptr;
};

TEST_F(StatisticsControls, AvailabilityByKindGameKindAndType)
{
    struct {
        u16 game_kind, game_type;
        bool graph[5], table[5];
    } cases[] = {
        {game_kind_network, 0, {false, true, true, false, true}, {true, true, false, false, false}},
        {game_kind_network, 10, {true, true, true, false, true}, {true, true, false, false, false}},
        {game_kind_local, 10, {true, true, true, false, true}, {true, false, false, false, false}},
        {game_kind_film, 3, {false, true, true, false, true}, {true, false, false, false, false}},
    };
    for (const auto &c : cases) {
        game.game_kind = c.game_kind;
        game.network_game_type = c.game_type;
        for (i16 kind = 0; kind < 5; kind++) {
            EXPECT_EQ(is_statistics_graph_kind_available(kind), c.graph[kind]) << c.game_kind << " " << kind;
            EXPECT_EQ(is_statistics_table_kind_available(kind), c.table[kind]) << c.game_kind << " " << kind;
        }
        EXPECT_FALSE(is_statistics_graph_kind_available(-1));
        EXPECT_FALSE(is_statistics_graph_kind_available(5));
    }
    // Setters ignore what is not available and what is not their control.
    game.game_kind = game_kind_local;
    game.network_game_type = 0;
    set_statistics_graph_kind(window, 1, 3);
    EXPECT_EQ(get_statistics_graph_kind(window, 1), 0);
    set_statistics_graph_kind(window, 1, 4);
    EXPECT_EQ(get_statistics_graph_kind(window, 1), 4);
    set_statistics_graph_kind(window, 2, 4);
    EXPECT_EQ(get_statistics_graph_kind(window, 2), NONE);
    set_statistics_table_kind(window, 2, 1);
    EXPECT_EQ(get_statistics_table_kind(window, 2), 0);
    game.game_kind = game_kind_network;
    set_statistics_table_kind(window, 2, 1);
    EXPECT_EQ(get_statistics_table_kind(window, 2), 1);
    EXPECT_EQ(get_statistics_table_kind(window, 1), NONE);
}

TEST_F(StatisticsControls, TableIsAListOfTwentyOneRowsThatTakesNoFocus)
{
    list_box *list = get_list_item_box(window, 2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->default_row_height, STATISTICS_TABLE_ROW_HEIGHT);
    EXPECT_EQ(list->flags & (LIST_TAKES_FOCUS | LIST_BACKDROP), 0);
    EXPECT_EQ(list->horizontal_margin, 2);
    EXPECT_EQ(list->vertical_margin, 2);
    EXPECT_EQ(get_list_item_row_count(window, 2), 2);  // a row for each of the two players
    set_statistics_header(window, 3, 1, false);
    draw();  // the header and table draw over the sanitizers without their screen
}

// Team 0 takes 2 hits from nobody in slot 2 (net damage -2W), team 1 hits it
// once in slot 1 (+W): the zero line sits two thirds up, team 1 rises to the
// top in the first slot and team 0 falls to the bottom in the second.
TEST_F(StatisticsControls, NetDamageGraphDrawsZeroLineAndTeamLines)
{
    record_damage_statistics(unit[1], unit[0], 50, false, false, false, -1);
    tick(301);
    record_damage_statistics(-1, unit[0], 50, false, false, false, -1);
    record_damage_statistics(-1, unit[0], 50, false, false, false, -1);
    tick(150);
    i16 slot = 0, in_slot = 0;
    i32 length = 0;
    get_statistics_graph_samples(&slot, &length, &in_slot);
    ASSERT_EQ(slot, 2);
    ASSERT_EQ(length, 300);
    ASSERT_EQ(in_slot, 150);

    set_statistics_graph_kind(window, 1, 4);
    draw();
    // 301 x 301 graph rows 18..318 over 750 ticks: slots end at x 120 and 240;
    // values -2W..W put zero at row 118.
    EXPECT_EQ(pixel(280, 118), 0);  // the zero line past the team lines
    EXPECT_EQ(pixel(300, 118), 0);
    EXPECT_NE(pixel(280, 100), 0);
    EXPECT_EQ(pixel(120, 18), team_pixel(1));
    EXPECT_EQ(pixel(240, 18), team_pixel(1));
    EXPECT_EQ(pixel(180, 18), team_pixel(1));
    EXPECT_EQ(pixel(60, 118), team_pixel(0));
    EXPECT_EQ(pixel(240, 318), team_pixel(0));
    EXPECT_EQ(pixel(180, 218), team_pixel(0));
    EXPECT_NE(pixel(60, 18), team_pixel(1));

    // Kills and damage never go below zero: no zero line, lines from the bottom.
    set_statistics_graph_kind(window, 1, 1);
    draw();
    EXPECT_EQ(pixel(280, 118), pixel(280, 100));
    EXPECT_EQ(pixel(60, 318), team_pixel(0));
    EXPECT_EQ(pixel(240, 18), team_pixel(1));
}

// The header names a graph over its middle; over a table it shows the
// table's column headers alone (this fixture has none), never the graph's
// name running into them.
TEST_F(StatisticsControls, TheHeaderNamesGraphsButNotTables)
{
    auto marks_in_header = [this](bool graph_view) {
        set_statistics_header(window, 3, 0, graph_view);
        draw();
        const u16 backdrop = pixel(101, 321);
        i32 marks = 0;
        for (i16 y = 320; y < 340; y++)
            for (i16 x = 100; x < 200; x++) marks += pixel(x, y) != backdrop;
        return marks;
    };
    EXPECT_GT(marks_in_header(true), 10) << "the graph's name";
    EXPECT_EQ(marks_in_header(false), 0) << "the table's header shows the graph's name";
}

TEST_F(StatisticsControls, NoRoomOrUnknownKindDrawsOnlyTheBackdrop)
{
    record_damage_statistics(unit[1], unit[0], 50, false, false, false, -1);
    tick(20);
    // Whether anything but the even backdrop shows in the area.
    auto lines_drawn = [](rectangle area, i16 kind) {
        bitmap *map = new_bitmap(100, 60, 200, PIXEL_FORMAT_1555, 0);
        rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
        rectangle all = {0, 0, 60, 100};
        fill_bitmap_rectangle(map, &white, &all, &all, 0, nullptr);
        draw_statistics_graph(map, &area, kind);
        u16 first, value;
        std::memcpy(&first, get_bitmap_row_address(map, area.left, area.top), 2);
        bool drawn = false;
        for (i16 y = area.top; y < area.bottom; y++)
            for (i16 x = area.left; x < area.right; x++) {
                std::memcpy(&value, get_bitmap_row_address(map, x, y), 2);
                drawn = drawn || value != first;
            }
        dispose_pointer(map);
        return drawn;
    };
    EXPECT_TRUE(lines_drawn({0, 0, 40, 100}, 1));
    EXPECT_FALSE(lines_drawn({0, 0, 18, 100}, 1));
    EXPECT_FALSE(lines_drawn({0, 0, 10, 100}, 1));
    EXPECT_FALSE(lines_drawn({0, 0, 40, 100}, -1));
    EXPECT_FALSE(lines_drawn({0, 0, 40, 100}, 5));
}

}  // namespace
