// Texture uploads on Mesa's software renderer: 256 x 256 RGB textures with the
// game's mipmap chain, as uploads per 33 ms frame; and the frames it takes to
// upload a 64 MiB texture set again after the context was made anew.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "opengl_bench_context.h"

namespace {

// What a texture's source pointer leads to. The pixels are borrowed, and one size serves as both
// width and height.
struct bench_source {
    const u8 *pixels;
    i32 size;
    i32 format;
};

void upload_source(opengl_texture *texture)
{
    const auto *source = static_cast<const bench_source *>(texture->source);
    opengl_upload_texture(texture, source->pixels, source->size, source->size, source->format, 8, 8, false, true,
                          true, true, 0);
}

// A linear congruential generator with a fixed seed, so every run uploads the same bytes. The
// product wraps at 32 bits, and the byte comes from bits 16 to 23 because the lowest bits of such
// a generator repeat quickly. The first byte is 220.
std::vector<u8> noise(std::size_t bytes)
{
    std::vector<u8> pixels(bytes);
    u32 seed = 12345;
    for (u8 &byte : pixels) {
        seed = seed * 1103515245u + 12345u;
        byte = u8(seed >> 16);
    }
    return pixels;
}

// Each iteration binds the texture, which calls for its pixels through upload_source, waits for
// OpenGL to finish, then unloads it so that the next bind has to upload again. Without the unload
// only the first bind would cost an upload.
void BM_rgb_uploads_with_mipmaps(benchmark::State &state)
{
    if (!make_bench_context()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const std::vector<u8> pixels = noise(256 * 256 * 3);
    const bench_source source = {pixels.data(), 256, GL_RGB8};
    // The texture keeps only the address of the source, so the source and its pixels must outlive
    // it. The cast drops const for the parameter's sake; upload_source only reads.
    opengl_texture *texture = opengl_new_texture(256, 256, const_cast<bench_source *>(&source), upload_source, nullptr);
    i64 uploads = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        opengl_bind_texture(texture, 0);
        glFinish();
        opengl_unload_texture(texture);
        uploads++;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    opengl_delete_texture(texture);
    dispose_bench_context();
    // For example, 900 uploads in 3 seconds, or 90 frame times, are 10 a frame.
    state.counters["uploads_per_frame"] = seconds > 0 ? double(uploads) / (seconds / frame_seconds) : 0;
}
BENCHMARK(BM_rgb_uploads_with_mipmaps)->Unit(benchmark::kMillisecond);

// The texture objects are made once and outlive each context, so binding them in the new one
// uploads the whole set again.
void BM_reupload_64_mib_after_a_context_change(benchmark::State &state)
{
    if (!make_bench_context()) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    // 256 x 256 RGBA8 with mipmaps counts 349,525 bytes: 192 of them are 64 MiB.
    constexpr i32 count = 192;
    const std::vector<u8> pixels = noise(256 * 256 * 4);
    const bench_source source = {pixels.data(), 256, GL_RGBA8};
    std::vector<opengl_texture *> textures;
    for (i32 i = 0; i < count; i++)
        textures.push_back(
            opengl_new_texture(256, 256, const_cast<bench_source *>(&source), upload_source, nullptr));
    double upload_seconds = 0;
    i64 rounds = 0;
    for (auto _ : state) {
        // Remaking the context stays out of the reported time, and upload_seconds starts only
        // after it.
        state.PauseTiming();
        dispose_bench_context();
        const bool made = make_bench_context();
        state.ResumeTiming();
        // Breaks out instead of returning, so that the textures are still deleted below.
        if (!made) {
            state.SkipWithError("no OpenGL context");
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        for (opengl_texture *texture : textures) opengl_bind_texture(texture, 0);
        glFinish();
        upload_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        rounds++;
    }
    // Read before the textures are deleted, while they still count as resident.
    const u64 resident = opengl_get_texture_cache_figures().resident_bytes;
    for (opengl_texture *texture : textures) opengl_delete_texture(texture);
    dispose_bench_context();
    state.counters["MiB"] = double(resident) / (1024.0 * 1024.0);
    // The mean per round: 0.6 seconds over 3 rounds is 0.2 seconds, or 6 frames. The test covers a
    // run that ended before its first round.
    state.counters["frames"] = rounds ? upload_seconds / rounds / frame_seconds : 0;
}
BENCHMARK(BM_reupload_64_mib_after_a_context_change)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
