// Starting and joining network games, and the game set-up screens.
#pragma once

struct network_game_record;

// Modal choosers on the host's editable record.
void choose_map(network_game_record *record);
void choose_game_type(network_game_record *record);
