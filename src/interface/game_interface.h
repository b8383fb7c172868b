// The in-game interface bars, game menu and hints.
#pragma once

#include "foundation/basic_types.h"

void close_hints_window();
void close_statistics_dialog();
void open_statistics_dialog();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_game_interface_for_new_map(bool has_local_player);
void draw_game_interface();
bool open_game_menu();
void toggle_interface_panel(i16 panel);
void step_interface_panels();
void open_hints_dialog();
void run_paged_modal_screen();

// The main bars and the selection-group bar; both shown at start. Least
// behaviour until the bars are drawn: the flags are kept.
bool get_interface_panels_shown();
void show_interface_panels(bool shown);
bool get_group_bar_shown();
void show_group_bar(bool shown);
