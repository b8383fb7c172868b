// Scripted keyboard and mouse for input tests: events go through the real
// snapshot layer, and a fake clock drives the real timer thread.
#pragma once

#include "platform/basic_types.h"

// SDL scancodes used by the tests.
enum : u16 {
    SCANCODE_A = 4, SCANCODE_C = 6, SCANCODE_D = 7, SCANCODE_E = 8, SCANCODE_Q = 20,
    SCANCODE_S = 22, SCANCODE_W = 26, SCANCODE_1 = 30, SCANCODE_2 = 31, SCANCODE_3 = 32,
    SCANCODE_0 = 39, SCANCODE_RETURN = 40, SCANCODE_ESCAPE = 41, SCANCODE_BACKSPACE = 42,
    SCANCODE_SPACE = 44, SCANCODE_F8 = 65, SCANCODE_KEYPAD_0 = 98, SCANCODE_KEYPAD_7 = 95,
    SCANCODE_KEYPAD_ENTER = 88, SCANCODE_LEFT_CONTROL = 224, SCANCODE_LEFT_SHIFT = 225,
    SCANCODE_LEFT_ALT = 226, SCANCODE_LEFT_GUI = 227, SCANCODE_RIGHT_CONTROL = 228,
    SCANCODE_RIGHT_SHIFT = 229, SCANCODE_RIGHT_ALT = 230, SCANCODE_RIGHT_GUI = 231,
};
// SDL's button numbers.
enum : u8 { SDL_LEFT_BUTTON = 1, SDL_MIDDLE_BUTTON = 2, SDL_RIGHT_BUTTON = 3 };

void script_key(u16 scancode, bool down);
void script_button(u8 button, bool down);
void script_wheel(i32 notches_away);
void script_cursor(i32 x, i32 y);
void script_focus_lost();
void script_publish();

// The fake timer clock: the timer thread's sleep waits for the test.
void install_fake_timer_clock();
void remove_fake_timer_clock(); // sleeps return at once again
// Moves the clock on and waits until the timer thread is asleep again,
// having made every call that the new time is due.
void advance_fake_timer_clock(u64 milliseconds);
// Waits until the timer thread sleeps at the current time.
void wait_for_timer_thread();

namespace testing {
class Environment;
}
// A test program's environment for input tests: the real timer thread runs on
// the fake clock and sleeps between advances, so tests sample on their own
// thread. Register it with ::testing::AddGlobalTestEnvironment.
testing::Environment *new_input_thread_environment();
