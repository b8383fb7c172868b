// Blocking footprints and fences against a map start and a tick: how long
// 4000 footprints of 600 units take to mark (and to clear round their
// neighbours), and how many fence segments across a 4 x 4-block map are marked
// and opened in one tick of 33 ms.
#include <benchmark/benchmark.h>

#include "bench_map.h"
#include "world/connectors.h"
#include "world/objects.h"
#include "world/scenery.h"

namespace {

constexpr double TICK_SECONDS = 1.0 / 30;

bool open_map()
{
    static bench_map map;
    static bool loaded = false, tried = false;
    if (!tried) {
        tried = true;
        loaded = write_bench_map(&map, "size 4 4\n") && load_bench_map();
        if (loaded) {
            initialize_objects();
            initialize_objects_for_new_map();
        }
    }
    return loaded;
}

void footprints_at_map_start(benchmark::State &state)
{
    if (!open_map()) {
        state.SkipWithError("the map could not be built");
        return;
    }
    u32 seed = 1;
    for (auto _ : state) {
        for (i32 i = 0; i < 4000; i++) {
            seed = seed * 1664525u + 1013904223u;
            mark_scenery_footprint({i32(seed >> 16) % 65536, i32(seed & 0xFFFF)}, 600, true);
        }
    }
    state.SetItemsProcessed(state.iterations() * 4000);
}

void footprint_clears(benchmark::State &state)
{
    if (!open_map()) {
        state.SkipWithError("the map could not be built");
        return;
    }
    u32 seed = 7;
    for (auto _ : state) {
        seed = seed * 1664525u + 1013904223u;
        mark_scenery_footprint({i32(seed >> 16) % 65536, i32(seed & 0xFFFF)}, 600, false);
    }
    state.counters["per_tick"] = benchmark::Counter(double(state.iterations()) * TICK_SECONDS,
        benchmark::Counter::kIsRate);
}

void fence_segments(benchmark::State &state)
{
    if (!open_map()) {
        state.SkipWithError("the map could not be built");
        return;
    }
    u32 seed = 3;
    for (auto _ : state) {
        seed = seed * 1664525u + 1013904223u;
        world_point2d from = {i32(seed >> 16) % 65536, i32(seed & 0xFFFF)};
        world_point2d to = {65535 - from.x, 65535 - from.y};
        mark_connector_segment(from, to, true);
        mark_connector_segment(from, to, false);
    }
    state.counters["per_tick"] = benchmark::Counter(double(state.iterations()) * TICK_SECONDS,
        benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(footprints_at_map_start)->Unit(benchmark::kMillisecond);
BENCHMARK(footprint_clears);
BENCHMARK(fence_segments);

BENCHMARK_MAIN();
