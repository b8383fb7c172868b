// Formation layouts at army size: 400 units laid out in each of the ten
// types (the scattered type tries up to 12 points a unit against every unit
// before it). "ratio" is how many such sets of ten fit in one 33 ms tick.
#include <benchmark/benchmark.h>

#include <chrono>

#include "foundation/maths.h"
#include "world/formations.h"

namespace {

void BM_formations_of_400(benchmark::State &state)
{
    initialize_maths();
    static world_point2d points[400];
    static angle facings[400];
    i64 sets = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (i16 type = 0; type < NUMBER_OF_FORMATION_TYPES; type++)
            lay_out_formation(-1, type, {64000, 64000}, points, facings, angle(type * 6000), 400);
        benchmark::DoNotOptimize(points);
        sets++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["ratio"] = seconds > 0 ? double(sets) / seconds / 30.0 : 0;
}
BENCHMARK(BM_formations_of_400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
