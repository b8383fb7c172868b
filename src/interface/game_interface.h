// The in-game interface bars, game menu and hints.
#pragma once

#include "platform/basic_types.h"

struct dialog;

void close_hints_window();
void close_statistics_dialog();
void open_statistics_dialog();

// Hooks called by the shell and the module lifecycle.
void initialize_game_interface_for_new_map(bool has_local_player);
void draw_game_interface();
// Clicks the right-hand bar's "Pause" (as the player would); true when taken.
bool open_game_menu();
// Clicks the right-hand bar's "Hints".
void open_hints_dialog();
// Panel 0 toggles the top-bar group, panel 1 the command bar.
void toggle_interface_panel(i16 panel);
// Both bars, group bar hidden, both hidden, both again.
void step_interface_panels();
void run_paged_modal_screen();

// The top-bar group, the selection-group bar and the command bar; all shown at start.
bool get_interface_panels_shown();
void show_interface_panels(bool shown);
bool get_group_bar_shown();
void show_group_bar(bool shown);
bool get_command_bar_shown();
void show_command_bar(bool shown);
// The player chooser of network games; hidden at start.
bool get_player_chooser_shown();
void show_player_chooser(bool shown);
// Shown regardless of the argument while a pointer prompt is up.
void set_player_chooser(bool shown);

// Where the bars at the top of the screen end; the overhead map hangs from it.
i32 get_top_bars_bottom();

// The game menu's choice: 1..6 its items, 0 cancelled or refused. Refused,
// and closed while open, when the shell is leaving its game state.
i32 run_game_menu();
bool game_menu_refused();

// The hints window: the map's hint list; pause stops a single-player game while it is open.
void open_hints_window(bool pause);

// The selected unit's tally as a row of 'IGam' icon sequences: the flag,
// hundreds, twenty-fives, fives and ones, at most twelve; a special item
// takes one more slot when room is left.
constexpr i32 MAXIMUM_TALLY_ICONS = 12;
constexpr i16 TALLY_SPECIAL_ICON = -1;
struct tally_icon_row {
    i16 count;
    i16 sequences[MAXIMUM_TALLY_ICONS];  // TALLY_SPECIAL_ICON for the special item
};
tally_icon_row build_tally_icons(i32 count, i32 flag, i32 special_count);

// The player chooser's height for its rows: at least two rows' worth, never
// above the room left, never below one row.
i32 player_chooser_height(i32 row_height, i32 row_count, i32 room);

// The bars by name, for the shell's tests and the benchmark: none before a map.
enum game_interface_bar : i16 {
    bar_left = 0,
    bar_portrait,
    bar_right_picture,
    bar_item,
    bar_right,          // 'riba'
    bar_top,            // 'maba'
    bar_groups,         // 'unsb'
    bar_map_button,     // 'mabu'
    bar_commands,       // 'bobb'
    bar_player_chooser, // 'plig'
    bar_hints,          // 'hidi'
    bar_statistics,     // 'pocr'
    bar_game_menu,      // 'padi', while it runs
    NUMBER_OF_GAME_INTERFACE_BARS
};
dialog *get_game_interface_dialog(game_interface_bar bar);
// Whether a button of 'riba', 'unsb', 'bobb' or 'pocr' is drawn pressed.
bool game_interface_button_pressed(game_interface_bar bar, i16 item);
// The tally icons in use, and icon slot i's dialog.
i16 get_tally_icon_count();
dialog *get_tally_icon_dialog(i16 slot);
// Deletes every bar and window (end of map).
void dispose_game_interface();

// The item procedures, exposed for the dialogs' click tests.
void group_bar_hit(dialog *window, i16 item);
void command_bar_hit(dialog *window, i16 item);
void game_interface_riba_hit(dialog *window, i16 item);
u32 game_interface_riba_filter(dialog *window, i16 item);
void player_chooser_hit(dialog *window, i16 item);
