// One frame of the interface over a game, as the shell draws it, on the
// Ashford battle at its start (offscreen, 640 x 480): the console full of its
// fifty lines, the overhead map open over some four hundred units (it
// draws at most 400 dots), the bars with the selection's tally row, and every
// dialog composited over the frame. The world itself is left out: its own
// benchmark measures it. "frames_per_33ms" is how many such overlays fit in
// the 33 ms of one frame at 30 frames a second; "dots" the units the map drew,
// "console_lines" the lines on screen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "game/shell.h"
#include "interface/action_queue.h"
#include "interface/console.h"
#include "interface/game_interface.h"
#include "interface/overhead_map.h"
#include "interface/observer.h"
#include "render/frame.h"
#include "render/opengl_frame.h"
#include "support/demo_battle.h"
#include "support/drawn_frame.h"

namespace fs = std::filesystem;

namespace {

bool prepare()
{
    return prepare_bench_battle_folder("interface-overlay-bench", fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit");
}

void BM_interface_overlay(benchmark::State &state)
{
    if (!prepare()) {
        state.SkipWithError("the demo battle folder could not be prepared");
        return;
    }
    if (start_scripted_game(demo_battle_setup(), nullptr) != scripted_game_started) {
        state.SkipWithError("the battle did not start");
        return;
    }
    if (!can_draw_world_frames()) {
        state.SkipWithError("no OpenGL screen to draw into");
        end_scripted_game();
        return;
    }
    // The console in its long form, every line in use.
    set_console_mode(0);
    for (i32 i = 0; i < 60; i++) console_printf(0, "Line %d of the battle's chatter: the fords hold.", i);
    // Watched as a film of a network game, the map shows every unit, both
    // hosts and the animals; it opens to the end of its fade.
    game_globals->game_kind = game_kind_film;
    game_globals->network_game_type = 1;
    initialize_overhead_map_for_new_map();
    set_overhead_map_open(true);
    for (i32 i = 0; i < 60; i++) {
        action_queue_record nothing = {};
        nothing.key_code = NO_KEY_CODE;
        nothing.typed_character = -1;
        overhead_map_handle_input(&nothing);
    }
    render_view view;
    build_observer_view(&view, 1);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        overhead_map_draw(&view);
        shell_draw_interface_frame();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double per_frame = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["frames_per_33ms"] = per_frame > 0 ? (1.0 / 30.0) / per_frame : 0;
    const overhead_map_figures figures = get_overhead_map_figures();
    state.counters["dots"] = figures.dot_count;
    state.counters["console_lines"] = get_console_line_count();
    state.counters["bars"] = get_game_interface_dialog(bar_top) != nullptr;
    if (!figures.active) state.SkipWithError("Ashford's overhead map is not active");
    end_scripted_game();
}
BENCHMARK(BM_interface_overlay)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
