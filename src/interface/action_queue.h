// The 30 Hz input thread and the ring of input records it fills for the main thread.
#pragma once

#include "core/player_input.h"
#include "platform/basic_types.h"

struct input_definition;


// The actions that this module makes or that other modules name.
enum : i16 {
    orbit_left = 0,
    orbit_right = 1,
    move_forward = 2,
    move_backward = 3,
    turn_left = 4,
    turn_right = 5,
    sidestep_left = 6,
    sidestep_right = 7,
    zoom_in = 8,
    zoom_out = 9,
    group_digit = 25,
    escape_action = 31,
    primary_button = 34,
    primary_click = 35,
    primary_double_click = 36,
    secondary_button = 37,
    secondary_click = 38,
    secondary_double_click = 39,
    middle_button = 40,
    middle_click = 41,
    command_modifier = 43,
    option_modifier = 44,
    control_modifier = 45,
    shift_modifier = 46,
    group_digit_pressed = 47,
    group_mode_pressed = 48,
    attack_mode_pressed = 49,
    first_record_of_pass = 50,
    camera_swap_modifier = 51,
    wheel_back = 56,
    wheel_forward = 57,
};
constexpr i32 GROUP_DIGIT_VALUE_WIDTH = 4;

// Start-up: the ring, the selection module and the input thread.
void initialize_action_queue();
void start_input_sampling();
void stop_input_sampling();

// Main thread, while the input thread runs; the thread resets its key presses
// and auto-repeat before its next sample.
void set_input_sampling_enabled(bool enabled);

// The input thread's callback: one sample when enabled; always keeps running.
bool sample_input_tick();
// One sample into a record, as the input thread takes it, for programs that
// sample without the thread (fuzz targets).
void sample_input_record(action_queue_record *record);

// Drains the ring: every record gets its edges and goes to the handler (the
// ring slot itself); returns the number pending at the start, the elapsed time.
typedef void (*action_record_handler)(action_queue_record *record);
i32 process_action_queue();
i32 drain_action_queue(action_record_handler handler);
void flush_action_queue();

// Whether the input thread runs and queues records: the main loop's passes
// are paced by them (without, a pass waits for nothing).
bool input_sampling_active();

// For a pass of the main loop that had nothing to do: waits until the input
// thread queues its next record or a window event arrives, at most the given
// time. Returns at once while sampling is off (nothing would come).
void wait_for_input(u32 milliseconds);

// Action bits of a record. Actions outside 0-63 are never set and test false;
// value bits would lie past bit 31 for an action n with (n & 31) = 31, so it has none.
bool test_action_bit(const action_queue_record *record, i32 n);
void set_action_bit(action_queue_record *record, i32 n);
void clear_action_bit(action_queue_record *record, i32 n);
i32 get_action_value(const action_queue_record *record, i32 n, i32 width);
void set_action_value(action_queue_record *record, i32 n, u32 value);
// The action in special slot 0-7 of the current binding set.
bool test_bound_action(const action_queue_record *record, i32 slot);

// The key-help overlay's cells, one for each shown keyboard binding in order.
struct key_help_cell {
    i16 binding; // index into the set's bindings
    i16 x, y, width, height;
};
constexpr i32 MAXIMUM_KEY_HELP_CELLS = 52;
// With a destination's size, the rows are made lower where they would run off
// its bottom (never below the small cells' height), so that every cell is seen.
i32 layout_key_help_overlay(const input_definition *set, bool small, key_help_cell *cells, i16 destination_width = 0,
    i16 destination_height = 0);
