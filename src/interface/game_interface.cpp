#include "interface/game_interface.h"

// Nothing to do until the module is built.
void close_hints_window() {}
void close_statistics_dialog() {}
void open_statistics_dialog() {}

// Least behaviour until the module is built.
void initialize_game_interface_for_new_map(bool) {}
void draw_game_interface() {}
bool open_game_menu() { return false; }
void toggle_interface_panel(i16) {}
void step_interface_panels() {}
void open_hints_dialog() {}
void run_paged_modal_screen() {}

static bool interface_panels_shown = true;
static bool group_bar_shown = true;

bool get_interface_panels_shown() { return interface_panels_shown; }
void show_interface_panels(bool shown) { interface_panels_shown = shown; }
bool get_group_bar_shown() { return group_bar_shown; }
void show_group_bar(bool shown) { group_bar_shown = shown; }
