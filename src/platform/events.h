// The window event pump of the main thread.
#pragma once

#include "platform/basic_types.h"

union SDL_Event;

enum system_event_handling : u8 {
    system_event_dropped,     // nothing to do
    system_event_quit,        // the window's close button, the desktop's quit: the game ends as its own quit does
    system_event_to_input,    // keyboard, mouse and text: for the game's own input
    system_event_activation,  // the window became active: the game's cursor comes back
    system_event_other,
};

// What the pump does with one event. Alt and the Super keys go to the game's
// input like every key and never further.
system_event_handling classify_system_event(const SDL_Event &event);

// Takes every pending event off the queue, hands the input events on, publishes
// the input snapshot; returns the number of events taken.
i32 pump_system_events();

// Whether the window was asked to close (or the desktop to quit) since the start
// or the last clear: the shell reads it at every pass and quits.
bool window_close_requested();
void clear_window_close_request();

// Whether input (keys, text, the pointer's moves, buttons, the wheel) or a
// window event (shown, exposed, resized, focus) was pumped since the last
// call: the game's cursor and the window want a frame at once.
bool take_frame_wanting_events();

// Whether a window event waits to be pumped (false before video starts).
bool system_events_pending();

// A key pressed (not a repeat) or a left, right or middle button pressed: the
// movie player takes them to skip a video. The presses still go to the game's
// input after the handler; NULL hands them to nobody else.
enum system_press : u8 {
    system_press_key = 1,
    system_press_button = 2,
};
typedef void (*system_press_handler)(system_press press);
void set_system_press_handler(system_press_handler handler);
