// A saved game's catch-up over a long recorded game with the stubbed world:
// the "ratio" counter is replayed ticks per second over the 30 that real
// time needs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/commands.h"
#include "core/command_dispatcher.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/recording.h"
#include "core/saved_games.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/random.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 RECORDED_TICKS = 20000;
fs::path folder;
tag saved_tag = NONE_TAG;

void start(const game_setup &setup)
{
    dispose_recording();
    initialize_recording_for_new_map(&setup);
    set_global_random_seed(setup.parameters.head.random_seed);
    initialize_game_data(&setup);
    game_globals->sync_countdown = SYNC_CHECK_COUNTDOWN;
    initialize_players_for_new_map(i16(setup.player_count), nullptr, setup.local_player_index);
    initialize_commands_for_new_map();
}

void frame(i16 records)
{
    for (i16 i = 0; i < records; i++) advance_frame_counter();
    update_game(records);
}

// Plays a long local game with a command every frame and saves it.
void set_up()
{
    if (saved_tag != NONE_TAG) return;
    folder = fs::temp_directory_path() / ("kest-bench-film-" + std::to_string(std::random_device()()));
    fs::create_directories(folder);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    set_program_folder(folder.string().c_str());
    tag_files_initialize();
    tag_files_open(false, nullptr, 0, NONE);
    tag_handle names = create_local_tag('stli', "inrf", 1);
    const char text[] = "last recording\r\nbench save\r\n";
    tag_file_write(&names, 0, sizeof(text) - 1, text);
    tag_files_open(false, nullptr, 0, NONE);
    initialize_definitions();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    allocate_game_data();
    initialize_commands();
    initialize_recording();

    game_setup setup = {};
    initialize_game_setup(&setup, game_kind_local, 'mesa');
    setup.parameters.head.time_limit = 0;
    setup.player_count = 2;
    start(setup);
    alignas(8) u8 buffer[64];
    u8 payload[40] = {};
    while (game_globals->game_time < RECORDED_TICKS) {
        command_writer writer;
        begin_command(&writer, buffer, sizeof(buffer), overhead_map_mark_command);
        append_command_data(&writer, sizeof(payload), payload, nullptr);
        send_command(buffer);
        frame(1);
    }
    save_game();
    saved_tag = get_recording_globals()->saved_game_tag;
    stop_recording();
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
        auto begin = std::chrono::steady_clock::now();
        start(setup);
        set_maximum_ticks_per_frame(1800);
        while (!recording_is_not_playing()) update_game(1800);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ticks += game_globals->game_time;
        stop_recording();
        clear_error();
    }
    state.counters["ticks"] = double(ticks);
    state.counters["ratio"] = seconds > 0 ? (double(ticks) / seconds) / 30.0 : 0;
}
BENCHMARK(BM_saved_game_catch_up)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
