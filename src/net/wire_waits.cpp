/*
 * Keeps a copy of the last hooks registered and calls each only if it is set, so either may be
 * missing.
 */
#include "net/wire_waits.h"

namespace {
wire_wait_hooks registered = {};
}

void set_wire_wait_hooks(const wire_wait_hooks &hooks) { registered = hooks; }
const wire_wait_hooks &get_wire_wait_hooks() { return registered; }

void wire_pump_events()
{
    if (registered.pump_events) registered.pump_events();
}

bool wire_close_requested() { return registered.close_requested && registered.close_requested(); }
