// The game record a test, benchmark or fuzz target runs under: it stands in
// for the game's own while it lives and puts back whichever record was current
// before. A fresh record at tick 0 of the game kind asked, with no winner: a
// zeroed record would say that team 0 has won, and its units would stop to
// celebrate at random instead of doing what the test asks of them.
// Header-only: benchmarks and fuzz targets do not link the tests' support library.
#pragma once

#include "core/game_data.h"
#include "platform/basic_types.h"

// The clock restarted on a record that stays current (the game's own record,
// which the map-action engine's start allocates): tick 0, the kind asked, no winner.
inline void restart_test_game_clock(game_data *game, u16 kind)
{
    game->game_time = 0;
    game->game_kind = kind;
    game->winning_team = NO_WINNING_TEAM;
}

struct test_game : game_data {
    explicit test_game(u16 kind, u16 network_type = 0) : game_data{}, saved(game_globals)
    {
        restart_test_game_clock(this, kind);
        network_game_type = network_type;
        game_globals = this;
    }
    ~test_game() { game_globals = saved; }
    test_game(const test_game &) = delete;
    test_game &operator=(const test_game &) = delete;

private:
    game_data *saved;
};
