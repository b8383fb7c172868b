// What stands behind the simulation's and the network's hooks in the
// headless seat: the simulation's own answers (a program without a
// presentation), the network game's, and the seat's console, which keeps the
// lines the game's message console would show (the announcer's, the
// network's, the players' chat) for the seat to log.
#pragma once

#include "platform/basic_types.h"

namespace net_peer {

// Fills the simulation's and the network's hook tables for a seat without a
// screen, sound or interface.
void register_seat_hooks();

// The seat's console lines in the order they came; a line that took over
// the newest one (a repeated announcement) keeps its index.
i16 seat_console_line_count();
const char *seat_console_line(i16 index);

}  // namespace net_peer
