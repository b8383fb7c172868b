#include "net/network_game_start.h"

// Least behaviour until the set-up screens are built: the record is left as it is.
void choose_map(network_game_record *) {}
void choose_game_type(network_game_record *) {}
