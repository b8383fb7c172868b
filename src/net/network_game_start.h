// Starting and joining network games, and the game set-up screens.
#pragma once

struct network_game_record;

// Modal choosers on the host's editable record.
void choose_map(network_game_record *record);
void choose_game_type(network_game_record *record);

// Declared for the front end with least behaviour until starting and joining are built.
// Hosts (front-end flag bit 9) or joins; true when that succeeded.
bool start_or_join_network_game(bool local_network);
void run_host_game_dialog();
