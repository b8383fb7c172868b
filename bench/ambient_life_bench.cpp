// Ambient life at a full pool: 300 chickens and 24 deer milling about a
// kit-built map among 40 soldiers, their private actions run by the map-action
// engine. The engine runs once every 8 ticks, so "ratio" is engine runs per
// second over the 30 / 8 a second of real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/random.h"
#include "map_actions/ambient_life.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monsters.h"

namespace {

void BM_ambient_life(benchmark::State &state)
{
    std::string markers;
    for (i32 row = 0; row < 15; row++) markers += unit_marker_row(0, 20, 16 * 512, (16 + 3 * row) * 512);
    markers += unit_marker_row(0, 24, 16 * 512, 70 * 512);
    for (i32 row = 0; row < 2; row++) markers += unit_marker_row(1, 20, 20 * 512, (30 + 20 * row) * 512);
    test_world world{unit_map(3, 3, markers), unit_map_object_definitions()};
    if (!world.loaded || !make_test_players({0, 1})) {
        state.SkipWithError(world.problem.empty() ? "the players could not be made" : world.problem.c_str());
        return;
    }
    test_game game{game_kind_local};
    set_global_random_seed(0xA4B1);
    start_empty_map_action_map();
    initialize_monster_ambient_life();
    initialize_monster_ambient_life_for_new_map();
    const std::vector<i16> placed = place_test_units();
    if (placed.size() != 364) {
        state.SkipWithError("the map did not place 364 units");
        return;
    }
    // As new_monster does for kinds with a behaviour.
    for (std::size_t i = 0; i < 324; i++) {
        monster_data *monster = get_monster(placed[i]);
        monster->speed = 32;
        monster->ambient_action = new_monster_ambient_action(placed[i], i < 300 ? tag('chic') : tag('deer'));
    }

    i64 runs = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        game.game_time = u32(runs * 8 + 3);
        map_actions_update();
        runs++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["pool_bytes_left"] = get_ambient_life_free_bytes();
    state.counters["ratio"] = seconds > 0 ? double(runs) / seconds / (30.0 / 8.0) : 0;
}
BENCHMARK(BM_ambient_life)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
