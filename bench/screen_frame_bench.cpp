// The floor of every frame: a clear and a swap of the 640 x 480 offscreen
// window. The "frames_per_33ms" counter is how many fit in one frame's time
// at 30 frames a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "render/main_window.h"
#include "render/screen.h"

namespace {

void clear_and_swap(benchmark::State &state)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    initialize_screen();
    if (!opengl_context_exists()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        clear_screen();
        screen_end_frame();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double per_frame = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["frames_per_33ms"] = per_frame > 0 ? (1.0 / 30.0) / per_frame : 0;
    state.counters["width"] = get_screen_width();
    dispose_opengl_context();
    destroy_main_window();
}
BENCHMARK(clear_and_swap)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
