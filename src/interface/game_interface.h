// The in-game interface bars, game menu and hints.
#pragma once

#include "foundation/basic_types.h"

void close_hints_window();
void close_statistics_dialog();
void open_statistics_dialog();

// Hooks called by the shell and the module lifecycle.
void initialize_game_interface_for_new_map(bool has_local_player);
void draw_game_interface();
bool open_game_menu();
// Panel 0 toggles the top-bar group, panel 1 the command bar.
void toggle_interface_panel(i16 panel);
// Both bars, group bar hidden, both hidden, both again.
void step_interface_panels();
void open_hints_dialog();
void run_paged_modal_screen();

// The top-bar group, the selection-group bar and the command bar; all shown at start.
bool get_interface_panels_shown();
void show_interface_panels(bool shown);
bool get_group_bar_shown();
void show_group_bar(bool shown);
bool get_command_bar_shown();
void show_command_bar(bool shown);

// Where the bars at the top of the screen end; the overhead map hangs from it.
i32 get_top_bars_bottom();

// The game menu's choice: 1..6 its items, 0 cancelled or refused. Refused,
// and closed while open, when the shell is leaving its game state.
i32 run_game_menu();
bool game_menu_refused();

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
