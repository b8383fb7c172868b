// The on-screen message console: chat lines and printed messages fading at
// the bottom of the view, their history, the one-line text entry, the blinking
// banner, the timed centred message, the mission text panel and the prompt
// value the interface bars read.
#pragma once

#include "platform/basic_types.h"

struct action_queue_record;
struct bitmap;
struct dialog;

constexpr i32 CONSOLE_TEXT_SIZE = 4096;
constexpr i32 CONSOLE_LINE_RECORDS = 50;
constexpr i32 CONSOLE_HISTORY_COUNT = 10;
// A line never keeps more characters than this, from a peer or from us.
constexpr i32 CONSOLE_LINE_CHARACTERS = 255;
constexpr i32 CONSOLE_FADE_TICKS = 15;

// Start-up (allocation), new map, end of map.
void initialize_console();
void initialize_console_for_new_map();
void dispose_console();

// The program-wide console mode (0: 50 lines kept 180 ticks; 1: 6 lines kept
// 90 ticks); it outlives maps. Other values change only the mode word.
void set_console_mode(u16 mode);
u16 get_console_mode();

// Formats a message and adds it to the console as a line of no player;
// replace_last overwrites the newest line.
void console_printf(i32 replace_last, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Adds a line said by the player (-1 none); the text is never a format.
void console_add_message(i32 replace_last, i16 player, const char *text);

// The live lines: their count, and line n counted back from the newest ("" past them).
i16 get_console_line_count();
const char *get_console_line(i16 n);
// Line n's player (-1 none) and the game time it was posted; false past the lines.
bool get_console_line_info(i16 n, i16 *player, u32 *time);

// The saved game's newest history line, appended as a line of no player;
// and the newest history text ("" without history).
const char *get_console_text();
void set_console_text(const char *text);

struct console_history_entry;
// The typed-message history kept with a saved game: at most 10 entries, the
// oldest first; the count in use.
void get_console_message_history(console_history_entry *entries, i16 *count);

// Shows banner `index` of the 'ince' string list unless a banner is showing:
// 0 out of sync, 1 the failed network start. -1 for none.
void set_console_banner(i16 index);
i16 get_console_banner();

// The prompt value of the pointer modes (-1 normally).
void set_hud_prompt_value(i16 value);
i16 get_hud_prompt_value();

// The timed centred message: title and body (NULL for none), shown for
// `duration` ticks and faded out over 7.
void set_hud_centered_message(const char *title, const char *body, i32 duration);
// Whether the timed message is showing, and whether the last one has ended.
bool hud_centered_message_showing();
bool hud_centered_message_finished();
// Its overlay: the message's box, centred across the view one third down.
dialog *get_timed_message_dialog();

// The mission text panel of a single-player game (or a film of one).
void set_mission_text_page(i16 page);
void turn_mission_text_page(bool forward);
void show_mission_text(bool show);
const char *get_mission_text();
// Whether the panel is showing at the current game time (fading included).
bool mission_text_showing();
i16 get_mission_text_page();

// Text entry: idle (0) -> typing (1) -> accepted (2, Return or Enter) or
// cancelled (3, action 34 or 37) -> idle after the reset. The typed text is
// copied while the state is not 0.
i32 console_handle_input(action_queue_record *record);
void start_console_text_entry(const char *text, i32 limit);
void reset_console_text_entry();
void set_console_prompts(const char *prompt, const char *help);
// The prompt and the help line shown at the console's foot ("" for none).
const char *get_console_prompt();
const char *get_console_help();
i16 get_console_text_entry(char *text, i32 size);

// The console's overlay dialog ('diba', 130 pixels high across the screen),
// none without one; and its drawing procedure, which the dialog calls.
dialog *get_console_dialog();
// Each frame before the dialogs are redrawn.
void update_console_overlay();
void draw_console(dialog *window, bitmap *target);
