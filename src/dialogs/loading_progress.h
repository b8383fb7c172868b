// The loading display shown while a map loads: a full-screen picture with
// the map's title and a bar that grows with the loading steps, estimated from
// the step count the previous load took (the "progress" preference record).
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct dialog;

// "progress": version 1, big-endian in its 'pref' tag.
struct progress_preferences {
    u16 step_count;
    u16 unused;
    u32 milliseconds;
};
static_assert(sizeof(progress_preferences) == 8);
inline constexpr byte_swap_code progress_preferences_descriptor[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, 2, BYTE_SWAP_4,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<progress_preferences>(progress_preferences_descriptor));

constexpr i32 LOADING_BAR_FULL = 256;
constexpr i32 LOADING_STEPS_WITHOUT_HISTORY = 41;

enum : i16 {
    LOADING_OPEN = 0,
    LOADING_OPEN_HELD = 1,
    LOADING_OPEN_TIMED = 2,
    LOADING_CLOSE = 3,
    LOADING_SET_BAR = 5,
    LOADING_SET_TEXT = 6,
    LOADING_REDRAW = 7,
};

// Opens the display for the map (closing one still open).
void begin_loading_progress(tag mesh_tag, bool restart);
// Counts one step while a load is shown and moves the bar unless no earlier
// count is known; nothing when no load is shown.
void advance_loading_progress();
// Counts one step and moves the bar twice as fast, even without an earlier count.
void advance_loading_progress_full();
// The counter starts again (bar 0).
void restart_loading_progress();
// Stores the step count and duration of this load and closes the display.
void end_loading_progress();
// Message 7 draws a frame only when one is due: the first a frame's interval
// after the display opened, then at most one per interval.
void update_loading_progress(i16 message, const char *text, i32 value);

// For tests: the loading state.
struct loading_progress_state {
    bool open;
    bool held;
    i32 steps;
    i32 previous_steps;
    u32 start_time;
    char title[256];
    i32 bar;
    i32 drawn_extent;  // design units; 0 when the next draw redraws everything
    dialog *background;
    dialog *bar_dialog;
    bool pictures_made;   // the dialogs' screen-size pictures (made for the first frame)
    u32 next_frame_time;  // a redraw before it draws no frame
};
const loading_progress_state *get_loading_progress_state();
// Test seams: the clock of load durations, and the frame drawn by message 7.
extern u32 (*loading_progress_clock)();
extern void (*loading_progress_draw_frame)();
