// What the wire does while it waits (a join, a courteous close, a stream's
// connect): the window's events go on being pumped, and a closed window ends
// the wait. The wire sits below the window, so whoever owns one (the game,
// a test) registers these; with none registered a wait only watches the
// sockets and the stop signals, as a program without a window wants.
#pragma once

#include "platform/basic_types.h"

struct wire_wait_hooks {
    i32 (*pump_events)();        // takes the window's pending events; returns how many
    bool (*close_requested)();   // the window was asked to close
};
void set_wire_wait_hooks(const wire_wait_hooks &hooks);
const wire_wait_hooks &get_wire_wait_hooks();

// Pumps the registered window's events, if any.
void wire_pump_events();
// Whether the registered window was asked to close (false with none).
bool wire_close_requested();
