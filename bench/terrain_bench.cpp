// Terrain queries against the 33 ms a tick may take: how many height queries
// and how many segment walks of 8 to 24 cells fit into one tick, on a
// 4 x 4-block hilly map. Counters "per_tick" are those figures.
#include <benchmark/benchmark.h>

#include "bench_map.h"
#include "world/terrain.h"

namespace {

// Measures two terrain queries on one shared map: the mesh height at a point, and a walk through
// the cells that a segment crosses. Both benchmarks get the map from hilly_map, which builds it on
// first use and reports through its flag whether it is usable. Their inputs come from a fixed-seed
// generator, so each call repeats the same sequence of points.
constexpr double TICK_SECONDS = 1.0 / 30;

bench_map &hilly_map(bool *ready)
{
    static bench_map map;
    static bool loaded = false;
    if (!loaded) {
        std::string source = "size 4 4\n";
        // 64 strips, each two cells wide, cover columns 0 to 127. Heights climb by 97 and wrap at
        // 700, so strip 7 is at 679 and strip 8 at 76, which gives steep steps as well as gentle
        // ones.
        for (i32 i = 0; i < 64; i++)
            source += "rect " + std::to_string(i * 2) + " 0 " + std::to_string(i * 2 + 1) + " 127 ground " +
                      std::to_string((i * 97) % 700) + " media " + std::to_string(i % 4) + " surface 200\n";
        // After a failure the flag stays false, so the next caller tries the build again.
        loaded = write_bench_map(&map, source) && load_bench_map();
    }
    *ready = loaded;
    return map;
}

void height_queries(benchmark::State &state)
{
    bool ready;
    hilly_map(&ready);
    if (!ready) {
        state.SkipWithError("the map could not be built");
        return;
    }
    u32 seed = 1;
    i64 sum = 0;
    for (auto _ : state) {
        for (i32 i = 0; i < 1000; i++) {
            seed = seed * 1664525u + 1013904223u;
            // The high and low halves of the seed give x and y from 0 to 65535, the full width of
            // 128 cells of 512.
            sum += mesh_height_at_point(i32(seed >> 16) % 65536, i32(seed & 0xFFFF), i16(i % 5));
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 1000);
    // kIsRate divides by the elapsed seconds, so 3000 iterations in one second are 3,000,000
    // queries, or 100,000 a tick.
    state.counters["per_tick"] = benchmark::Counter(double(state.iterations()) * 1000 * TICK_SECONDS,
        benchmark::Counter::kIsRate);
}

// The context must point to the caller's i32 counter.
bool count_cell(i16, i16, const world_point2d &, const world_point2d &, void *context)
{
    ++*static_cast<i32 *>(context);
    return false;
}

void segment_walks(benchmark::State &state)
{
    bool ready;
    hilly_map(&ready);
    if (!ready) {
        state.SkipWithError("the map could not be built");
        return;
    }
    u32 seed = 7;
    i32 cells = 0;
    for (auto _ : state) {
        for (i32 i = 0; i < 100; i++) {
            seed = seed * 1664525u + 1013904223u;
            const world_point2d from = {i32(seed >> 17) + 8000, i32(seed & 0x7FFF) + 8000};
            // 4096 to 12287 units, which is 8 to just under 24 cells of 512. Odd walks run towards
            // larger x and even ones towards smaller x, and y grows by half the length.
            const i32 length = 4096 + i32(seed % 8192);
            trace_line_through_cells(from, {from.x + length * ((i & 1) ? 1 : -1), from.y + length / 2}, count_cell, &cells);
        }
    }
    benchmark::DoNotOptimize(cells);
    state.SetItemsProcessed(state.iterations() * 100);
    state.counters["per_tick"] = benchmark::Counter(double(state.iterations()) * 100 * TICK_SECONDS,
        benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(height_queries);
BENCHMARK(segment_walks);

BENCHMARK_MAIN();
