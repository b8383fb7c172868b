// Picks on the Ashford battle of the demo data set, two ways. On a stand-in
// frame: every unit's model in the draw list (about 400), the camera high over
// the fords, each model an upright cylinder. On the frame really drawn
// (OpenGL, llvmpipe on the offscreen driver), as the shell draws it: the
// observer looking down at 45 degrees over the southern host's west wing, the
// renderer's own draw list and the models' own ray test. A point pick walks
// every hit under a pixel (the models, then the ground) as a press or the
// hover pick does; a band pick walks every unit inside a rectangle as a band
// drag does each record. "ratio" is how many such picks fit in the 33 ms of
// one frame at 30 frames a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dialogs/rectangles.h"
#include "interface/observer.h"
#include "interface/picking.h"
#include "world/skelmodel_instances.h"
#include "support/demo_battle.h"
#include "support/drawn_frame.h"
#include "support/pick_frame.h"
#include "world/terrain.h"

namespace fs = std::filesystem;

namespace {

constexpr double FRAME_SECONDS = 1.0 / 30.0;

pick_frame *prepared_frame()
{
    static pick_frame *frame = nullptr;
    static bool tried = false;
    if (tried) return frame;
    tried = true;
    std::string failure;
    if (!prepare_bench_battle_folder("picking-bench", fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit") ||
        start_scripted_game(demo_battle_setup(), &failure) != scripted_game_started) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return nullptr;
    }
    size_t next_order = 0;
    play_demo_battle(60, 5, &next_order);
    frame = new pick_frame;
    // Looking down at 45 degrees, from the south, at the middle of the southern host.
    frame->draw_units();
    const std::vector<i16> soldiers = demo_battle_detail::units_of_markers(1000, 1199);
    i64 x = 0, y = 0, z = 0;
    for (i16 unit : soldiers) {
        const object_data *object = get_object(get_monster(unit)->object);
        x += object->position.x;
        y += object->position.y;
        z += object->position.z;
    }
    const i64 count = soldiers.empty() ? 1 : i64(soldiers.size());
    frame->look(i32(x / count), i32(y / count) - 24576, i32(z / count) + 24576, 16384, 57344, 1024, 768, 70.0f);
    return frame;
}

// The stand-in frame's sources: its view and draw list, the cylinders.
pick_frame *stand_in_frame()
{
    pick_frame *frame = prepared_frame();
    if (frame) frame->install();
    return frame;
}

// The battle's frame drawn for real, picks reading the renderer's view and
// draw list; false when there is no screen to draw into.
bool drawn_frame()
{
    if (!prepared_frame() || !can_draw_world_frames()) return false;
    set_picking_sources(nullptr);
    const std::vector<i16> soldiers = demo_battle_detail::units_of_markers(1000, 1199);
    if (soldiers.empty()) return false;
    const object_data *first = get_object(get_monster(soldiers[0])->object);
    constexpr i32 DISTANCE = 9 * 1024;
    const observer_position at = {first->position.x, first->position.y - DISTANCE, 16384, 0};
    set_observer_position(&at);
    observer_camera *camera = get_observer_camera();
    camera->z = mesh_height_at_point(first->position.x, first->position.y, HEIGHT_MODE_GROUND) + DISTANCE;
    camera->pitch = -8192;
    return draw_world_frame_as_the_shell_does() && draw_world_frame_as_the_shell_does();
}

// Picks that fit in one frame's time.
double ratio(i64 picks, std::chrono::steady_clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds > 0 ? FRAME_SECONDS * double(picks) / seconds : 0.0;
}

// Point picks over a width x height view, a spread of pixels.
void point_picks(benchmark::State &state, i32 models, i16 width, i16 height)
{
    i64 picks = 0, hits = 0;
    u32 pixel = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const i16 x = i16(pixel * 37 % u32(width)), y = i16(pixel * 53 % u32(height));
        pixel++;
        pick_query query;
        begin_point_pick(&query, x, y, PICK_GROUND | PICK_OBJECT);
        while (next_pick(&query)) hits++;
        picks++;
    }
    state.counters["models"] = double(models);
    state.counters["hits_per_pick"] = double(hits) / double(picks ? picks : 1);
    state.counters["ratio"] = ratio(picks, start);
}

// Band picks over the whole view.
void band_picks(benchmark::State &state, i32 models, i16 width, i16 height)
{
    i64 picks = 0, hits = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pick_query query;
        begin_rectangle_pick(&query, {0, 0, height, width}, PICK_OBJECT);
        while (next_pick(&query)) hits++;
        picks++;
    }
    state.counters["models"] = double(models);
    state.counters["units_per_band"] = double(hits) / double(picks ? picks : 1);
    state.counters["ratio"] = ratio(picks, start);
}

void BM_point_pick(benchmark::State &state)
{
    pick_frame *frame = stand_in_frame();
    if (!frame) {
        state.SkipWithError("the battle did not start");
        return;
    }
    point_picks(state, i32(frame->items.size()), 1024, 768);
}
BENCHMARK(BM_point_pick)->Unit(benchmark::kMicrosecond);

void BM_band_pick(benchmark::State &state)
{
    pick_frame *frame = stand_in_frame();
    if (!frame) {
        state.SkipWithError("the battle did not start");
        return;
    }
    band_picks(state, i32(frame->items.size()), 1024, 768);
}
BENCHMARK(BM_band_pick)->Unit(benchmark::kMicrosecond);

void BM_point_pick_drawn(benchmark::State &state)
{
    if (!drawn_frame()) {
        state.SkipWithError("no drawn frame of the battle");
        return;
    }
    const render_view *view = render_get_view();
    point_picks(state, get_queued_skelmodels(nullptr), i16(view->half_width * 2), i16(view->half_height * 2));
}
BENCHMARK(BM_point_pick_drawn)->Unit(benchmark::kMicrosecond);

void BM_band_pick_drawn(benchmark::State &state)
{
    if (!drawn_frame()) {
        state.SkipWithError("no drawn frame of the battle");
        return;
    }
    const render_view *view = render_get_view();
    band_picks(state, get_queued_skelmodels(nullptr), i16(view->half_width * 2), i16(view->half_height * 2));
}
BENCHMARK(BM_band_pick_drawn)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
