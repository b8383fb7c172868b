// A screen of new players' logos: 100 decodes (file read, key check, JPEG
// decode, the two halvings) against the 33 ms of one frame at 30 Hz. The
// "frame_fraction" counter is the time of the 100 decodes over 33.3 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "kit/jpeg_encoder.h"
#include "net/logo_cache.h"

namespace {

std::vector<u8> make_logo(i32 seed)
{
    std::vector<u8> rgba(LOGO_WIDTH * LOGO_WIDTH * 4);
    for (i32 i = 0; i < LOGO_WIDTH * LOGO_WIDTH; i++) {
        i32 x = i % LOGO_WIDTH, y = i / LOGO_WIDTH;
        rgba[std::size_t(i * 4)] = u8(x * 4 + seed);
        rgba[std::size_t(i * 4 + 1)] = u8(y * 4 + seed * 3);
        rgba[std::size_t(i * 4 + 2)] = u8((x + y) * 2);
        rgba[std::size_t(i * 4 + 3)] = (x - 32) * (x - 32) + (y - 32) * (y - 32) < 900 ? 255 : 0;
    }
    std::vector<u8> jpeg;
    std::string problem;
    if (!kit_encode_jpeg_with_alpha(rgba.data(), LOGO_WIDTH, LOGO_WIDTH, 50, &jpeg, &problem)) std::abort();
    return jpeg;
}

void hundred_logo_decodes(benchmark::State &state)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kest_logo_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    set_program_folder(pattern.c_str());
    initialize_logo_table();
    // Two sets of 100: each pass decodes the set the slots do not hold.
    std::vector<i16> logos;
    for (i32 seed = 0; seed < 2 * LOGO_DECODED_SLOTS; seed++) {
        std::vector<u8> data = make_logo(seed);
        if (data.size() > std::size_t(LOGO_BLOCK_SIZE)) {
            state.SkipWithError("a logo came out larger than a block");
            return;
        }
        logos.push_back(add_logo(nullptr, data.data(), i32(data.size())));
    }
    double seconds = 0;
    i32 set = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (i32 i = 0; i < LOGO_DECODED_SLOTS; i++)
            benchmark::DoNotOptimize(get_logo_pixels(logos[std::size_t(set * LOGO_DECODED_SLOTS + i)]));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        set ^= 1;
    }
    state.counters["frame_fraction"] = seconds / double(state.iterations()) / (1.0 / 30.0);
    write_logo_table();
    set_program_folder(nullptr);
    std::filesystem::remove_all(pattern);
}
BENCHMARK(hundred_logo_decodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
