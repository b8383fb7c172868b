// A saved game caught up through the game's own loading path: the Ashford
// battle of the demo data set is played with every unit through the real
// per-frame update and saved headless (save_game_as, which the save screen
// also uses) at the end of its opening (tick 6,000) and at the mission's end
// (tick 18,000); each is then opened as the load screen's choice is, and the
// shell's next pass enters the game state, which replays the film to the
// saved tick before play begins. "catch_up_s" is the seconds from the first
// replayed tick to the end of the catch-up (seen through the shell's trace),
// "ticks" the saved tick and "ratio" ticks per second over the 30 that real
// time needs; "cpu_s" is the main thread's processor time over the same span,
// which other work on a shared machine disturbs less. "hour_s" is an hour's
// game caught up at the same pace: from the opening, an hour as crowded as
// Ashford's first clashes, with some 400 units. KEST_CATCH_UP_TICKS chooses
// one save tick in place of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "core/saved_games.h"
#include "game/shell.h"
#include "support/demo_battle.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 ASHFORD_SAVE_TICK = 18000;
// The march on the fords and the main clashes, with nearly every unit alive:
// the densest stretch of the battle.
constexpr u32 OPENING_SAVE_TICK = 6000;
constexpr double HOUR_TICKS = 30.0 * 3600.0;

using clock_type = std::chrono::steady_clock;
clock_type::time_point catch_up_began, catch_up_ended;
double cpu_began = 0, cpu_ended = 0;

double thread_cpu_seconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
bool catch_up_running = false, catch_up_done = false;

// The shell says when its catch-up replays the first ticks and when it
// unmutes the sound at its end.
void note_shell_step(const char *step, i32 argument)
{
    if (std::strcmp(step, "update_game") == 0 && !catch_up_running && !catch_up_done) {
        catch_up_running = true;
        catch_up_began = clock_type::now();
        cpu_began = thread_cpu_seconds();
    } else if (std::strcmp(step, "set_sound_muted") == 0 && argument == 0 && catch_up_running) {
        catch_up_running = false;
        catch_up_done = true;
        catch_up_ended = clock_type::now();
        cpu_ended = thread_cpu_seconds();
    }
}

// The save ticks: the opening's end and the mission's, or one tick chosen.
std::vector<u32> save_ticks()
{
    const char *chosen = std::getenv("KEST_CATCH_UP_TICKS");
    const long ticks = chosen ? std::strtol(chosen, nullptr, 10) : 0;
    if (ticks > 0) return {u32(ticks)};
    return {OPENING_SAVE_TICK, ASHFORD_SAVE_TICK};
}

// The battle played once with the southern player's orders and saved at each
// tick (the last before the mission's end at the latest); the saved game of
// each tick, NONE_TAG where it could not be saved.
const std::map<u32, tag> &saved_games()
{
    static std::map<u32, tag> saved;
    static bool played = false;
    if (played) return saved;
    played = true;
    if (start_scripted_game(demo_battle_setup(), nullptr) != scripted_game_started) return saved;
    size_t next_order = 0;
    for (u32 tick : save_ticks()) {
        play_demo_battle(tick, 5, &next_order);
        if (game_globals->game_state == game_state_over || (game_globals->flags & GAME_FLAG_ENDED)) break;
        const std::string name = "catch-up at " + std::to_string(tick);
        if (game_globals->game_time == tick && save_game_as(name.c_str()))
            saved[tick] = get_recording_globals()->saved_game_tag;
    }
    end_scripted_game();
    return saved;
}

// As the load screen's choice is loaded: the saved game opens into the
// shell's setup, and the shell's next pass enters the game state, which
// replays it to its tick before play begins. False when it did not open.
bool catch_up(tag saved)
{
    catch_up_running = catch_up_done = false;
    saved_game_extras extras = {};
    if (!open_saved_game(find_tag('save', saved), get_shell_game_setup(), &extras)) return false;
    begin_saved_game_catch_up(&extras);
    shell_trace = note_shell_step;
    shell_iterate();
    shell_trace = nullptr;
    return true;
}

void BM_catch_up_ashford(benchmark::State &state)
{
    if (!prepare_bench_battle_folder("catch-up-bench", fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit")) {
        state.SkipWithError("the demo data set could not be built");
        return;
    }
    const std::vector<u32> ticks_wanted = save_ticks();
    const u32 saved_at = state.range(0) == 0 ? ticks_wanted.back() : ticks_wanted.front();
    const auto found = saved_games().find(saved_at);
    if (found == saved_games().end()) {
        state.SkipWithError("the battle could not be saved at its tick");
        return;
    }
    // The first loading bar of the process compiles the drawing's shaders:
    // one catch-up before the measured ones keeps that out of the figures.
    static const bool warmed = catch_up(saved_games().begin()->second);
    (void)warmed;
    double seconds = 0, cpu_seconds = 0;
    u64 ticks = 0;
    for (auto _ : state) {
        if (!catch_up(found->second)) {
            state.SkipWithError("the saved game did not open");
            break;
        }
        if (!catch_up_done || !game_globals || game_globals->game_time < saved_at ||
            game_globals->game_kind != game_kind_local) {
            state.SkipWithError("the saved game did not catch up to its tick");
            break;
        }
        seconds += std::chrono::duration<double>(catch_up_ended - catch_up_began).count();
        cpu_seconds += cpu_ended - cpu_began;
        ticks += game_globals->game_time;
        state.SetIterationTime(std::chrono::duration<double>(catch_up_ended - catch_up_began).count());
    }
    if (seconds > 0 && state.iterations()) {
        state.counters["ticks"] = double(ticks) / double(state.iterations());
        state.counters["catch_up_s"] = seconds / double(state.iterations());
        state.counters["cpu_s"] = cpu_seconds / double(state.iterations());
        state.counters["ratio"] = double(ticks) / seconds / 30.0;
        // An hour of play as dense as the span replayed, at this pace.
        state.counters["hour_s"] = seconds / double(ticks) * HOUR_TICKS;
    }
}
// 0: saved at the mission's end; 1: saved at the opening's end.
BENCHMARK(BM_catch_up_ashford)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
