// Input handed to the game's input thread as a player's hand gives it, each
// event seen by samples of its own however slowly the passes come.
#pragma once

#include <chrono>
#include <functional>

#include "core/game_data.h"
#include "interface/action_queue.h"
#include "platform/events.h"
#include "support/sdl_driver.h"
#include "support/waiting.h"

// Events handed to the game at once rather than at the next pass (what
// `push` puts on SDL's queue), then held while the input thread takes two
// samples (within ten seconds). Events a pass or two apart may still share a
// sample when the game catches up after a slow pass; handed over so, each
// has a sample of its own.
inline void hand_over_to_game(const std::function<void()> &push)
{
    push();
    pump_system_events();
    auto samples = [] { return game_globals ? game_globals->real_time_counter.load(std::memory_order_relaxed) : 0u; };
    const u32 until = samples() + 2;
    wait_until([&] { return samples() >= until; }, std::chrono::seconds(10), std::chrono::milliseconds(2));
}

// Room in the input queue for a click's samples. The queue holds a second of
// samples and drops what comes past that; a script's click comes right after
// a pass, which took the queue's records at its start and then drew, and a
// draw on a loaded machine can fill it. The samples taken since are of
// nothing new (the script's last events were taken by that pass): they are
// let go, their edges counted as the pass would count them, so that a double
// click's release still lasts the samples it did.
inline void make_room_for_input() { drain_action_queue(nullptr); }

inline void hand_to_game(SDL_Event event)
{
    hand_over_to_game([&] { SDL_PushEvent(&event); });
}

inline void key_to_game(SDL_Scancode scancode, bool down) { hand_to_game(key_event(scancode, down)); }

inline void left_button_to_game(SDL_Point at, bool down) { hand_to_game(button_event(at, down)); }

// A key pressed and let go from within one pass, each for samples of its
// own: a key held over a slow pass would repeat.
inline void tap_at_once(SDL_Scancode scancode)
{
    make_room_for_input();
    key_to_game(scancode, true);
    key_to_game(scancode, false);
}

// A click (or, with `times` 2, a double click) at `at` on something that
// moves: the pointer there and the presses and releases handed to the game
// from within one pass. Each input sample is a tick of the game, so the game
// takes the click a sample or two after the frame `at` was read from, however
// long a pass lasts on a busy machine; and the release between two presses
// lasts two samples, as a double click wants (1 to 9).
inline void click_at_once(SDL_Point at, i32 times = 1)
{
    make_room_for_input();
    push_motion(at);
    pump_system_events();
    for (i32 i = 0; i < times; i++)
        for (bool down : {true, false}) left_button_to_game(at, down);
}
