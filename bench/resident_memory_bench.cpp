// Resident memory with the Ashford battle drawn and heard, as a player plays
// it: the mission played at no more than 30 frames a second (its script
// driving both hosts, the southern player's orders given as clicks would
// give them), each frame drawn at 1024 × 768 with the interface over it for
// the player's own camera, the sound manager updated with the device mixing
// in real time; mission after mission until the run's time is up.
//
// The run lasts KEST_MEMORY_MINUTES (default 10) and the resident size is
// sampled once every KEST_MEMORY_SAMPLE_SECONDS (default 60), first when the
// first mission has loaded. Counters: "rss_mb_first", "rss_mb_peak" and
// "rss_mb_last" over the samples, "growth_mb" from the first sample to the
// last and "growth_after_first_period_mb" from the second (once the first
// frames have filled the texture and sound caches), "rss_mb_<n>" each sample, and the missions and frames played. The
// goal is under 384 MB and no growth. The tests' brief run lasts seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "render/display_devices.h"
#include "sound/sound_manager.h"
#include "support/demo_battle.h"
#include "support/drawn_frame.h"

namespace fs = std::filesystem;

namespace {

double environment_number(const char *name, double otherwise)
{
    const char *text = std::getenv(name);
    if (!text || !*text) return otherwise;
    const double value = std::strtod(text, nullptr);
    return value > 0 ? value : otherwise;
}

double resident_megabytes()
{
    std::ifstream statm("/proc/self/statm");
    u64 size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * 4096.0 / (1024.0 * 1024.0);
}

void BM_resident_memory_drawn_and_heard(benchmark::State &state)
{
    if (!prepare_bench_battle_folder("resident-memory-bench", fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit")) {
        state.SkipWithError("the demo data set could not be built");
        return;
    }
    using clock = std::chrono::steady_clock;
    const auto run = std::chrono::duration<double>(60.0 * environment_number("KEST_MEMORY_MINUTES", 10.0));
    const auto period = std::chrono::duration<double>(environment_number("KEST_MEMORY_SAMPLE_SECONDS", 60.0));
    constexpr auto frame_time = std::chrono::duration<double>(1.0 / 30.0);
    std::vector<double> samples;
    u64 missions = 0, frames = 0;
    bool heard = true;
    for (auto _ : state) {
        const auto start = clock::now();
        auto next_sample = start;
        while (clock::now() - start < run) {
            if (start_scripted_game(demo_battle_setup(u32(DEMO_BATTLE_SEED + missions)), nullptr) !=
                    scripted_game_started ||
                !use_screen_size(1024, 768)) {
                state.SkipWithError("the battle did not start drawn");
                return;
            }
            heard = heard && sound_manager_is_active();
            missions++;
            size_t next_order = 0;
            game_globals->speed_index = 5;
            auto next_frame = clock::now();
            while (clock::now() - start < run && game_globals->game_state != game_state_over &&
                   !(game_globals->flags & GAME_FLAG_ENDED)) {
                if (clock::now() >= next_sample) {
                    samples.push_back(resident_megabytes());
                    next_sample += std::chrono::duration_cast<clock::duration>(period);
                }
                play_demo_battle(game_globals->game_time + 1, 5, &next_order);
                draw_world_and_interface_as_the_shell_does();
                update_sound_manager(1);
                frames++;
                next_frame += std::chrono::duration_cast<clock::duration>(frame_time);
                if (next_frame > clock::now()) std::this_thread::sleep_until(next_frame);
                else next_frame = clock::now();
            }
            // The last sample with the last mission still loaded.
            if (clock::now() - start >= run) samples.push_back(resident_megabytes());
            end_scripted_game();
        }
    }
    if (!heard) state.SkipWithError("the game ran without sound");
    if (samples.empty()) return;
    state.counters["rss_mb_first"] = samples.front();
    state.counters["rss_mb_last"] = samples.back();
    state.counters["rss_mb_peak"] = *std::max_element(samples.begin(), samples.end());
    state.counters["growth_mb"] = samples.back() - samples.front();
    // After the first period the caches have filled: what is left is growth.
    if (samples.size() > 2) state.counters["growth_after_first_period_mb"] = samples.back() - samples[1];
    for (size_t i = 0; i < samples.size(); i++) state.counters["rss_mb_" + std::to_string(i)] = samples[i];
    state.counters["missions"] = double(missions);
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_resident_memory_drawn_and_heard)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
