// One drawn frame of the Ashford battle through OpenGL (Mesa's llvmpipe on the
// offscreen driver), as the shell draws it: the observer's view over the
// armies, the frame renderer, the world frame, the end of the frame, at the
// battle's start: the ground with its tufts, the units' models with their
// shadows, and the sprites. The hosts stand some 180 cells apart, farther than the view
// reaches (56 cells), so the camera looks at the thickest crowd: a host's
// main body. "frames_per_33ms" is how many such frames fit in the 33 ms of one frame
// at 30 frames a second; "units_in_view" counts the units the object pass kept
// in a frame, "models_in_view" the models it queued and "sprites" the live
// sprites (tufts, trails and smoke).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "interface/observer.h"
#include "support/demo_battle.h"
#include "support/drawn_frame.h"
#include "render/render_maps.h"
#include "world/sprites.h"
#include "world/objects.h"
#include "world/terrain.h"

namespace fs = std::filesystem;

namespace {

i32 units_passed = 0;
void count_unit(const object_pass_item &item)
{
    const object_data *object = get_object(item.object_index);
    if (object && object->kind == object_kind_unit) units_passed++;
}

// Far enough behind the armies' middle, and high enough, that the hosts lie
// between the near and far planes of a camera looking down at 45 degrees.
constexpr i32 CAMERA_HEIGHT = 9 * 1024;

bool prepare() { return prepare_bench_battle_folder("world-frame-bench", fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit"); }

// Places the camera over the thickest crowd of units (the unit with the most
// others within 24 cells), backed off along its facing.
i32 aim_camera_at_the_armies()
{
    std::vector<world_point3d> points;
    for (i16 i = 0; i < object_data_array.high_index; i++) {
        const object_data *object = get_object(i);
        if (object && object->kind == object_kind_unit) points.push_back(object->position);
    }
    if (points.empty()) return 0;
    constexpr i64 REACH = 24 * 512;
    std::size_t best = 0, best_count = 0;
    for (std::size_t i = 0; i < points.size(); i++) {
        std::size_t count = 0;
        for (const world_point3d &p : points)
            if (std::llabs(i64(p.x) - points[i].x) < REACH && std::llabs(i64(p.y) - points[i].y) < REACH) count++;
        if (count > best_count) best = i, best_count = count;
    }
    const i32 x = points[best].x, y = points[best].y;
    // Facing 0 looks along +x; 45 degrees down, the crowd lies a height ahead.
    observer_position position = {x - CAMERA_HEIGHT, y, 0, 0};
    set_observer_position(&position);
    observer_camera *camera = get_observer_camera();
    camera->z = mesh_height_at_point(x, y, HEIGHT_MODE_GROUND) + CAMERA_HEIGHT;
    camera->pitch = -8192;
    return i32(points.size());
}

void BM_world_frame(benchmark::State &state)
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
    const i32 units = aim_camera_at_the_armies();
    bool drawn = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) drawn = draw_world_frame_as_the_shell_does() && drawn;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double per_frame = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["frames_per_33ms"] = per_frame > 0 ? (1.0 / 30.0) / per_frame : 0;
    const skelmodel_draw_item *items = nullptr;
    state.counters["models_in_view"] = get_queued_skelmodels(&items);
    // One more frame, counted: the units the object pass kept in view.
    units_passed = 0;
    object_pass_trace = count_unit;
    draw_world_frame_as_the_shell_does();
    object_pass_trace = nullptr;
    state.counters["units_in_view"] = units_passed;
    state.counters["units"] = units;
    state.counters["sprites"] = get_sprite_count();
    if (!drawn) state.SkipWithError("a frame drew no world");
    end_scripted_game();
}
BENCHMARK(BM_world_frame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
