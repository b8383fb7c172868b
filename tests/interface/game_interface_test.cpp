#include "interface/game_interface.h"

#include "core/game_data.h"
#include "core/shell.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<i16> icons(i32 count, i32 flag, i32 special)
{
    const tally_icon_row row = build_tally_icons(count, flag, special);
    return std::vector<i16>(row.sequences, row.sequences + row.count);
}

TEST(GameInterface, TallyIconsCountHundredsTwentyFivesFivesAndOnes)
{
    const i16 S = TALLY_SPECIAL_ICON;
    const struct {
        i32 count, flag, special;
        std::vector<i16> expected;
    } cases[] = {
        {137, 0, 0, {42, 41, 38, 38, 34, 34}},
        {1300, 0, 0, {42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42}},
        {1300, 1, 3, {43, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42}},  // no room for the special item
        {4, 7, 1, {43, 34, 34, 34, 34, S}},                                // the flag counts once
        {0, 0, 0, {}},
        {-5, 1, 1, {}},                                                    // a negative tally shows nothing
    };
    for (const auto &c : cases) EXPECT_EQ(icons(c.count, c.flag, c.special), c.expected) << c.count;
}

TEST(GameInterface, PlayerChooserHeightStaysBetweenOneRowAndTheRoomLeft)
{
    const struct {
        i32 row_height, rows, room, expected;
    } cases[] = {
        {14, 3, 400, 64},   // rows + 1
        {14, 0, 400, 32},   // at least two rows
        {14, 30, 100, 100}, // held to the room left
        {14, 3, -50, 16},   // no room: still one row
        {-9, 3, 400, 4},    // a broken row height: one pixel a row
    };
    for (const auto &c : cases)
        EXPECT_EQ(player_chooser_height(c.row_height, c.rows, c.room), c.expected)
            << c.row_height << " " << c.rows << " " << c.room;
}

TEST(GameInterface, PanelsStepAndTheMapRisesWhenTheyHide)
{
    show_interface_panels(true);
    show_group_bar(true);
    show_command_bar(true);
    const i32 with_bars = get_top_bars_bottom();
    // Both, group bar hidden, both hidden, both.
    const bool expected[][2] = {{false, true}, {false, false}, {true, true}};
    for (const auto &e : expected) {
        step_interface_panels();
        EXPECT_EQ(get_group_bar_shown(), e[0]);
        EXPECT_EQ(get_command_bar_shown(), e[1]);
    }
    toggle_interface_panel(0);
    EXPECT_FALSE(get_interface_panels_shown());
    EXPECT_LT(get_top_bars_bottom(), with_bars);
    show_group_bar(false);
    EXPECT_EQ(get_top_bars_bottom(), 8);
    toggle_interface_panel(0);
    toggle_interface_panel(1);
    EXPECT_TRUE(get_interface_panels_shown());
    EXPECT_FALSE(get_command_bar_shown());
    show_group_bar(true);
    show_command_bar(true);
}

TEST(GameInterface, GameMenuRefusedOutsideTheGameState)
{
    shell_clear_globals();
    test_game game(game_kind_local);
    game.shell_state = shell_state_main_menu;
    EXPECT_TRUE(game_menu_refused());
    EXPECT_EQ(run_game_menu(), 0);
    EXPECT_FALSE(open_game_menu());
    game.shell_state = shell_state_game;
    EXPECT_FALSE(game_menu_refused());
    // A state change on its way (a disconnect, a quit) refuses it again.
    shell_set_next_state(shell_state_main_menu);
    EXPECT_TRUE(game_menu_refused());
    shell_clear_globals();
}

}  // namespace
