#include "interface/game_interface.h"

#include <algorithm>

#include "core/game_data.h"
#include "core/shell.h"

// Nothing to do until the windows are built.
void close_hints_window() {}
void close_statistics_dialog() {}
void open_statistics_dialog() {}
void run_paged_modal_screen() {}
void open_hints_dialog() {}
void draw_game_interface() {}

namespace {

bool interface_panels_shown = true;
bool group_bar_shown = true;
bool command_bar_shown = true;

// Height of the top bar, and of the group bar that hangs below it.
constexpr i32 TOP_BAR_HEIGHT = 96;
constexpr i32 GROUP_BAR_HEIGHT = 32;

}  // namespace

void initialize_game_interface_for_new_map(bool)
{
    interface_panels_shown = group_bar_shown = command_bar_shown = true;
    toggle_overhead_map(1);
}

bool open_game_menu()
{
    // The menu only runs from a game in progress.
    if (game_menu_refused()) return false;
    run_game_menu();
    return true;
}

void toggle_interface_panel(i16 panel)
{
    if (panel == 0) show_interface_panels(!interface_panels_shown);
    else if (panel == 1) show_command_bar(!command_bar_shown);
}

void step_interface_panels()
{
    if (group_bar_shown && command_bar_shown) {
        show_group_bar(false);
    } else if (command_bar_shown) {
        show_command_bar(false);
    } else {
        show_group_bar(true);
        show_command_bar(true);
    }
}

bool get_interface_panels_shown() { return interface_panels_shown; }
void show_interface_panels(bool shown) { interface_panels_shown = shown; }
bool get_group_bar_shown() { return group_bar_shown; }
void show_group_bar(bool shown) { group_bar_shown = shown; }
bool get_command_bar_shown() { return command_bar_shown; }
void show_command_bar(bool shown) { command_bar_shown = shown; }

i32 get_top_bars_bottom()
{
    // The group bar slides up with the top bar, so the lower of the two
    // follows the top bar's presence.
    const i32 top = interface_panels_shown ? TOP_BAR_HEIGHT : 0;
    const i32 group = group_bar_shown ? top + GROUP_BAR_HEIGHT : 0;
    return std::max(top, group) + 8;
}

bool game_menu_refused()
{
    return shell_state_change_pending() || !game_globals || game_globals->shell_state != shell_state_game;
}

i32 run_game_menu()
{
    if (game_menu_refused()) return 0;
    return 0;
}

tally_icon_row build_tally_icons(i32 count, i32 flag, i32 special_count)
{
    tally_icon_row row{};
    auto add = [&row](i16 sequence, i32 times) {
        for (i32 i = 0; i < times && row.count < MAXIMUM_TALLY_ICONS; i++) row.sequences[row.count++] = sequence;
    };
    if (count < 0) return row;
    add(43, std::clamp(flag, 0, 1));
    add(42, count / 100);
    add(41, count % 100 / 25);
    add(38, count % 25 / 5);
    add(34, count % 5);
    if (special_count >= 1) add(TALLY_SPECIAL_ICON, 1);
    return row;
}

i32 player_chooser_height(i32 row_height, i32 row_count, i32 room)
{
    const i32 row = std::max(1, row_height + 2);
    const i32 wanted = row * std::max(2, row_count + 1);
    return std::max(row, std::min(wanted, room));
}
