// A saved game's catch-up over a long recorded game with the stubbed world:
// the "ratio" counter is replayed ticks per second over the 30 that real
// time needs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/commands.h"
#include "core/command_dispatcher.h"
#include "core/game_data.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/tag_files.h"
#include "support/scripted_start.h"

namespace fs = std::filesystem;

namespace {

// At 30 ticks a second this is about 667 seconds of play, or 11 minutes.
constexpr u32 RECORDED_TICKS = 20000;
fs::path folder;
// Also tells set_up() that the game has already been recorded: any value but NONE_TAG makes it
// return at once.
tag saved_tag = NONE_TAG;

// Used both for recording and for the replay. It aborts the program on failure, since no figure
// could be measured without the game.
void start(const game_setup &setup)
{
    std::string failure;
    if (start_scripted_game(setup, &failure) != scripted_game_started) {
        std::fprintf(stderr, "the scripted game did not start as its setup says: %s\n", failure.c_str());
        std::abort();
    }
}

// The frame counter advances once for each record before the update is asked for the same number.
void frame(i16 records)
{
    for (i16 i = 0; i < records; i++) advance_frame_counter();
    update_game(records);
}

// Plays a long local game with a command every frame and saves it.
void set_up()
{
    // The library may call the benchmark function several times while it settles on an iteration
    // count, and the long game should be played only once.
    if (saved_tag != NONE_TAG) return;
    folder = fs::temp_directory_path() / ("kest-bench-film-" + std::to_string(std::random_device()()));
    fs::create_directories(folder);
    // The folder is global so that this handler, which captures nothing, can reach it. The
    // error_code form keeps a failed removal from throwing during exit.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    set_program_folder(folder.string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    std::string failure;
    if (!write_scripted_game_tags(folder, &failure) || !start_program_for_scripted_games(folder, &failure)) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::abort();
    }

    start(make_scripted_setup(game_kind_local, SCRIPTED_MESH, 0x1234567));
    alignas(8) u8 buffer[64];
    u8 payload[40] = {};
    // Each pass sends one command and then runs a frame of one record. The buffer is filled afresh
    // every time, and its 64 bytes must hold the 40-byte payload as well as whatever the command
    // adds.
    while (game_globals->game_time < RECORDED_TICKS) {
        command_writer writer;
        begin_command(&writer, buffer, sizeof(buffer), overhead_map_mark_command);
        append_command_data(&writer, sizeof(payload), payload, nullptr);
        send_command(buffer);
        frame(1);
    }
    save_game();
    // The tag is read while the game is still up, before end_scripted_game().
    saved_tag = get_recording_globals()->saved_game_tag;
    end_scripted_game();
    clear_error();
}

void BM_saved_game_catch_up(benchmark::State &state)
{
    set_up();
    u64 ticks = 0;
    double seconds = 0;
    for (auto _ : state) {
        game_setup setup;
        saved_game_extras extras;
        tag_handle handle = find_tag('save', saved_tag);
        if (!open_saved_game(handle, &setup, &extras)) {
            state.SkipWithError("the saved game did not open");
            return;
        }
        // Timing covers the game's start and the whole catch-up, but neither opening the save nor
        // ending the game.
        auto begin = std::chrono::steady_clock::now();
        start(setup);
        // The limit is raised to match the 1800 asked for in each update below. At that size 20000
        // ticks need at least 12 updates.
        set_maximum_ticks_per_frame(1800);
        while (!recording_is_not_playing()) update_game(1800);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ticks += game_globals->game_time;
        end_scripted_game();
        clear_error();
    }
    state.counters["ticks"] = double(ticks);
    // Ticks and seconds are both summed over the iterations: 20000 ticks in 2 seconds are 10000 a
    // second, a ratio of about 333.
    state.counters["ratio"] = seconds > 0 ? (double(ticks) / seconds) / 30.0 : 0;
}
BENCHMARK(BM_saved_game_catch_up)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
