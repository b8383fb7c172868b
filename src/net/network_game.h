// The game networking layer: hosting, joining and the exchange of commands
// between the machines of a network game (game kind 1).
//
// Until sockets exist this machine hosts alone through a loopback: each frame
// its own orders are stamped with the network clock (the real-time counter
// since the game began) and delivered back to it, after the orders that tests
// relay for other players once the clock has reached their stamps.
#pragma once

#include "foundation/basic_types.h"

// Per-frame service: exchanges commands, passes them to `receive_command` and
// `record_command` and raises game_data's command time.
void update_network_game();
// Whether this machine hosts the network game (0 without one).
bool is_network_host();
// Starts the network game once its map has loaded.
bool start_network_game();
// String of the networking string list; 34 is shown to a team captain at game time 1.
const char *get_networking_string(i16 index);

// Loopback: queues bytes received from another machine, as they are (any
// stamp, any player, even a malformed size). `update_network_game` delivers
// them in stamp order once the network clock has reached their stamp.
// Refused (0) when the relay queue has no room for them.
bool relay_network_command(const void *bytes, u32 size);

// The option flags of the network settings (0x80: show the elimination message).
u32 get_network_option_flags();
