// The demo's intro movie and a title track decoded as the player decodes them.
// "realtime_ratio" of movie_pictures is pictures decoded and converted to
// the player's pixels per second against the 15 a second the movie shows;
// "seconds_per_second" of music_sound is seconds of music decoded and
// resampled per second of work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kit/media_files.h"
#include "sound/movie_decoder.h"

namespace {

// Measures how fast the movie decoder gets through a film and a music file. Each file is written
// from its text source to a temporary folder, read into memory and deleted, so the timed decoding
// touches no disk. The decoder reaches those bytes through a pair of read and seek callbacks.
// Totals of output and of work grow over all passes, and the counters divide one by the other.
const std::string movies_folder = std::string(KEST_SOURCE_DIR) + "/content/movies";

// Writes the demo's file from its source and returns its bytes.
std::vector<u8> demo_file(bool movie, const char *source_name)
{
    std::ifstream in(movies_folder + "/" + source_name);
    std::stringstream text;
    text << in.rdbuf();
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "kest-bench-movie";
    std::filesystem::create_directories(out);
    const std::string path = (out / (movie ? "movie.mov" : "music.mp3")).string();
    std::string problem;
    const bool written = movie ? kit_write_movie_text(text.str(), movies_folder, path, &problem)
                               : kit_write_music_text(text.str(), movies_folder, path, &problem);
    // Stays empty when writing fails, which is how callers learn of it.
    std::vector<u8> bytes;
    if (written) {
        std::ifstream file(path, std::ios::binary);
        bytes.assign((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    } else {
        std::fprintf(stderr, "movie_decode: %s: %s\n", source_name, problem.c_str());
    }
    // The input stream has closed with its block by now, and the bytes no longer depend on the
    // folder.
    std::filesystem::remove_all(out);
    return bytes;
}

// Borrows the bytes, which must outlive it; the position stays between 0 and their size.
struct memory_file {
    const std::vector<u8> *bytes;
    i64 position;
};

// Returns a short count near the end and 0 at it. With 10000 bytes and the position at 9000, a
// request for 4096 copies 1000, and the next one returns 0.
i32 read_memory(void *datum, u8 *buffer, i32 size)
{
    memory_file *f = static_cast<memory_file *>(datum);
    const i64 left = i64(f->bytes->size()) - f->position;
    const i32 n = left < size ? i32(left) : size;
    if (n <= 0) return 0;
    std::memcpy(buffer, f->bytes->data() + f->position, std::size_t(n));
    f->position += n;
    return n;
}

// Any whence other than SEEK_SET and SEEK_CUR counts from the end: -100 in 1000 bytes leads to
// 900. Seeking exactly to the end is allowed; a target outside the data returns -1 and leaves the
// position alone.
i64 seek_memory(void *datum, i64 offset, i32 whence)
{
    memory_file *f = static_cast<memory_file *>(datum);
    const i64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : i64(f->bytes->size());
    if (base + offset < 0 || base + offset > i64(f->bytes->size())) return -1;
    return f->position = base + offset;
}

// Decodes the whole file; the pictures and seconds of sound it gave.
void decode_all(const std::vector<u8> &bytes, bool sound_only, i64 *pictures, double *seconds)
{
    memory_file file = {&bytes, 0};
    const movie_source source = {&file, read_memory, seek_memory, i64(bytes.size())};
    movie_decoder *decoder = open_movie_decoder(&source, sound_only);
    // Nothing is added to the totals when the decoder does not open.
    if (!decoder) return;
    // Room for 4096 frames of two samples. Being static, it is not allocated again on each timed
    // pass.
    static std::vector<i16> sound(4096 * 2);
    i64 frames = 0;
    // Output is drained after every packet until both calls return 0. Any result other than
    // movie_step_more ends the loop, so the same draining follows once more for what the last step
    // left.
    while (decode_movie_packet(decoder) == movie_step_more) {
        while (take_movie_frame(decoder)) (*pictures)++;
        while (i32 n = take_movie_sound(decoder, sound.data(), 4096)) frames += n;
    }
    while (take_movie_frame(decoder)) (*pictures)++;
    while (i32 n = take_movie_sound(decoder, sound.data(), 4096)) frames += n;
    *seconds += double(frames) / MOVIE_SOUND_RATE;
    close_movie_decoder(decoder);
}

// The file is static, so repeated calls by the library reuse it, and a failed write is not
// retried.
void movie_pictures(benchmark::State &state)
{
    static const std::vector<u8> bytes = demo_file(true, "intro.movie");
    if (bytes.empty()) {
        state.SkipWithError("the demo movie could not be written");
        return;
    }
    i64 pictures = 0;
    double sound = 0, work = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Sound is decoded and taken here too, so its cost is part of the work although only
        // pictures are reported.
        decode_all(bytes, false, &pictures, &sound);
        work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["pictures_per_second"] = work > 0 ? double(pictures) / work : 0;
    // For example, 300 pictures in 2 s of work are 150 a second, a ratio of 10.
    state.counters["realtime_ratio"] = work > 0 ? double(pictures) / work / 15.0 : 0;
}
BENCHMARK(movie_pictures)->Unit(benchmark::kMillisecond);

void music_sound(benchmark::State &state)
{
    static const std::vector<u8> bytes = demo_file(false, "tit1.music");
    if (bytes.empty()) {
        state.SkipWithError("the demo music could not be written");
        return;
    }
    i64 pictures = 0;
    double seconds = 0, work = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Opened for sound only; the picture count is passed because decode_all requires it and is
        // not reported.
        decode_all(bytes, true, &pictures, &seconds);
        work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["seconds_per_second"] = work > 0 ? seconds / work : 0;
}
BENCHMARK(music_sound)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
