#include "net/lan_browser.h"

// Declared for the front end with least behaviour until the browser is built.
void set_lan_browser(bool) {}

i32 parse_ipv4_text(const char *text, u32 *address)
{
    if (!text || !address) return 0;
    u32 result = 0, part = 0;
    i32 parts = 0, digits = 0;
    for (const char *c = text;; c++) {
        if (*c >= '0' && *c <= '9') {
            part = part * 10 + u32(*c - '0');
            if (++digits > 3 || part > 255) return 0;
        } else if (*c == '.' || *c == 0) {
            if (!digits || parts == 4) return 0;
            result = result << 8 | part;
            parts++;
            part = 0;
            digits = 0;
            if (!*c) break;
        } else {
            return 0;
        }
    }
    if (parts != 4) return 0;
    *address = result;
    return 1;
}
