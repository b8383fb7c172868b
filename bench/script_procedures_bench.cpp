// 100 'tuni' actions, each gathering a team and testing whether enemies are
// close, over 400 units of two teams on a kit-built map. One engine run of all
// of them happens every 8 ticks, so "ratio" is how many such runs fit in 8
// ticks of real time (266 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "map_actions/map_actions.h"
#include "map_actions/test_units_action.h"
#include "support/map_action_builder.h"
#include "support/unit_map.h"
#include "units/monsters.h"

namespace {

void BM_hundred_unit_tests_over_400_units(benchmark::State &state)
{
    std::string markers;
    for (i32 row = 0; row < 20; row++) markers += unit_marker_row(i16(row % 2), 20, 40 * 512, (40 + row) * 512);
    std::string script;
    for (i32 i = 0; i < 100; i++)
        script += "action \"t" + std::to_string(i) + "\" 'tuni'\nparam 'team' 5 " + std::to_string(i % 2) +
                  "\nparam 'clos' 6 " + std::to_string(100 + 10 * i) + " " + std::to_string(2000 + 30 * i) + "\n";
    test_world world{unit_map(8, 8, markers + script), unit_map_object_definitions()};
    if (!world.loaded || !make_test_players({0, 1})) {
        state.SkipWithError(world.problem.empty() ? "the players could not be made" : world.problem.c_str());
        return;
    }
    if (place_test_units().size() != 400) {
        state.SkipWithError("the map did not place 400 units");
        return;
    }
    i64 runs = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (i32 i = 0; i < 100; i++) benchmark::DoNotOptimize(test_units_map_action(scripted_action(i)));
        runs++;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["ratio"] = seconds > 0 ? double(runs) / seconds * (8.0 / 30.0) : 0;
}
BENCHMARK(BM_hundred_unit_tests_over_400_units)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
