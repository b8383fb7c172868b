// The shell: the top-level state machine kept in game_data's shell state, and
// the loop pass that pumps events, applies a requested state, runs the
// interface for each input record, advances the game and draws the frame.
#pragma once

#include "platform/basic_types.h"

enum shell_state : u16 {
    shell_state_slideshow = 0,
    shell_state_main_menu = 1,
    shell_state_game = 2,
    shell_state_end_slideshow = 3,
    shell_state_leaving = 4,
    shell_state_quit = 5,
    shell_state_modal_dialog = 6,
    shell_state_multiplayer = 7,
    shell_state_idle = 8,
    shell_state_modal_screen = 9,
    shell_state_network_setup = 10,
    shell_state_new_local_game = 11,
    shell_state_epilogue = 12,
    shell_state_intro_movie = 13,
    shell_state_waiting_for_data = 14,
    shell_state_none = 0xFFFF,
};

constexpr u32 TAG_FILE_CHECK_INTERVAL = 500;      // ms, in state 14
constexpr i16 CATCH_UP_TICKS_PER_CALL = 1800;
constexpr i32 MAIN_MENU_FADE_DELAY = 300;         // idle calls before the buttons fade
constexpr i32 MAIN_MENU_FADE_STEPS = 150;
constexpr i16 MAIN_MENU_ITEM_COUNT = 7;

// Records the request; the last request of a pass wins.
void shell_set_next_state(i32 state);
bool shell_state_change_pending();
// The request waiting, -1 for none.
i32 shell_pending_state();
// Whether the game is quitting or about to: loops of their own (modal dialogs) end.
bool shell_quit_requested();

// One pass of the loop; returns handle_error's result.
i32 shell_iterate();
void shell_update_frame(i32 elapsed_records);
// The end of a pass that drained `elapsed_records`: one that took none waits
// for the next record or window event. Loops that run passes of their own (the
// multiplayer front end) end theirs with it too, so that their passes come as
// often as the shell's whether or not they draw.
void shell_rest_after_pass(i32 elapsed_records);
// The interface and dialogs only, without the game or the world.
void shell_draw_interface_frame();
// The game `ticks` on at once (within the frame's limit of ticks), with no
// frame drawn: what a saved game's catch-up runs, and how a tool jumps ahead.
void update_game_without_drawing(i16 ticks);

// Clears the shell globals (shell start).
void shell_clear_globals();

struct action_queue_record;

// The interface's handling of one drained input record.
void handle_game_input_record(action_queue_record *record);
// The in-game keys; true when the record was taken.
bool handle_in_game_key(action_queue_record *record);

bool is_game_view_active();
// 0 toggles, 1 opens, 2 closes.
void toggle_overhead_map(i16 mode);

struct game_setup;

// The setup used when a state starts a game.
game_setup *get_shell_game_setup();
// Whether a saved game's recording is being replayed before play begins.
bool is_saved_game_catch_up_active();

struct saved_game_extras;

void start_game_on_mesh(tag mesh_tag, bool now);
// After a saved game was opened into the shell's setup: replay it, then play.
void begin_saved_game_catch_up(const saved_game_extras *extras);
void restart_current_map();
void reload_last_saved_game();
void load_saved_game();
// Leaves the current game for the shell state of its kind (the argument is ignored).
void quit_current_game(i32 ignored);
// Closes the shell's in-game dialogs (end of map).
void close_shell_in_game_dialogs();

// Main menu.
void open_main_menu();
void dispose_main_menu();
bool main_menu_is_open();
bool main_menu_item_enabled(i16 item);
// A click on button 1..7; ignored while another button's action runs.
void main_menu_click(i16 item);
// One idle call: returns the buttons' fade level (0 none, 0xFFFF fully faded).
u16 main_menu_idle();
struct dialog;
// The 'main' dialog's item hit procedure: buttons, and item -1 for idle.
void main_menu_handler(dialog *window, i16 item);
void main_menu_mouse_moved();
// Networking may be offered: never with command-line flags 0x10 and 0x20 both set.
bool network_available();

// Test seam: when set, called with the name of each leave and enter action and
// of each outward call the shell makes, with an argument where one matters.
// Test seam: when set, asked in place of the recording module whether the catch-up's recording still plays.
extern bool (*shell_recording_still_playing)();

typedef void (*shell_trace_procedure)(const char *step, i32 argument);
extern shell_trace_procedure shell_trace;
