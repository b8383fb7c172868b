// The local-network browser: games found by broadcast, in the lobby's game table.
#pragma once

#include "foundation/basic_types.h"

// Declared for the front end with least behaviour until the browser is built.
void set_lan_browser(bool on);
// 1 when the text is a dotted address of digits and '.' only; the address in host order.
i32 parse_ipv4_text(const char *text, u32 *address);
