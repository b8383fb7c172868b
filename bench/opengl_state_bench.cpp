// Frames of 2000 indexed draws through the render-state cache, each draw
// changing what a frame typically changes between draws (texture, blending,
// depth function, vertex arrays); the "ratio" counter is frames per 33 ms.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <vector>

#include "opengl_bench_context.h"

namespace {

u8 texel[4] = {200, 100, 50, 255};
// Passed to opengl_new_texture as the upload callback. The textures all get the same single texel,
// so the draws differ in which texture is bound and not in how much is uploaded.
void upload_texel(opengl_texture *texture)
{
    opengl_upload_texture(texture, texel, 1, 1, GL_RGBA8, 8, 8, false, true, false, false, 0);
}

// The draw number alone decides each state change, so every frame makes the same sequence of
// calls. The periods differ, which mixes calls that change a value with calls that repeat the one
// already set.
void BM_frames_of_committed_draws(benchmark::State &state)
{
    if (!make_bench_context()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // A small viewport keeps the software rasteriser's share of the time low.
    glViewport(0, 0, 16, 16);
    std::array<opengl_texture *, 8> textures;
    for (opengl_texture *&texture : textures) texture = opengl_new_texture(1, 1, nullptr, upload_texel, nullptr);
    static const float coordinates[] = {0, 0, 1, 0, 1, 1, 0, 1};
    static const u16 indices[] = {0, 1, 2, 0, 2, 3};
    std::array<std::array<float, 12>, 4> meshes;
    // The mesh number goes only into the z of the fourth corner. The arrays are handed over by
    // address, so the meshes must stay in place while the draws read them.
    for (i32 m = 0; m < 4; m++) meshes[m] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, float(m)};

    i64 frames = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (i32 draw = 0; draw < 2000; draw++) {
            // A texture serves four draws in a row and the eight come round every 32: draw 37
            // gives 37 / 4 = 9, so texture 1.
            opengl_set_texture(0, textures[(draw / 4) % textures.size()]);
            opengl_set_texture_env(0, draw % 50 ? GL_MODULATE : GL_REPLACE);
            opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, coordinates);
            opengl_set_vertex_array(3, GL_FLOAT, 0, meshes[(draw / 16) % meshes.size()].data());
            // Blending is touched only at draws ending in 0 or 5 and holds for the four draws
            // after each.
            if (draw % 10 == 0) opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            else if (draw % 10 == 5) opengl_set_blend(-1, -1);
            opengl_set_depth(draw % 20 < 15, GL_LEQUAL);
            opengl_set_cull(draw % 100 < 90 ? GL_CCW : -1);
            opengl_draw_elements(GL_TRIANGLES, 0, 3, 6, GL_UNSIGNED_SHORT, indices);
        }
        opengl_unlock_arrays();
        // Waits until the queued drawing is done, so that the time covers the drawing as well as
        // the submitting.
        glFinish();
        frames++;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (opengl_texture *texture : textures) opengl_delete_texture(texture);
    dispose_bench_context();
    // For example, 600 frames in 10 seconds, which is 300 frame times, give a ratio of 2.
    state.counters["ratio"] = seconds > 0 ? double(frames) / (seconds / frame_seconds) : 0;
}
BENCHMARK(BM_frames_of_committed_draws)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
