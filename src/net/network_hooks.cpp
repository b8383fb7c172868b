/*
 * Holds the program's one hook table, empty until registered and replaced whole.
 */
#include "net/network_hooks.h"

namespace {
network_hooks registered = {};
}

void set_network_hooks(const network_hooks &hooks) { registered = hooks; }
const network_hooks &get_network_hooks() { return registered; }
