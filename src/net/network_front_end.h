// The multiplayer front end and the network game's setup step.
#pragma once

#include "foundation/basic_types.h"

struct game_setup;

i16 run_multiplayer_front_end(game_setup *setup, const game_setup *previous);
bool setup_network_game(game_setup *setup, u16 previous_state, bool report_failure);
bool check_networking_available(char *message, i32 size);
void open_network_player_list_panel();
bool network_main_menu_rebuild_requested();
void report_network_game_failed();
