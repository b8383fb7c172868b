// One frame's own work: the view set-up, 20,000 drawables sorted into the
// layer buckets and the join, with every drawing stand-in doing nothing. The
// "frames_per_33ms" counter is how many fit in one frame's time at 30 frames
// a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "dialogs/bitmaps.h"
#include "render/frame.h"

namespace {

constexpr i32 DRAWABLES = 20000;

// Called at each step; the object pass is where the world's drawables arrive.
void sort_drawables(const char *step)
{
    if (std::strcmp(step, "render_object_pass(view)") != 0) return;
    for (i32 i = 0; i < DRAWABLES; i++) {
        drawable *d = static_cast<drawable *>(render_allocate(64));
        if (!d) return;
        d->flags = u32(i & 7);
        d->drawable_class = 0;
        d->kind = u16(i % 3);
        append_drawable(render_get_layer_bucket(i % RENDER_LAYER_BUCKET_COUNT, (i / 7) % 3), d);
    }
}

void render_frame_layers(benchmark::State &state)
{
    initialize_render();
    initialize_render_for_new_map();
    bitmap target = {};
    target.width = 640;
    target.height = 480;
    target.pixel_format = 9;
    render_view view = {};
    view.destination = &target;
    view.flags = VIEW_NO_POST_FRAME_CALLBACKS;
    view.camera = {8192, 8192, 1000};
    view.field_of_view = 90.0f;
    view.scale[0] = view.scale[1] = 1.0f;
    render_trace = sort_drawables;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        view.angles[VIEW_FACING] = angle(view.angles[VIEW_FACING] + 97);
        render_frame(&view);
        benchmark::DoNotOptimize(render_get_polygon_list());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double per_frame = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["frames_per_33ms"] = per_frame > 0 ? (1.0 / 30.0) / per_frame : 0;
    render_statistics statistics;
    render_get_statistics(&statistics);
    state.counters["drawables"] = statistics.total;
    render_trace = nullptr;
    dispose_render();
}
BENCHMARK(render_frame_layers)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
