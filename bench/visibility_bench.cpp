// Visibility at army size on a kit-built 256 x 256-cell map: 400 units of
// the local team (sight class 1, 59 cells across) mark their circles and the
// buffers swap once, which is all the visibility work of 64 ticks. "ratio" is
// how many times that fits in one 33 ms tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/game_data.h"
#include "core/players.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monsters.h"
#include "units/visibility.h"

namespace {

void BM_visibility_of_400_units(benchmark::State &state)
{
    std::string markers;
    for (i32 row = 0; row < 20; row++) markers += unit_marker_row(0, 20, (20 + 10 * row) * 512, (20 + 11 * row) * 512);
    test_world world{unit_map(8, 8, markers), unit_map_object_definitions()};
    if (!world.loaded || !make_test_players({0, 1})) {
        state.SkipWithError(world.problem.empty() ? "the players could not be made" : world.problem.c_str());
        return;
    }
    test_game game{game_kind_local};
    game.parameter_flags = GAME_PARAMETER_FLAG_4;
    std::vector<i16> units = place_test_units();
    initialize_monster_visibility();
    initialize_monster_visibility_for_new_map();
    if (units.size() != 400) {
        state.SkipWithError("the map did not place 400 units");
        return;
    }
    i64 periods = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (i16 unit : units) mark_monster_visibility(unit);
        update_monster_visibility();
        periods++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["ratio"] = seconds > 0 ? double(periods) / seconds / 30.0 : 0;
    dispose_monster_visibility();
}
BENCHMARK(BM_visibility_of_400_units)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
