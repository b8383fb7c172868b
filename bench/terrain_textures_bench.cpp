// Terrain textures against a frame at 60 a second: a frame that composes 20
// subsection textures again whole, over 500 marks and 500 stains, and a frame
// of 8 stain flow passes over 64 stain blocks on a slope. Counters "per_frame"
// are how many such frames fit into 1/60 s.
#include <benchmark/benchmark.h>

#include "bench_map.h"
#include "world/mesh_stains.h"
#include "world/mesh_subsections.h"
#include "render/mesh_drawing.h"

namespace {

constexpr double FRAME_SECONDS = 1.0 / 60;

// A 4 x 4-block map (8 x 8 subsections) sloping down to the east, and a stack
// of two 16 x 16 mark textures.
bench_map &stained_map(bool *ready)
{
    static bench_map map;
    static bool loaded = false;
    if (!loaded) {
        std::string source = "size 4 4\n";
        for (i32 x = 0; x < 128; x += 2)
            source += "rect " + std::to_string(x) + " 0 " + std::to_string(x + 1) + " 127 ground " +
                      std::to_string(4000 - x * 30) + "\n";
        kit_tag marks = make_kit_tag('txst', "bench marks", {}, 'bmrk', 1);
        const std::string mark_source = "texture 16 16 4 fill 160\nstack\ntexture 12 20 4 fill 90\n";
        std::string problem;
        loaded = kit_build_txst(std::vector<u8>(mark_source.begin(), mark_source.end()), ".", &marks, &problem) &&
                 write_bench_map(&map, source, {marks}) && load_bench_map();
        // 500 marks and 500 stains over the 5 x 4 subsections drawn.
        const i16 stack = loaded ? get_texture_stack('bmrk', false) : NONE;
        u32 seed = 7;
        for (i32 i = 0; loaded && i < 500; i++) {
            seed = seed * 1664525u + 1013904223u;
            const world_point3d point = {i32(seed >> 8) % (5 * 8192), i32(seed >> 3) % (4 * 8192), 0};
            add_terrain_mark(stack, i16(i & 1), u8(i & 7), point);
            add_mesh_stain(&point, 180, 20, 20, u8(64 + (i & 127)));
        }
        loaded = loaded && get_terrain_mark_count() >= 500;
    }
    *ready = loaded;
    return map;
}

void compose_twenty_subsections(benchmark::State &state)
{
    bool ready;
    stained_map(&ready);
    if (!ready) {
        state.SkipWithError("the map could not be built");
        return;
    }
    const i32 columns = get_subsection_grid_width();
    for (auto _ : state) {
        for (i32 row = 0; row < 4; row++)
            for (i32 column = 0; column < 5; column++) {
                mark_subsection_for_retexture(i16(row * columns + column));
                benchmark::DoNotOptimize(get_subsection_texture(column, row, nullptr));
            }
    }
    state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) * FRAME_SECONDS,
        benchmark::Counter::kIsRate);
}

void flow_sixty_four_blocks(benchmark::State &state)
{
    bool ready;
    stained_map(&ready);
    if (!ready) {
        state.SkipWithError("the map could not be built");
        return;
    }
    // 8 × 8 blocks of 16 stain texels: cells 0 .. 65 each way. A fresh, wet
    // stain on every block keeps them flowing.
    for (auto _ : state) {
        state.PauseTiming();
        for (i32 by = 0; by < 8; by++)
            for (i32 bx = 0; bx < 8; bx++)
                for (i32 t = 0; t < 16; t += 3) {
                    const world_point3d point = {(bx * 16 + t) * 8192 / 126, (by * 16 + t) * 8192 / 126, 0};
                    add_mesh_stain(&point, 200, 10, 10, 255);
                }
        state.ResumeTiming();
        flow_mesh_stains(0, 0, 65, 65, 8);
    }
    state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) * FRAME_SECONDS,
        benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(compose_twenty_subsections)->Unit(benchmark::kMicrosecond);
BENCHMARK(flow_sixty_four_blocks)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
