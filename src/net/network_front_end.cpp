#include "net/network_front_end.h"

#include <cstdio>

// Least behaviour until the module is built.
i16 run_multiplayer_front_end(game_setup *, const game_setup *) { return 1; }
bool setup_network_game(game_setup *, u16, bool) { return false; }
// Without sockets there is no network to play on.
bool check_networking_available(char *message, i32 size)
{
    if (message && size > 0) std::snprintf(message, size_t(size), "%s", "Networking is not available.");
    return false;
}
void open_network_player_list_panel() {}
bool network_main_menu_rebuild_requested() { return false; }
void report_network_game_failed() {}
