// Spatial groups at army size on a kit-built 256 x 256-cell map: 400 units of
// two teams in clumps of touching units, rebuilt into groups and supergroups
// as every map-action run does. "ratio" is how many rebuilds fit in one 33 ms tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/players.h"
#include "support/unit_map.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"

namespace {

void BM_spatial_groups_of_400_units(benchmark::State &state)
{
    std::string markers;
    // Clumps of 5 x 4 touching units, two cells apart, alternating teams.
    for (i32 clump = 0; clump < 20; clump++)
        for (i32 row = 0; row < 4; row++)
            markers += unit_marker_row(i16(clump % 2), 5, (10 + 7 * (clump % 5)) * 512,
                (10 + 6 * (clump / 5) + row) * 512);
    test_world world{unit_map(8, 8, markers), unit_map_object_definitions()};
    if (!world.loaded || !make_test_players({0, 1})) {
        state.SkipWithError(world.problem.empty() ? "the players could not be made" : world.problem.c_str());
        return;
    }
    if (place_test_units().size() != 400) {
        state.SkipWithError("the map did not place 400 units");
        return;
    }
    initialize_spatial_groups();
    i64 builds = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        build_spatial_groups();
        benchmark::DoNotOptimize(get_first_spatial_supergroup());
        builds++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["ratio"] = seconds > 0 ? double(builds) / seconds / 30.0 : 0;
}
BENCHMARK(BM_spatial_groups_of_400_units)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
