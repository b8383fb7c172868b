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
