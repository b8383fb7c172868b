// Both armies' skins built from the demo soldier's skin stack, against one
// frame at 30 a second: each army's colours recolour the tunic and trim and
// paint a logo, with the recolour tables cold (another eight colours asked
// for in between). The counter "per_frame" is how many such builds fit in
// 1/30 s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_map.h"
#include "dialogs/bitmaps.h"
#include "kit/data_kinds.h"
#include "render/skins.h"
#include "world/texture_stacks.h"

namespace {

constexpr double FRAME_SECONDS = 1.0 / 30;

u8 logo[64 * 64 * 4];

bool soldier_skins(i16 slots[2])
{
    static bool loaded = false, tried = false;
    static bench_map map;
    if (!tried) {
        tried = true;
        std::vector<u8> source;
        kit_tag skin = make_kit_tag('txst', "soldier skin", {}, 'dsks', 1);
        std::string problem;
        const std::string folder = std::string(KEST_SOURCE_DIR) + "/content/models";
        loaded = kit_read_whole_file(folder + "/soldier_skin.txst", &source) &&
                 kit_build_txst(source, folder, &skin, &problem) && write_bench_map(&map, "size 2 2\n", {skin}) &&
                 load_bench_map();
        for (i32 i = 0; i < 64 * 64 * 4; i++) logo[i] = u8(i * 13);
        skin_logo_pixels = [](i32) -> const u8 * { return logo; };
    }
    if (!loaded) return false;
    const i16 stack = get_texture_stack('dsks', false);
    const rgb_color colours[4] = {{0, 0, 65535, 0}, {65535, 65535, 65535, 0}, {65535, 0, 0, 0}, {65535, 65535, 0, 0}};
    slots[0] = get_skin_slot(stack, 0, &colours[0], &colours[1], 1);
    slots[1] = get_skin_slot(stack, 0, &colours[2], &colours[3], 2);
    return slots[0] != NONE && slots[1] != NONE;
}

void build_both_armies_skins(benchmark::State &state)
{
    i16 slots[2];
    if (!soldier_skins(slots)) {
        state.SkipWithError("the soldier's skin could not be loaded");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (u16 c = 1; c <= 8; c++) get_recolour_table(u16(c * 0x0C63));
        state.ResumeTiming();
        for (i16 slot : slots) {
            i32 width, height;
            u8 channels;
            benchmark::DoNotOptimize(build_skin_pixels(slot, &width, &height, &channels));
        }
    }
    state.counters["per_frame"] =
        benchmark::Counter(FRAME_SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(build_both_armies_skins)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
