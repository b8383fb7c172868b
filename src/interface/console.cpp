#include "interface/console.h"

// The console is not drawn yet: banners show nothing.
void set_console_banner(i16) {}
void set_hud_centered_message(const char *, const char *, i32) {}

void console_printf(i32, const char *, ...) {}

// Least behaviour until the module is built.
void initialize_console() {}
void initialize_console_for_new_map() {}
void dispose_console() {}
const char *get_console_text() { return ""; }
void set_console_text(const char *) {}
void get_console_message_history(console_history_entry *, i16 *count)
{
    if (count) *count = 0;
}
void console_add_message(i32, i16, const char *) {}
