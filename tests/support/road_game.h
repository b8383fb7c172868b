// The game the road tests play: the demo data set written by the kit into a
// temporary game folder, the game started on it once for the program, and
// before each road a player who has played no level, chose the middle
// difficulty and is not warned about network games, with the input thread on.
#pragma once

#include <SDL.h>

#include <initializer_list>
#include <string>

#include "core/game_data.h"
#include "game/shell.h"
#include "interface/action_queue.h"
#include "platform/events.h"
#include "support/demo_on_screen.h"
#include "support/input_handover.h"
#include "support/sdl_driver.h"

// The game is on its way out: leaving, the closing slides, or quitting.
inline bool game_is_quitting()
{
    const u16 next = shell_pending_state();
    return next == shell_state_leaving || next == shell_state_quit ||
           (game_globals && (game_globals->shell_state == shell_state_leaving ||
                             game_globals->shell_state == shell_state_end_slideshow ||
                             game_globals->shell_state == shell_state_quit));
}

class RoadGame : public DemoOnScreen {
protected:
    // From a suite's SetUpTestSuite, with the folder's name prefix.
    static void start_road_game(const std::string &prefix) { start_on_demo_data(prefix); }
    void SetUp() override
    {
        as_a_new_player();
        flush_action_queue();
    }
    void TearDown() override
    {
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        flush_action_queue();
        set_input_sampling_enabled(false);
    }
};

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
