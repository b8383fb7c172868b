#include "net/metaserver.h"

// There is no game finder yet, so no game came from it.
void send_game_result_to_metaserver(u32, const game_setup *, i32) {}

// Least behaviour until the module is built.
bool is_metaserver_game() { return false; }
void idle_metaserver_client() {}
void publish_metaserver_game(const network_game_record *, i32, u32) {}
