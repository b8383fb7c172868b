// The on-screen message console: chat lines, printed messages and banners.
#pragma once

#include "foundation/basic_types.h"

// Shows banner `index` of the 'ince' string list unless a banner is showing:
// 0 out of sync, 1 the failed network start.
void set_console_banner(i16 index);

// The timed two-line centred message; a NULL title or text shows none.
void set_hud_centered_message(const char *title, const char *text, i32 duration);

// Formats a message and adds it to the console as a line of no player;
// replace_last overwrites the newest line.
void console_printf(i32 replace_last, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The printed lines kept: their count, and line n counted back from the newest ("" past them).
i16 get_console_line_count();
const char *get_console_line(i16 n);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_console();
void initialize_console_for_new_map();
void dispose_console();
const char *get_console_text();
void set_console_text(const char *text);

struct console_history_entry;
// The typed-message history kept with a saved game: at most 10 entries; the count in use.
void get_console_message_history(console_history_entry *entries, i16 *count);

// Adds a chat line said by the player (-1 none); the text is never a format.
// Least behaviour until chat lines are built: nothing is shown.
void console_add_message(i32 replace_last, i16 player, const char *text);

// Lets the mission text panel fade out (false) or shows it again.
// Least behaviour until the mission text is built: nothing changes.
void show_mission_text(bool shown);

// Turns the mission text to its next page.
// Least behaviour until the mission text is built: nothing changes.
void turn_mission_text_page();

// Text entry. Least behaviour until the console takes typed text: it takes no
// record (0), starts and resets nothing, keeps no prompts and reports state 0.
struct action_queue_record;
i32 console_handle_input(action_queue_record *record);
void start_console_text_entry(const char *text, i32 limit);
void reset_console_text_entry();
void set_console_prompts(const char *prompt, const char *help);
// The entry's state (0 idle, 1 typing, 2 accepted, 3 cancelled); the typed
// text is copied while it is not 0.
i16 get_console_text_entry(char *text, i32 size);
