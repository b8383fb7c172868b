// The keyboard and the mouse behind one question, whether an input is down,
// asked of an input code; and the cursor in the game window.
#pragma once

#include "platform/basic_types.h"

// The first two words of a key binding.
struct input_code {
    u16 device; // 0 none, 1 keyboard, 2 mouse
    u16 code;   // a game key code, or a mouse code
};

constexpr u16 NUMBER_OF_GAME_KEYS = 100;

enum : u16 {
    MOUSE_CODE_WHEEL = 2,
    MOUSE_CODE_BUTTON_1 = 3, // left
    MOUSE_CODE_BUTTON_2 = 4, // right
    MOUSE_CODE_BUTTON_3 = 5, // middle
};

// Start-up and exit, on the main thread around the input thread's life.
// Without an event source the program cannot be played: it ends with status -1.
void create_direct_input();
void release_direct_input();

// Input thread: takes a fresh sample of both devices.
void poll_input_devices();

// Whether the input is down at the last poll. The wheel needs the binding's
// action: it is down only when action is given, and its mode (the current
// mouse controls) replaces *action with the one the wheel means this sample;
// it is tested once per sample, on the input thread.
bool is_input_down(input_code code, i16 *action = nullptr);

void get_cursor_position(u16 *x, u16 *y);
i16 get_mouse_button_count();

// The key test for {keyboard, key} and the cursor, for the main thread.
bool is_keyboard_key_down(u16 key);
void get_mouse_position(u16 *x, u16 *y);
