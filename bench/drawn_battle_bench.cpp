// The Ashford battle's film replayed drawn, as a player's game draws it: each
// frame runs the game's update, draws the world for the camera, draws the
// interface over it and ends the frame, into the offscreen screen at 640 × 480
// and 1024 × 768. A frame counts as done when the renderer has finished its
// pixels (the pipeline is drained after the swap), as a display would need.
//
// The camera looks straight down on the whole battle from high over the
// river: every soldier of both hosts is in view ("units_in_view" is the mean
// of the live units inside the view, "units_in_view_min" the least in any
// frame, "models_drawn" the models the frame queued).
//
// Counters: "mean_ratio" and "p99_ratio" are the mean and the 99th percentile
// frame time over the 33.3 ms of a frame at 30 frames a second (at most 1 is
// within budget); "frames" the frames drawn. BM_drawn_battle_split drains the
// pipeline after every step as well, so that each part's time includes its
// pixels, and reports the mean milliseconds a frame spends in the simulation,
// the object pass, the models, the terrain (with the water), the sprites,
// the rest of the world's passes, the interface and the swap.
//
// The film is recorded once to tick KEST_DRAWN_BATTLE_TO (default 600: the
// march on the fords and the first clashes, while both hosts stand whole) and
// replayed headless to tick KEST_DRAWN_BATTLE_FROM (default 0), then drawn to
// its end. The tests' brief run draws a few frames. "cpu_main_ms" and
// "cpu_all_ms" are the processor time a frame took on the main thread and on
// all threads (the software renderer rasterises on threads of its own), and
// "cpu_main_p99_ms" the main thread's 99th percentile.
//
// BM_drawn_battle_real_time plays the same film as a player's game does, in
// real time: the shell's own passes (events pumped, the input thread's 30
// records a second drained, the game updated, frames drawn and swapped, the
// idle passes waiting), at 640 × 480 and 1024 × 768, over the film's ticks from
// KEST_DRAWN_BATTLE_FROM to KEST_DRAWN_BATTLE_TO. "cpu_ms_per_s" is the whole
// process's processor time (the input thread and the renderer's threads
// included) for each second of play, "cpu_main_ms_per_s" the main thread's;
// "swaps_per_s" and "ticks_per_s" the frames ended and the game ticks a second.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include "game/shell.h"
#include "interface/action_queue.h"
#include "render/display_devices.h"
#include "render/opengl_frame.h"
#include "world/skelmodel_instances.h"
#include "render/skelmodel_drawing.h"
#include "support/demo_battle.h"
#include "support/drawn_frame.h"

namespace fs = std::filesystem;

