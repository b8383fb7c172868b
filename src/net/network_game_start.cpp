#include "net/network_game_start.h"

// Least behaviour until the set-up screens are built: the record is left as it is.
void choose_map(network_game_record *) {}
void choose_game_type(network_game_record *) {}

// Declared for the front end with least behaviour until starting and joining are built.
bool start_or_join_network_game(bool) { return false; }
void run_host_game_dialog() {}
