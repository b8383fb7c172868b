// A map of two teams' units for tests of the attack AI and the procedures
// that post to it: the units placed from markers, the spatial groups and the
// AI started, and unit kinds copied from the test kind with their own
// strength, rating and flags.
#pragma once

#include "core/game_data.h"
#include "platform/basic_types.h"
#include "support/test_game.h"
#include "support/world_fixture.h"

#include <memory>
#include <string>
#include <vector>

struct attack_world {
    test_game game{game_kind_local};
    std::unique_ptr<test_world> world;
    std::vector<i16> units;  // in marker order
    i16 kind = -1;           // the test kind, strength 5

    // Markers numbered from 1000 in the order given; the script's actions from 0.
    attack_world(const std::string &markers, const std::string &script = "", i16 blocks = 4);
    bool ready() const { return world->loaded && !units.empty(); }
    // A copy of the test kind; the preference table is rebuilt at the next update.
    i16 new_kind(i16 power, i16 rating = 0, u32 flags = 0, i16 gate = 1);
    void set_kind(i16 unit, i16 definition);
    // The engine run's attack AI around whatever post does.
    template <typename poster> void run_ai(poster post)
    {
        begin_run();
        post();
        end_run();
    }
    // Action n of the script executed within one run of the AI.
    i32 run_action(i32 n);
    static void begin_run();
    static void end_run();

    // The unit a direct attack order gave the unit, -1 none; and forgetting it.
    static i16 target(i16 unit);
    static void forget_target(i16 unit);
};
