#include "interface/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// The console is not drawn yet: banners show nothing.
void set_console_banner(i16) {}
void set_hud_centered_message(const char *, const char *, i32) {}

// Least behaviour until the console is built: the printed lines are kept, newest last.
namespace {
constexpr i32 KEPT_CONSOLE_LINES = 8;
char console_lines[KEPT_CONSOLE_LINES][128];
i32 console_line_count = 0;
} // namespace

void console_printf(i32 replace_last, const char *format, ...)
{
    if (!format) return;
    if (!replace_last || console_line_count == 0) {
        if (console_line_count == KEPT_CONSOLE_LINES) {
            std::memmove(console_lines[0], console_lines[1], sizeof(console_lines[0]) * (KEPT_CONSOLE_LINES - 1));
            console_line_count--;
        }
        console_line_count++;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(console_lines[console_line_count - 1], sizeof(console_lines[0]), format, arguments);
    va_end(arguments);
}

i16 get_console_line_count() { return i16(console_line_count); }

const char *get_console_line(i16 n)
{
    return n >= 0 && n < console_line_count ? console_lines[console_line_count - 1 - n] : "";
}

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

void turn_mission_text_page() {}

void show_mission_text(bool) {}

i32 console_handle_input(action_queue_record *) { return 0; }
void start_console_text_entry(const char *, i32) {}
void reset_console_text_entry() {}
void set_console_prompts(const char *, const char *) {}
i16 get_console_text_entry(char *text, i32 size)
{
    if (text && size > 0) text[0] = 0;
    return 0;
}
