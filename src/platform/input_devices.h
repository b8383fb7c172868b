// Keyboard and mouse state as the window events leave it. The main thread feeds
// events in and publishes a snapshot; the input thread reads only the snapshot.
#pragma once

#include "platform/basic_types.h"

union SDL_Event;

// Main thread: every pumped event, then one publish per pump.
void input_devices_handle_event(const SDL_Event &event);
void input_devices_publish_snapshot();

// Starts and stops the event source the snapshot is built from. On failure
// the reason is in input_devices_error().
bool input_devices_open();
void input_devices_close();
const char *input_devices_error();

// Keys are SDL scancodes (USB HID usages); buttons SDL's 1 left, 2 middle, 3 right.
constexpr i32 INPUT_SCANCODE_COUNT = 512;
constexpr i32 INPUT_KEY_WORDS = INPUT_SCANCODE_COUNT / 32;

struct input_device_sample {
    u32 keys[INPUT_KEY_WORDS]; // bit (scancode & 31) of word scancode >> 5
    u32 buttons;               // bit (button - 1)
    i32 wheel;                 // notches away from the user since the last poll
};

// Input thread: the snapshot, with presses released before any poll saw them
// still down once, and the wheel notches taken.
void input_devices_poll(input_device_sample *sample);

// The cursor in drawn pixels of the window, 0 left of or above it.
void input_devices_cursor(u16 *x, u16 *y);

// Mouse-look (main thread). While relative mode is on, the pointer is held by
// the window and each poll's cursor is the centre plus the motion taken since
// the previous poll, so no motion is counted twice. Turning it off puts the
// pointer back at the centre. Coordinates are drawn pixels.
void input_devices_set_relative_mode(bool on, i32 centre_x, i32 centre_y);
bool input_devices_relative_mode();
// Moves the pointer (main thread), only while a window of the game has the
// focus; the snapshot takes the new position at once, even where the system
// refuses warps (Wayland, the offscreen driver).
void input_devices_warp_cursor(i32 x, i32 y);