namespace {

constexpr double FRAME_BUDGET_SECONDS = 1.0 / 30.0;

u32 environment_ticks(const char *name, u32 otherwise)
{
    const char *text = std::getenv(name);
    if (!text || !*text) return otherwise;
    return u32(std::strtoul(text, nullptr, 10));
}

u32 draw_from() { return environment_ticks("KEST_DRAWN_BATTLE_FROM", 0); }
u32 draw_to() { return std::max(environment_ticks("KEST_DRAWN_BATTLE_TO", 600), draw_from() + 1); }

bool prepare()
{
    return prepare_bench_battle_folder("drawn-battle-bench", fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit");
}

// The battle's film to tick `ticks`, recorded once.
tag battle_film(u32 ticks)
{
    static tag film = NONE_TAG;
    if (film != NONE_TAG) return film;
    if (start_scripted_game(demo_battle_setup(), nullptr) != scripted_game_started) return NONE_TAG;
    size_t next_order = 0;
    play_demo_battle(ticks, 5, &next_order);
    stop_recording();
    const std::vector<u8> bytes = read_tag_bytes('reco', last_recording_tag());
    end_scripted_game();
    if (bytes.empty()) return NONE_TAG;
    tag_handle copy = create_local_tag('reco', "drawn battle", RECORDING_VERSION);
    tag_info info;
    if (copy == NONE || !tag_file_write(&copy, 0, u32(bytes.size()), bytes.data()) || !get_tag_info(copy, &info))
        return NONE_TAG;
    return film = info.subgroup_tag;
}

// Waits until the renderer has finished every pixel asked of it.
void drain_pipeline()
{
    using finish_procedure = void (*)();
    static finish_procedure finish = reinterpret_cast<finish_procedure>(SDL_GL_GetProcAddress("glFinish"));
    if (finish) finish();
}

// ---------------------------------------------------------------- the split of a frame

enum frame_part : u8 {
    part_simulation,
    part_object_pass,
    part_models,
    part_terrain,
    part_sprites,
    part_other_world,
    part_interface,
    part_swap,
    PART_COUNT
};
const char *const part_names[PART_COUNT] = {
    "ms_simulation", "ms_object_pass", "ms_models", "ms_terrain", "ms_sprites", "ms_other_world", "ms_interface", "ms_swap"};

// The world frame's steps and the part each begins; a step not named here
// goes on in the part before it.
struct step_part {
    const char *step;
    frame_part part;
};
const step_part step_parts[] = {
    {"reset_pool", part_object_pass},
    {"opengl_draw_world_frame(view)", part_terrain},
    {"clear_depth", part_terrain},
    {"camera_projection", part_terrain},
    {"skelmodels_first_pass", part_models},
    {"mesh_lighting_pass", part_terrain},
    {"shbl_decals", part_terrain},
    {"mesh_texture_pass", part_terrain},
    {"skelmodels_second_pass", part_models},
    {"media_surfaces", part_terrain},
    {"highlights_pass_0", part_other_world},
    {"world_markers", part_other_world},
    {"highlights_pass_1", part_other_world},
    {"sprites", part_sprites},
    {"lightning", part_other_world},
    {"highlight_rings", part_other_world},
    {"selection_rectangle", part_other_world},
    {"overhead_map", part_interface},
    {"flash", part_other_world},
    {"end_skelmodel_frame", part_models},
};

struct frame_split {
    bool draining = false;
    frame_part part = part_simulation;
    std::chrono::steady_clock::time_point since;
    double seconds[PART_COUNT] = {};

    void enter(frame_part next)
    {
        if (draining) drain_pipeline();
        const auto now = std::chrono::steady_clock::now();
        seconds[part] += std::chrono::duration<double>(now - since).count();
        since = now;
        part = next;
    }
};
frame_split split;

void enter_step(const char *step)
{
    for (const step_part &entry : step_parts)
        if (std::strcmp(entry.step, step) == 0) {
            split.enter(entry.part);
            return;
        }
    // The post-frame callbacks draw over the finished world.
    if (std::strncmp(step, "post_frame_callbacks", 20) == 0 && split.part != part_interface) split.enter(part_interface);
}

// ---------------------------------------------------------------- the camera

// Straight down from high over the river's middle, with a wide lens: both
// hosts, their wings at the fords and the camps behind them in one view.
void aim_over_the_battle(render_view *view)
{
    view->camera = {65536, 65536, 26000};
    view->angles[VIEW_FACING] = 16384;
    view->angles[VIEW_ELEVATION] = angle(65536 - 16384);
    view->field_of_view = 110.0f;
}

// Main-thread and whole-process processor time: on a machine others share,
// the renderer's threads wait for cores, and these show the work itself.
double processor_seconds(clockid_t clock)
{
    timespec now = {};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Whether a world point lies inside the view the renderer last drew.
bool point_in_view(const render_view &view, const world_point3d &point)
{
    i16 at[3];
    transform_point_to_view(&view, point, at, false);
    const i64 depth = -i64(at[2]);
    if (depth <= 0 || depth >= 32767) return false;
    return std::abs(i64(at[0])) * view.focal_x <= depth * view.half_width &&
           std::abs(i64(at[1])) * view.focal_y <= depth * view.half_height;
}

i32 soldiers_in_view()
{
    const render_view *view = render_get_view();
    if (!view) return 0;
    i32 count = 0;
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = static_cast<const monster_data *>(get_data_array_element(&monster_data_array, i));
        if (!monster || monster->object < 0) continue;
        const object_data *body = get_object(monster->object);
        if (body && point_in_view(*view, body->position)) count++;
    }
    return count;
}

// ---------------------------------------------------------------- the replay

void drawn_battle(benchmark::State &state, bool draining)
{
    const i16 width = i16(state.range(0)), height = i16(state.range(1));
    const tag film = prepare() ? battle_film(draw_to()) : NONE_TAG;
    if (film == NONE_TAG) {
        state.SkipWithError("the battle's film could not be made");
        return;
    }
    std::vector<double> frame_seconds, frame_thread_seconds;
    double part_seconds[PART_COUNT] = {};
    i64 units_total = 0, models_total = 0;
    i32 units_least = 0x7FFFFFFF;
    double thread_seconds = 0, process_seconds = 0;
    for (auto _ : state) {
        game_setup setup;
        if (!open_recording(film, &setup, true) || start_scripted_game(setup, nullptr) != scripted_game_started) {
            state.SkipWithError("the film's game did not start");
            break;
        }
        if (!use_screen_size(width, height)) {
            state.SkipWithError("the offscreen screen has no mode of that size");
            break;
        }
        game_globals->speed_index = 5;
        while (game_globals->game_time < draw_from() && !recording_is_not_playing()) play_frame(1);

        split = {};
        split.draining = draining;
        render_trace = enter_step;
        opengl_frame_trace = enter_step;
        static render_view view;
        const double thread_start = processor_seconds(CLOCK_THREAD_CPUTIME_ID);
        const double process_start = processor_seconds(CLOCK_PROCESS_CPUTIME_ID);
        for (u32 frames = 0; game_globals->game_time < draw_to() && frames < 4 * draw_to(); frames++) {
            if (recording_is_not_playing()) break;
            const auto begin = std::chrono::steady_clock::now();
            const double thread_begin = processor_seconds(CLOCK_THREAD_CPUTIME_ID);
            split.since = begin;
            split.part = part_simulation;
            play_frame(1);
            split.enter(part_object_pass);
            build_observer_view(&view, 1);
            aim_over_the_battle(&view);
            render_frame(&view);
            split.enter(part_interface);
            const i32 units = soldiers_in_view();
            const skelmodel_draw_item *items = nullptr;
            models_total += get_queued_skelmodels(&items);
            shell_draw_interface_frame();
            split.enter(part_swap);
            drain_pipeline();
            split.enter(part_simulation);
            frame_seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
            frame_thread_seconds.push_back(processor_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_begin);
            units_total += units;
            units_least = std::min(units_least, units);
        }
        thread_seconds += processor_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;
        process_seconds += processor_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
        render_trace = nullptr;
        opengl_frame_trace = nullptr;
        for (i32 p = 0; p < PART_COUNT; p++) part_seconds[p] += split.seconds[p];
        if (game_globals->flags & GAME_FLAG_OUT_OF_SYNC) state.SkipWithError("the replay fell out of sync");
        end_scripted_game();
    }
    if (frame_seconds.empty()) return;
    const double frames = double(frame_seconds.size());
    double sum = 0;
    for (double s : frame_seconds) sum += s;
    std::sort(frame_seconds.begin(), frame_seconds.end());
    const size_t p99 = std::min(frame_seconds.size() - 1, size_t(0.99 * frames));
    state.counters["frames"] = frames;
    state.counters["mean_ratio"] = sum / frames / FRAME_BUDGET_SECONDS;
    state.counters["p99_ratio"] = frame_seconds[p99] / FRAME_BUDGET_SECONDS;
    state.counters["units_in_view"] = double(units_total) / frames;
    state.counters["units_in_view_min"] = units_least;
    state.counters["models_drawn"] = double(models_total) / frames;
    state.counters["cpu_main_ms"] = thread_seconds * 1000.0 / frames;
    state.counters["cpu_all_ms"] = process_seconds * 1000.0 / frames;
    std::sort(frame_thread_seconds.begin(), frame_thread_seconds.end());
    state.counters["cpu_main_p99_ms"] = frame_thread_seconds[p99] * 1000.0;
    if (draining)
        for (i32 p = 0; p < PART_COUNT; p++) state.counters[part_names[p]] = part_seconds[p] * 1000.0 / frames;
}

void BM_drawn_battle(benchmark::State &state)
{
    drawn_battle(state, false);
}
BENCHMARK(BM_drawn_battle)->Args({640, 480})->Args({1024, 768})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_drawn_battle_split(benchmark::State &state)
{
    drawn_battle(state, true);
}
BENCHMARK(BM_drawn_battle_split)->Args({1024, 768})->Iterations(1)->Unit(benchmark::kMillisecond);

// The film played by the shell's own loop, paced by the real input thread.
void BM_drawn_battle_real_time(benchmark::State &state)
{
    const tag film = prepare() ? battle_film(draw_to()) : NONE_TAG;
    if (film == NONE_TAG) {
        state.SkipWithError("the battle's film could not be made");
        return;
    }
    double wall_seconds = 0, process_seconds = 0, thread_seconds = 0;
    u32 swaps = 0, ticks = 0;
    for (auto _ : state) {
        game_setup setup;
        if (!open_recording(film, &setup, true) || start_scripted_game(setup, nullptr) != scripted_game_started) {
            state.SkipWithError("the film's game did not start");
            break;
        }
        if (!use_screen_size(i16(state.range(0)), i16(state.range(1)))) {
            state.SkipWithError("the offscreen screen has no mode of that size");
            break;
        }
        game_globals->speed_index = 5;
        while (game_globals->game_time < draw_from() && !recording_is_not_playing()) play_frame(1);

        // The program's start left the main menu asked for; this game is the screen.
        shell_set_next_state(NONE);
        set_input_sampling_enabled(true);
        flush_action_queue();
        const u32 first_tick = game_globals->game_time;
        const u32 first_swap = opengl_get_frame_counter();
        const auto begin = std::chrono::steady_clock::now();
        const double thread_start = processor_seconds(CLOCK_THREAD_CPUTIME_ID);
        const double process_start = processor_seconds(CLOCK_PROCESS_CPUTIME_ID);
        // A minute for each 30 seconds of film bounds a starved input thread.
        const auto limit = std::chrono::seconds(60 + 2 * (draw_to() - draw_from()) / 30);
        while (game_globals->game_time < draw_to() && !recording_is_not_playing() &&
               game_globals->shell_state == shell_state_game && std::chrono::steady_clock::now() - begin < limit)
            shell_iterate();
        process_seconds += processor_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
        thread_seconds += processor_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;
        wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        swaps += opengl_get_frame_counter() - first_swap;
        ticks += game_globals->game_time - first_tick;
        set_input_sampling_enabled(false);
        flush_action_queue();
        if (game_globals->flags & GAME_FLAG_OUT_OF_SYNC) state.SkipWithError("the replay fell out of sync");
        end_scripted_game();
    }
    if (wall_seconds <= 0) return;
    state.counters["cpu_ms_per_s"] = process_seconds * 1000.0 / wall_seconds;
    state.counters["cpu_main_ms_per_s"] = thread_seconds * 1000.0 / wall_seconds;
    state.counters["swaps_per_s"] = double(swaps) / wall_seconds;
    state.counters["ticks_per_s"] = double(ticks) / wall_seconds;
    state.counters["seconds"] = wall_seconds;
}
BENCHMARK(BM_drawn_battle_real_time)->Args({640, 480})->Args({1024, 768})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
