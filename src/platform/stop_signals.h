// Ctrl-C (SIGINT), kill (SIGTERM) and a closed terminal (SIGHUP) ask the game
// to stop: the first one only raises a flag that the main loop reads, so the
// game ends through its own exit path; a second one ends the process at once.
#pragma once

#include "platform/basic_types.h"

// A signal that was ignored when the program started (nohup, a background job)
// stays ignored.
void install_stop_signal_handlers();

// The first stop signal received, 0 while none has come.
i32 stop_signal_received();

// "SIGINT", "SIGTERM", "SIGHUP", else "a signal".
const char *stop_signal_name(i32 signal_number);
