// Loading a 16 x 16-block mesh (262,144 cells) with 4000 markers against
// reading its tag's bytes: the "ratio" counter divides the load time (swapping,
// media flags, marker numbering included) by the plain read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_map.h"

namespace {

// Compares preparing a large map for play with merely reading the same tag's bytes. The map is
// built once per process and found again by its tag; each pass then loads it, numbers its markers,
// disposes of it and reads the raw bytes into a buffer allocated beforehand. Only the load with
// its markers and the read are timed.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bench_map &large_map(bool *ready)
{
    static bench_map map;
    static bool built = false, tried = false;
    // Set before the build, so a failed attempt is remembered and not repeated.
    if (!tried) {
        tried = true;
        std::string source = "size 16 16\nrect 100 100 300 300 media 3 surface 40\nrect 0 0 511 0 killed\n";
        source += "palette type 3 definition_tag 'unit'\npalette type 1 definition_tag 'scen'\n";
        // Every third marker, 1334 in all, uses palette type 1. Positions wrap at 262144: marker
        // 3000 lands at x 183000 and y 339000 - 262144 = 76856.
        for (i32 i = 0; i < 4000; i++)
            source += "marker type " + std::to_string(i % 3 == 0 ? 1 : 3) + " position " + std::to_string((i * 61) % 262144) +
                      " " + std::to_string((i * 113) % 262144) + " 0\n";
        built = write_bench_map(&map, source);
    }
    *ready = built;
    return map;
}

void load_against_read(benchmark::State &state)
{
    bool ready;
    large_map(&ready);
    tag_handle handle = find_tag('mesh', 'bnch');
    tag_info info;
    // The order matters: the tag is queried only once its handle is known to be valid.
    if (!ready || handle == NONE || !get_tag_info(handle, &info)) {
        state.SkipWithError("the map could not be built");
        return;
    }
    std::vector<u8> bytes(std::size_t(info.size));
    double load_time = 0, read_time = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!load_bench_map()) {
            state.SkipWithError("the map did not load");
            return;
        }
        initialize_markers_for_new_map();
        load_time += seconds_since(start);
        // Disposal falls between the two timed spans and lets the next pass load afresh.
        dispose_mesh();

        start = std::chrono::steady_clock::now();
        tag_file_read(handle, 0, u32(bytes.size()), bytes.data());
        read_time += seconds_since(start);
    }
    state.counters["ratio"] = read_time > 0 ? load_time / read_time : 0;
}

}  // namespace

BENCHMARK(load_against_read)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
