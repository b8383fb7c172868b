// The metaserver client: the online game finder.
#pragma once

#include "foundation/basic_types.h"

struct game_setup;

// Reports the result of a game-finder game at the end of the game.
void send_game_result_to_metaserver(u32 game_identifier, const game_setup *setup, i32 flag);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
bool is_metaserver_game();
void idle_metaserver_client();
struct network_game_record;
// Publishes (operation 1: updates) the hosted game's record with a status value.
void publish_metaserver_game(const network_game_record *record, i32 operation, u32 value);
