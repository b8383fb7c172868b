// The units' per-tick update at army size: 400 units on a kit-built 256 x
// 256-cell map, the 200 of one team marching group orders across it (paths,
// steering, collision with their neighbours), the other 200 standing. "ratio"
// is ticks per second of update_monsters over the 30 a second of real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "foundation/random.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monsters.h"

namespace {

void BM_monster_update(benchmark::State &state)
{
    std::string markers;
    for (i32 row = 0; row < 10; row++) markers += unit_marker_row(0, 20, 8 * 512, (8 + 2 * row) * 512);
    for (i32 row = 0; row < 10; row++) markers += unit_marker_row(1, 20, 100 * 512, (200 + 2 * row) * 512);
    test_world world{unit_map(8, 8, markers), unit_map_object_definitions()};
    if (!world.loaded || !make_test_players({0, 1})) {
        state.SkipWithError(world.problem.empty() ? "the players could not be made" : world.problem.c_str());
        return;
    }
    test_game game{game_kind_local};
    set_global_random_seed(0xBE7C);
    std::vector<i16> marching;
    std::vector<i16> placed = place_test_units();
    for (i16 index : placed) {
        monster_data *monster = get_monster(index);
        monster->speed = 64;
        if (monster->team == 0) marching.push_back(index);
    }
    if (placed.size() != 400 || marching.size() != 200) {
        state.SkipWithError("the map did not place 200 and 200 units");
        return;
    }
    // Four groups of 50 march there and back across the map in formation.
    auto order = [&](i32 leg) {
        for (i32 g = 0; g < 4; g++) {
            world_point2d waypoints[2] = {{(40 + 50 * g) * 512, (leg & 1 ? 30 : 220) * 512},
                {(60 + 40 * g) * 512, (leg & 1 ? 220 : 30) * 512}};
            const movement_order_data field = {MOVEMENT_IN_FORMATION, 0, 0, {}};
            issue_movement_command(0, &field, 50, marching.data() + 50 * g, 2, waypoints);
        }
    };
    order(0);

    i64 ticks = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        update_monsters();
        game.game_time++;
        if (++ticks % 600 == 0) order(i32(ticks / 600));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    i32 walking = 0;
    for (i16 index : marching)
        if (const monster_data *monster = get_monster(index); monster && monster->action == monster_action_move) walking++;
    state.counters["walking_at_end"] = walking;
    state.counters["ticks_per_second"] = seconds > 0 ? double(ticks) / seconds : 0;
    state.counters["ratio"] = seconds > 0 ? double(ticks) / seconds / 30.0 : 0;
}
BENCHMARK(BM_monster_update)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
