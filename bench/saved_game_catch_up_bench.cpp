// A saved game caught up through the game's own loading path: the Ashford
// battle of the demo data set is played with every unit through the real
// per-frame update, saved headless at a late tick (save_game_as, which the
// save screen also uses), and then reloaded as the in-game "load last save"
// does it: the shell opens the saved game, enters its game state and replays
// the film to the saved tick before play begins. "catch_up_s" is the seconds
// from the first replayed tick to the end of the catch-up (seen through the
// shell's trace), "ticks" the saved tick and "ratio" ticks per second over the
// 30 that real time needs; "cpu_s" is the main thread's processor time over
// the same span, which other work on a shared machine disturbs less.
// BM_catch_up_ashford saves at tick 18,000 (the
// mission's end); KEST_CATCH_UP_TICKS chooses another tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <string>

#include "core/saved_games.h"
#include "core/shell.h"
#include "support/demo_battle.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 ASHFORD_SAVE_TICK = 18000;
constexpr const char *SAVED_GAME_NAME = "catch-up bench";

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

u32 save_tick()
{
    const char *chosen = std::getenv("KEST_CATCH_UP_TICKS");
    const long ticks = chosen ? std::strtol(chosen, nullptr, 10) : 0;
    return ticks > 0 ? u32(ticks) : ASHFORD_SAVE_TICK;
}

// Plays the battle to the tick (or the tick before the mission's end) and
// saves it; the tick saved at, 0 when it could not be saved.
u32 play_and_save(u32 tick)
{
    if (start_scripted_game(demo_battle_setup(), nullptr) != scripted_game_started) return 0;
    size_t next_order = 0;
    play_demo_battle(tick, 5, &next_order);
    if (game_globals->game_state == game_state_over || (game_globals->flags & GAME_FLAG_ENDED)) return 0;
    const u32 saved_at = game_globals->game_time;
    return save_game_as(SAVED_GAME_NAME) ? saved_at : 0;
}

void BM_catch_up_ashford(benchmark::State &state)
{
    if (!prepare_bench_battle_folder("catch-up-bench", fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit")) {
        state.SkipWithError("the demo data set could not be built");
        return;
    }
    static const u32 saved_at = play_and_save(save_tick());
    if (!saved_at) {
        state.SkipWithError("the battle could not be saved before its end");
        return;
    }
    double seconds = 0, cpu_seconds = 0;
    u64 ticks = 0;
    shell_trace = note_shell_step;
    for (auto _ : state) {
        catch_up_running = catch_up_done = false;
        // The game menu's "load last save": the saved game opens into the
        // shell's setup and the shell's next pass enters the game state,
        // which replays it.
        reload_last_saved_game();
        if (!shell_state_change_pending()) {
            state.SkipWithError("the saved game did not open");
            break;
        }
        shell_iterate();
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
    shell_trace = nullptr;
    if (seconds > 0 && state.iterations()) {
        state.counters["ticks"] = double(ticks) / double(state.iterations());
        state.counters["catch_up_s"] = seconds / double(state.iterations());
        state.counters["cpu_s"] = cpu_seconds / double(state.iterations());
        state.counters["ratio"] = double(ticks) / seconds / 30.0;
    }
}
BENCHMARK(BM_catch_up_ashford)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
