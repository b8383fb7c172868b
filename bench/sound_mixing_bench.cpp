// One second of output mixed from eight busy channels (seven positioned in 3D
// with reverb, the stereo one playing too), the streaming service included.
// The "realtime" counter is one second over the time it took: how many
// times faster than the device needs it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "world/sound_definitions.h"
#include "sound/sound_driver.h"

namespace {

// Opens the driver's channels, gives each its place and volume, and then times one second of
// mixing per iteration. Every iteration first tops up the channels' queues with the clock stopped,
// then mixes in short passes with the streaming service called among them.
void sound_mixing_eight_channels(benchmark::State &state)
{
    // The channels are opened in stepped mode, and the loop below asks for the output itself by
    // calling mix_sound_channels.
    if (!initialize_sound_driver() || !open_sound_channels_in_mode(true, sound_channels_stepped)) {
        state.SkipWithError("no sound device");
        return;
    }
    apply_sound_reverb(1, 0.6f, 2.0f, 0.5f);
    std::vector<i16> mono(22050 * 10), stereo(22050 * 20);
    for (std::size_t i = 0; i < mono.size(); i++) mono[i] = i16(8000 * std::sin(double(i) * 0.0627));
    for (std::size_t i = 0; i < stereo.size(); i++) stereo[i] = i16(6000 * std::sin(double(i) * 0.031));
    sampled_sound_header mono_header = {}, stereo_header = {};
    mono_header.sample_rate = stereo_header.sample_rate = SOUND_PLAYABLE_RATE;
    mono_header.bits_per_sample = stereo_header.bits_per_sample = 16;
    mono_header.channels = 1;
    stereo_header.channels = 2;
    mono_header.block_count = u32(mono.size());
    stereo_header.block_count = u32(stereo.size());

    sound_location listener = {};
    listener.x = 10000;
    listener.y = 10000;
    for (i16 channel = 0; channel < SOUND_DRIVER_CHANNEL_COUNT; channel++) {
        set_sound_channel_3d_mode(channel, true);
        sound_parameters parameters = {};
        parameters.volume = 200;
        parameters.left_volume = parameters.right_volume = 200;
        parameters.positioned = 1;
        // Channels are spread around the listener: channel 0 lies 3000 to the low side in x,
        // channel 3 exactly at the listener, and y cycles through offsets 0, 700 and 1400.
        parameters.x = listener.x + 1000 * (channel - 3);
        parameters.y = listener.y + 700 * (channel % 3);
        set_sound_channel_parameters(channel, &parameters, true);
    }
    set_sound_listener(&listener);

    std::vector<i16> out(2 * 512);
    double seconds = 0;
    for (auto _ : state) {
        // The inner loop ends only when the status reaches 2, so it relies on queueing to raise
        // it.
        for (i16 channel = 0; channel < SOUND_DRIVER_CHANNEL_COUNT; channel++)
            while (sound_channel_status(channel) < 2)
                channel == SOUND_STEREO_CHANNEL ? queue_sound_samples(channel, &stereo_header, stereo.data())
                                                : queue_sound_samples(channel, &mono_header, mono.data());
        const auto start = std::chrono::steady_clock::now();
        // 22050 / 441 makes 50 passes, and the service runs on every fifth, ten times in all. A
        // pass of 441 stereo frames needs 882 values, which fits the 1024 in out; a longer pass
        // needs a larger buffer.
        for (i32 done = 0; done < 22050; done += 441) {
            mix_sound_channels(out.data(), 441);
            if (done % 2205 == 0) service_sound_channels();
        }
        benchmark::DoNotOptimize(out.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["realtime"] = seconds > 0 ? double(state.iterations()) / seconds : 0;
    close_sound_channels();
}
BENCHMARK(sound_mixing_eight_channels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
