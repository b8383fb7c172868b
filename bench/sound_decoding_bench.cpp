// IMA ADPCM decoding of the blocks of a ten-second recording, mono and
// stereo, as the kit encodes them; "seconds_per_second" is seconds of sound
// decoded per second of work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "kit/data_kinds.h"
#include "sound/sound_samples.h"
#include "world/sound_definitions.h"

namespace {

// Encodes a synthetic recording once, then decodes all of its blocks into one preallocated buffer
// on every iteration. The clock is read by hand around the decode loop alone, and the counter
// rests on that sum.
void sound_decoding(benchmark::State &state)
{
    const i32 channels = i32(state.range(0));
    const i32 frames = 22050 * 10;
    std::vector<i16> pcm(std::size_t(frames) * std::size_t(channels));
    u32 noise = 12345;
    for (std::size_t i = 0; i < pcm.size(); i++) {
        noise = noise * 1103515245u + 12345u;
        // The sum stays within an i16: the sine gives -9000 to 9000 and the noise adds 0 to 2999,
        // so the peak is below 12000.
        pcm[i] = i16(9000 * std::sin(double(i) * 0.05) + double(i32(noise >> 16) % 3000));
    }
    std::vector<u8> blocks;
    kit_encode_ima_adpcm(pcm.data(), frames, channels, &blocks);
    const std::size_t block_count = blocks.size() / ADPCM_BLOCK_SIZE;
    std::vector<i16> out(block_count * ADPCM_BLOCK_SAMPLES);

    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t b = 0; b < block_count; b++) {
            const u8 *block = blocks.data() + b * ADPCM_BLOCK_SIZE;
            // A block opens with a two-byte word, high byte first, so 0x12 0x34 is passed as
            // 0x1234; the coded samples follow it.
            ima_adpcm_decode_block(u16(block[0] << 8 | block[1]), block + 2, out.data() + b * ADPCM_BLOCK_SAMPLES,
                ADPCM_BLOCK_SAMPLES);
        }
        benchmark::DoNotOptimize(out.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // One iteration counts as ten seconds whatever the channel count: 100 iterations in 0.5 s give
    // 2000.
    state.counters["seconds_per_second"] = seconds > 0 ? 10.0 * double(state.iterations()) / seconds : 0;
}
BENCHMARK(sound_decoding)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
