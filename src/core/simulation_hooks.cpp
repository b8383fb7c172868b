#include "core/simulation_hooks.h"

static simulation_hooks hooks = {};

void set_simulation_hooks(const simulation_hooks &table)
{
    hooks = table;
}

const simulation_hooks &get_simulation_hooks()
{
    return hooks;
}

void console_print(const char *text)
{
    // The text is never a format: a player's name or a peer's words may hold '%'.
    if (hooks.console_printf && text) hooks.console_printf(0, "%s", text);
}
