// The multiplayer front end and the network game's setup step.
#pragma once

#include "foundation/basic_types.h"

struct game_setup;
struct dialog;

i16 run_multiplayer_front_end(game_setup *setup, const game_setup *previous);
bool setup_network_game(game_setup *setup, u16 previous_state, bool report_failure);
bool check_networking_available(char *message, i32 size);
void open_network_player_list_panel();
bool network_main_menu_rebuild_requested();
void report_network_game_failed();

// Back into the gathering after a game; true when a new game was set up there.
bool return_to_network_gathering(game_setup *setup, bool still_open);
// Back to the game finder after a game; true when a new game was set up there.
bool return_to_game_finder(game_setup *setup);

// The front end's shared state.
constexpr i32 LOBBY_DIALOG_SLOTS = 11;
i16 get_front_end_mode();
void set_front_end_mode(i16 mode);
u32 get_front_end_flags();
void set_front_end_flags(u32 flags);
dialog *get_lobby_dialog(i32 slot);
void set_lobby_dialog(i32 slot, dialog *owner);

// Screen requests: the last request before the next pass wins.
void request_screen(i16 screen, u32 flags);
// Performs requests until none is pending.
void run_multiplayer_screens();
// One pass of the front end.
void idle_lobby();
