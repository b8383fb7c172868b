/*
 * Checks the sound driver by playing known samples and comparing what the mixer puts out.
 * SoundDriverTest opens the channels in a stepped mode, so the test's own thread calls
 * mix_sound_channels and service_sound_channels in turn and can predict single frames. A sound
 * waits in a channel's queue of two, is moved into a ring by servicing, and is read from there by
 * mixing. RunningSoundDriverTest opens the channels with the device and streaming thread running,
 * so it checks only bounds. A channel's levels, queue and reverb persist between calls, so the
 * order of steps within a test matters.
 */
#include "sound/sound_driver.h"

#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "platform/audio_device.h"
#include "sound/sound_samples.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"
#include "support/demo_valley.h"
#include "support/module_starts.h"
#include "support/tag_folder.h"
#include "support/waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr i32 SERVICE_FRAMES = 2205;  // the streaming thread's 100 ms

// A decoded permutation as the definitions hand it over: the header's block
// count is its number of 16-bit values.
struct test_sound {
    sampled_sound_header header;
    std::vector<i16> pcm;
};

test_sound make_sound(std::vector<i16> pcm, i16 channels = 1, u32 rate = SOUND_PLAYABLE_RATE)
{
    test_sound sound = {};
    sound.header.flags = SAMPLED_SOUND_MAY_PLAY;
    sound.header.bits_per_sample = 16;
    sound.header.channels = channels;
    sound.header.sample_rate = rate;
    // Read before the move below, which may leave pcm empty.
    sound.header.block_count = u32(pcm.size());
    sound.pcm = std::move(pcm);
    return sound;
}

// 441 Hz is used by many of the tests because its period is exactly 50 frames, so whole tenths of
// a second hold whole cycles. The amplitude has to stay within 32767.
test_sound make_tone(double seconds, double hz, double amplitude)
{
    std::vector<i16> pcm(std::size_t(seconds * 22050));
    for (std::size_t i = 0; i < pcm.size(); i++) pcm[i] = i16(std::lround(amplitude * std::sin(2 * PI * hz * double(i) / 22050)));
    return make_sound(std::move(pcm));
}

bool queue(i16 channel, const test_sound &sound) { return queue_sound_samples(channel, &sound.header, sound.pcm.data()); }

// Levels run from 0 to 256, with 256 as full. Everything else is zero, so the sound is neither
// local nor positioned unless the caller says so.
sound_parameters levels(i16 volume, i16 left, i16 right)
{
    sound_parameters parameters = {};
    parameters.volume = volume;
    parameters.left_volume = left;
    parameters.right_volume = right;
    return parameters;
}

// Mixes as the device would, servicing the channels every 100 ms as the
// streaming thread would; returns the interleaved output.
std::vector<i16> step(i32 frames, i32 chunk = 441)
{
    std::vector<i16> out(std::size_t(frames) * 2);
    // Starts from 0 on every call, so a step shorter than 2205 frames mixes without servicing the
    // channels at all.
    i32 since_service = 0;
    for (i32 done = 0; done < frames;) {
        // The last chunk is cut short so that mixing ends exactly at the end of out.
        const i32 n = std::min(chunk, frames - done);
        mix_sound_channels(out.data() + 2 * done, n);
        done += n;
        since_service += n;
        // The chunk sizes in use divide the interval evenly: 5 × 441 and 9 × 245 both make 2205.
        // Another size would overshoot, and the excess would be forgotten.
        if (since_service >= SERVICE_FRAMES) {
            service_sound_channels();
            since_service = 0;
        }
    }
    return out;
}

// Side 0 is left and 1 is right; from and to count frames, not values. An end past the output is
// cut back to it, and an empty range gives 0 instead of dividing by zero.
double rms(const std::vector<i16> &out, i32 side, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    to = std::min(to, out.size() / 2);
    double sum = 0;
    for (std::size_t i = from; i < to; i++) sum += double(out[2 * i + std::size_t(side)]) * out[2 * i + std::size_t(side)];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

class SoundDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initialize_sound_driver()) << "SDL_AUDIODRIVER=dummy gives a device";
        // 2D is the starting state. A test that wants 3D closes the channels first and then opens
        // them again.
        open(false);
    }
    // Also runs when a test has already closed the channels or failed to open them.
    void TearDown() override { close_sound_channels(); }
    void open(bool use_3d) { ASSERT_TRUE(open_sound_channels_in_mode(use_3d, sound_channels_stepped)); }
};

TEST_F(SoundDriverTest, the_volume_table_gives_hundredths_of_a_decibel_and_gains)
{
    const i16 *table = get_sound_volume_table();
    ASSERT_NE(table, nullptr);
    const struct {
        i32 level;
        i16 decibels;
    } cases[] = {{0, -10000}, {1, -2400}, {2, -2100}, {3, -1924}, {64, -600}, {128, -300}, {255, -1}, {256, 0}};
    // Halving a level takes off 300, or 3 dB: 256 gives 0, 128 gives -300, 64 gives -600, and so
    // on down to -2400 at 1.
    for (const auto &c : cases) EXPECT_EQ(table[c.level], c.decibels) << "level " << c.level;
    // The loop ends by comparing entry 255 with 256, so the table has to hold 257 entries.
    for (i32 i = 1; i < 256; i++) EXPECT_LE(table[i], table[i + 1]);
    // The usual formula, 10 to the power of d / 2000, would give 0.00001 here. The bottom of the
    // table is taken as true silence, hence the exact comparison.
    EXPECT_EQ(sound_decibels_to_gain(-10000), 0.0f);
    EXPECT_EQ(sound_decibels_to_gain(0), 1.0f);
    EXPECT_NEAR(sound_decibels_to_gain(-600), 0.501187, 1e-5);
}

TEST_F(SoundDriverTest, levels_set_volume_and_pan_on_the_far_side_only)
{
    // The names refer to levels, not gains: level 64 is a quarter of 256 but its gain is 0.501,
    // and level 128 has a gain of 0.708.
    const float quarter = sound_decibels_to_gain(-600);
    const float half_volume = sound_decibels_to_gain(-300);
    const struct {
        i16 volume, left, right;
        float left_gain, right_gain;
    } cases[] = {
        {256, 256, 64, 1.0f, quarter},
        {256, 64, 256, quarter, 1.0f},
        {256, 200, 200, 1.0f, 1.0f},
        {128, 256, 256, half_volume, half_volume},
        {128, 256, 64, half_volume, half_volume * quarter},
        // Out of range levels are clamped.
        {400, 300, -5, 1.0f, 0.0f},
        {0, 256, 256, 0.0f, 0.0f},
    };
    // The louder side keeps the volume's full gain and only the other is lowered. For 128, 256, 64
    // the left is 0.708 and the right 0.708 × 0.501 = 0.355; equal sides of 200 lower neither.
    for (const auto &c : cases) {
        sound_parameters parameters = levels(c.volume, c.left, c.right);
        set_sound_channel_parameters(2, &parameters, false);
        // The gains can be read at once; nothing has to be mixed first.
        const sound_channel_state state = get_sound_channel_state(2);
        EXPECT_NEAR(state.left_gain, c.left_gain, 1e-6) << c.volume << " " << c.left << " " << c.right;
        EXPECT_NEAR(state.right_gain, c.right_gain, 1e-6) << c.volume << " " << c.left << " " << c.right;
    }
    // Both sides 0 leave the pan as it was; local sounds set only the volume.
    sound_parameters parameters = levels(256, 256, 64);
    // The following calls build on this one: it puts the right side at 0.501, and neither of the
    // next two may move it.
    set_sound_channel_parameters(2, &parameters, true);
    parameters = levels(256, 0, 0);
    set_sound_channel_parameters(2, &parameters, false);
    EXPECT_NEAR(get_sound_channel_state(2).right_gain, quarter, 1e-6);
    parameters = levels(256, 64, 256);
    parameters.local = 1;
    set_sound_channel_parameters(2, &parameters, false);
    EXPECT_NEAR(get_sound_channel_state(2).right_gain, quarter, 1e-6);
}

TEST_F(SoundDriverTest, mixed_output_follows_pan_and_volume)
{
    const test_sound tone = make_tone(1.0, 441, 10000);
    sound_parameters parameters = levels(256, 256, 64);
    set_sound_channel_parameters(0, &parameters, true);
    ASSERT_TRUE(queue(0, tone));
    const std::vector<i16> panned = step(22050);
    const double left = rms(panned, 0), right = rms(panned, 1);
    // The RMS of a sine is its peak divided by the square root of 2, here 7071. That holds closely
    // because the second contains 441 whole cycles.
    EXPECT_NEAR(left, 10000 / std::sqrt(2.0), 10);
    // A pan level of 64 means -600 hundredths of a decibel, so the right side is 0.501 of the
    // left, within 1%.
    EXPECT_NEAR(right / left, std::pow(10.0, -600.0 / 2000.0), 0.01 * std::pow(10.0, -600.0 / 2000.0));
    // A second more lets the channel run dry, so that the next tone starts on an idle channel.
    step(22050);
    ASSERT_EQ(sound_channel_status(0), 0);

    parameters = levels(128, 256, 256);
    set_sound_channel_parameters(0, &parameters, true);
    ASSERT_TRUE(queue(0, tone));
    const std::vector<i16> quieter = step(22050);
    // Level 128 is -300, and 10 to the power of -0.15 is 0.708.
    EXPECT_NEAR(rms(quieter, 0) / left, 0.708, 0.005);
    EXPECT_NEAR(rms(quieter, 1) / left, 0.708, 0.005);
}

TEST_F(SoundDriverTest, two_queued_blocks_play_back_to_back_and_stop_after_the_second)
{
    // Distinct values, a ramp up then a ramp down, so that any gap, repeat or
    // lost frame shows. The second block is queued at once or while the first
    // plays, before or after the ring already holds the first one's end.
    const struct {
        i32 first_frames, second_frames, queue_second_after;
    } cases[] = {
        {30000, 9000, 0},
        {15000, 9000, 0},
        {15000, 20000, 5000},
        {40000, 3000, 30000},
        {500, 700, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first_frames << " then " << c.second_frames << " at " << c.queue_second_after);
        // The values run from 1 to 30000 and from -1 to -30000. None is 0, so inserted silence
        // cannot pass for a sample, and all fit an i16.
        std::vector<i16> a(std::size_t(c.first_frames)), b(std::size_t(c.second_frames));
        for (std::size_t i = 0; i < a.size(); i++) a[i] = i16(1 + i % 30000);
        for (std::size_t i = 0; i < b.size(); i++) b[i] = i16(-1 - i32(i % 30000));
        const test_sound first = make_sound(a), second = make_sound(b);
        ASSERT_TRUE(queue(3, first));
        std::vector<i16> out;
        if (c.queue_second_after > 0) out = step(c.queue_second_after, 245);
        ASSERT_TRUE(queue(3, second));
        // Whenever the second block was queued, the total mixed is both blocks and one second
        // more: for 15000, 20000 and 5000, first 5000 frames and then 52050.
        const std::vector<i16> rest = step(c.first_frames + c.second_frames + 22050 - c.queue_second_after, 245);
        out.insert(out.end(), rest.begin(), rest.end());
        // The comparison is exact because a channel opens at full gain and no levels are set here.
        // Frame 0 already carries a[0] although the first servicing comes after 2205 frames, so
        // queueing alone has to start the sound.
        for (std::size_t i = 0; i < a.size(); i++) ASSERT_EQ(out[2 * i], a[i]) << "frame " << i;
        for (std::size_t i = 0; i < b.size(); i++) ASSERT_EQ(out[2 * (a.size() + i)], b[i]) << "frame " << a.size() + i;
        // The extra second would expose old ring contents being played again after the end.
        for (std::size_t i = a.size() + b.size(); i < out.size() / 2; i++) ASSERT_EQ(out[2 * i], 0) << "frame " << i;
        EXPECT_EQ(sound_channel_status(3), 0);
        EXPECT_FALSE(get_sound_channel_state(3).ring_playing);
    }
}

TEST_F(SoundDriverTest, a_third_block_is_refused)
{
    const test_sound long_sound = make_tone(2.0, 441, 1000);
    ASSERT_TRUE(queue(6, long_sound));
    ASSERT_TRUE(queue(6, long_sound));
    EXPECT_EQ(sound_channel_status(6), 2);
    // A refusal changes nothing: the two blocks already queued stay.
    EXPECT_FALSE(queue(6, long_sound));
    EXPECT_EQ(sound_channel_status(6), 2);
    // Once the first has gone into the ring, the queue has room again.
    step(2 * 22050);
    EXPECT_EQ(sound_channel_status(6), 1);
    EXPECT_TRUE(queue(6, long_sound));
}

TEST_F(SoundDriverTest, a_short_block_stays_queued_until_the_cursor_passes_its_end)
{
    const test_sound click = make_tone(1000.0 / 22050, 441, 8000);
    ASSERT_TRUE(queue(1, click));
    // Stays -1 if the sound never stops, which then fails the lower bound at the end.
    i32 stopped_at = -1;
    for (i32 chunk = 0; chunk < 100 && stopped_at < 0; chunk++) {
        std::vector<i16> out(2 * 100);
        mix_sound_channels(out.data(), 100);
        // Serviced after every 100 frames instead of 2205, so that the moment of stopping is known
        // to within one chunk.
        service_sound_channels();
        const sound_channel_state state = get_sound_channel_state(1);
        if (sound_channel_status(1) == 0)
            stopped_at = (chunk + 1) * 100;
        else
            ASSERT_LT(state.cursor, 1000 + 100) << "still queued after its end";
    }
    // The block must not leave the queue before its 1000 frames have been mixed, and may take at
    // most one more chunk to do so.
    EXPECT_GE(stopped_at, 1000);
    EXPECT_LE(stopped_at, 1100);
}

TEST_F(SoundDriverTest, only_playable_blocks_on_open_channels_are_queued)
{
    // As 16.16 fixed point, 0x2B11 in the upper half is 11025; the driver takes only blocks at its
    // own rate.
    const test_sound slow = make_sound(std::vector<i16>(22050, 100), 1, 0x2B110000);  // 11025 Hz
    EXPECT_FALSE(queue(0, slow));
    EXPECT_EQ(sound_channel_status(0), 0);
    test_sound odd = make_sound(std::vector<i16>(100, 100), 3);
    EXPECT_FALSE(queue(0, odd));
    const test_sound fine = make_sound(std::vector<i16>(100, 100));
    // Channels are numbered 0 to 7, so these are the nearest numbers outside. A status request for
    // such a channel answers 0.
    EXPECT_FALSE(queue(-1, fine));
    EXPECT_FALSE(queue(8, fine));
    EXPECT_EQ(sound_channel_status(8), 0);
    EXPECT_FALSE(queue_sound_samples(0, &fine.header, nullptr));
    // Once closed, even a playable block on a valid channel is refused.
    close_sound_channels();
    EXPECT_FALSE(queue(0, fine));
    EXPECT_EQ(sound_channel_status(0), 0);
}

TEST_F(SoundDriverTest, stopping_a_channel_silences_it_at_once)
{
    const test_sound tone = make_tone(1.0, 441, 10000);
    ASSERT_TRUE(queue(4, tone));
    // Plays through one servicing first, so the ring is already filled when the channel is
    // stopped.
    step(2205);
    stop_sound_channel(4);
    EXPECT_EQ(sound_channel_status(4), 0);
    // Silence is required from the very first frame, without waiting for the next servicing.
    const std::vector<i16> out = step(2205);
    EXPECT_EQ(rms(out, 0) + rms(out, 1), 0.0);
}

TEST_F(SoundDriverTest, channel_seven_plays_mono_on_both_sides_and_the_others_fold_stereo)
{
    std::vector<i16> mono(3000), stereo(2 * 3000);
    for (i32 i = 0; i < 3000; i++) {
        mono[std::size_t(i)] = i16(i);
        // The sides differ in size and sign, so the fold can be checked: frame 10 has 20 and -10,
        // which average to 5, and frame 5 has 10 and -5, which give 2 after truncation.
        stereo[std::size_t(2 * i)] = i16(2 * i);
        stereo[std::size_t(2 * i + 1)] = i16(-i);
    }
    const test_sound mono_sound = make_sound(mono), stereo_sound = make_sound(stereo, 2);
    ASSERT_TRUE(queue(7, mono_sound));
    std::vector<i16> out = step(4000);
    for (i32 i = 0; i < 3000; i++) {
        ASSERT_EQ(out[std::size_t(2 * i)], i16(i));
        ASSERT_EQ(out[std::size_t(2 * i + 1)], i16(i));
    }
    // Frame 3000 is the first after the end of the sound.
    EXPECT_EQ(out[2 * 3000], 0);
    stop_sound_channel(7);

    ASSERT_TRUE(queue(5, stereo_sound));
    out = step(4000);
    // 3000 frames of (L + R) / 2 = i / 2, then silence: played at its own speed.
    for (i32 i = 0; i < 3000; i++) {
        ASSERT_EQ(out[std::size_t(2 * i)], i16(i / 2)) << i;
        ASSERT_EQ(out[std::size_t(2 * i + 1)], i16(i / 2)) << i;
    }
    EXPECT_EQ(out[2 * 3000], 0);
}

TEST_F(SoundDriverTest, positioned_sounds_are_heard_from_their_side_of_the_listener)
{
    // SetUp opened the channels in 2D. Positioning needs both the driver's 3D mode and the
    // channel's own 3D setting.
    close_sound_channels();
    open(true);
    ASSERT_TRUE(sound_driver_uses_3d());
    const test_sound tone = make_tone(2.0, 441, 10000);
    set_sound_channel_3d_mode(0, true);
    // Equal levels leave the pan centred, so a difference between the sides can come only from the
    // position.
    sound_parameters parameters = levels(256, 256, 256);
    parameters.positioned = 1;
    parameters.x = 5000;
    parameters.y = 5000 + 2048;  // +y: the listener's left when facing 0
    set_sound_channel_parameters(0, &parameters, true);
    // Two seconds are 44100 frames. The four steps below use 30870 of them, so the tone is still
    // playing at the last comparison.
    ASSERT_TRUE(queue(0, tone));

    sound_location listener = {};
    listener.x = 5000;
    listener.y = 5000;
    set_sound_listener(&listener);
    std::vector<i16> out = step(11025);
    EXPECT_GT(rms(out, 0), 1.5 * rms(out, 1));

    // A full turn is 65536, so this is half a turn: the source that was on the left is now on the
    // right.
    listener.words[SOUND_LOCATION_FACING_WORD] = 32768;
    set_sound_listener(&listener);
    out = step(11025);
    EXPECT_GT(rms(out, 1), 1.5 * rms(out, 0));

    // Straight ahead is heard alike on both sides.
    listener.words[SOUND_LOCATION_FACING_WORD] = 16384;
    set_sound_listener(&listener);
    out = step(4410);
    EXPECT_NEAR(rms(out, 0), rms(out, 1), 1.0);

    // With 3D processing off the channel takes the manager's pan again.
    set_sound_channel_3d_mode(0, false);
    parameters = levels(256, 64, 256);
    // Still marked as positioned, to show that the channel's setting decides and not this flag.
    parameters.positioned = 1;
    set_sound_channel_parameters(0, &parameters, true);
    out = step(4410);
    EXPECT_NEAR(rms(out, 0) / rms(out, 1), std::pow(10.0, -600.0 / 2000.0), 0.01);
}

// A 10 ms click on channel 0 in 3D mode, then what follows it.
std::vector<i16> click_and_tail(i32 frames)
{
    // 0.01 × 22050 is cut down to 220 frames, so the tail starts at frame 220.
    const test_sound click = make_tone(0.01, 441, 20000);
    sound_parameters parameters = levels(256, 256, 256);
    // A local sound takes only the volume, so the channel's pan and the listener have no part in
    // the result.
    parameters.local = 1;
    set_sound_channel_parameters(0, &parameters, true);
    // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(queue(0, click));
    return step(frames);
}

// The RMS of each 20 ms window of the left side from frame `from`.
std::vector<double> envelope(const std::vector<i16> &out, i32 from)
{
    // Windows of 441 frames; whatever is left at the end and does not fill one is dropped.
    std::vector<double> windows;
    for (std::size_t at = std::size_t(from); at + 441 <= out.size() / 2; at += 441) windows.push_back(rms(out, 0, at, at + 441));
    return windows;
}

TEST_F(SoundDriverTest, reverb_leaves_a_tail_that_dies_in_its_decay_time)
{
    // The channels are reopened in 3D because reverb is heard only in that mode, as the last check
    // below shows.
    close_sound_channels();
    open(true);
    const i32 click_frames = 220;

    // Off: nothing after the click.
    apply_sound_reverb(SOUND_REVERB_NONE, 1.0f, 1.0f, 0.5f);
    std::vector<i16> out = click_and_tail(22050);
    for (std::size_t i = click_frames; i < out.size() / 2; i++) {
        ASSERT_EQ(out[2 * i], 0) << i;
        ASSERT_EQ(out[2 * i + 1], 0) << i;
    }
    // A volume of 0 is off too, whatever the environment.
    apply_sound_reverb(3, 0.0f, 1.0f, 0.5f);
    out = click_and_tail(22050);
    EXPECT_EQ(rms(out, 0, click_frames), 0.0);

    const float decays[] = {0.5f, 1.0f, 2.0f};
    for (const float decay : decays) {
        SCOPED_TRACE(decay);
        apply_sound_reverb(3, 1.0f, decay, 0.5f);
        // Records twice the decay time, which leaves room for a tail that lasts longer than the
        // limit of 1.5 times to be caught.
        out = click_and_tail(i32(22050 * decay * 2));
        const std::vector<double> tail = envelope(out, click_frames);
        double peak = 0;
        for (const double w : tail) peak = std::max(peak, w);
        ASSERT_GT(peak, 10.0);
        // Counts windows until the level is down to a thousandth of the peak, a fall of 60 dB.
        // With a decay of 1 s the result must lie between 0.25 and 1.5 s, which is about 13 to 75
        // windows.
        std::size_t down = 0;
        while (down < tail.size() && tail[down] > peak / 1000) down++;
        const double seconds = double(down) * 441 / 22050;
        EXPECT_GE(seconds, 0.25 * decay);
        EXPECT_LE(seconds, 1.5 * decay);
        // Both sides carry it.
        EXPECT_GT(rms(out, 1, click_frames), 0.0);
        // Leaves channel 0 idle for the click of the next pass.
        stop_sound_channel(0);
    }
    // Settings come from the map: values out of range or not numbers are
    // taken to their limits or turn the reverb off, never into noise.
    const struct {
        float volume, decay, damping;
        bool heard;
    } untrusted[] = {
        {NAN, 1.0f, 0.5f, false},
        {-1.0f, 1.0f, 0.5f, false},
        {INFINITY, NAN, NAN, true},
        {1e30f, 1e30f, -1e30f, true},
        {0.5f, 0.0f, 5.0f, true},
    };
    // A volume that is negative or not a number turns the reverb off, while infinite or huge
    // values count as the upper limit and are still heard.
    for (const auto &u : untrusted) {
        SCOPED_TRACE(testing::Message() << u.volume << " " << u.decay << " " << u.damping);
        apply_sound_reverb(3, u.volume, u.decay, u.damping);
        // Two seconds, so that the first half second after the click can be compared with the
        // last, from frame 33075 on.
        out = click_and_tail(22050 * 2);
        const double tail = rms(out, 0, click_frames);
        EXPECT_EQ(tail > 0.0, u.heard);
        // Whatever the settings, the tail fades rather than grows.
        if (u.heard) EXPECT_LT(rms(out, 0, 22050 + 11025), rms(out, 0, click_frames, 11025));
        stop_sound_channel(0);
    }
    // Turned off, the tail ends at once.
    apply_sound_reverb(SOUND_REVERB_NONE, 0, 0, 0);
    out = step(441);
    EXPECT_EQ(rms(out, 0), 0.0);

    // The stereo channel and 2D mode feed no reverb.
    close_sound_channels();
    open(false);
    apply_sound_reverb(3, 1.0f, 1.0f, 0.5f);
    out = click_and_tail(11025);
    EXPECT_EQ(rms(out, 0, click_frames), 0.0);
}

TEST_F(SoundDriverTest, channels_do_not_open_without_their_streaming_thread)
{
    close_sound_channels();
    // Simulates a streaming thread that cannot be started. Opening then has to fail as a whole: no
    // channel accepts a block and the 3D mode is not reported.
    EXPECT_FALSE(open_sound_channels_in_mode(false, sound_channels_thread_fails));
    const test_sound tone = make_tone(0.1, 441, 1000);
    EXPECT_FALSE(queue(0, tone));
    EXPECT_FALSE(sound_driver_uses_3d());
}

TEST_F(SoundDriverTest, a_decoded_demo_sound_plays_for_its_length)
{
    temporary_tag_folder folder("kest-driver-sounds");
    std::string error;
    ASSERT_TRUE(build_demo_kit(&folder, &error)) << error;
    // This test needs definitions on top of the driver that SetUp started, so it starts those
    // modules itself before the manager's new map.
    initialize_definitions();
    initialize_string_lists();
    start_sound_definitions_once();
    // The manager's new map decodes the samples, on channels this test steps.
    set_sound_manager_channels_mode(sound_channels_stepped);
    initialize_sound_manager_for_new_map();
    // The mode is shared with whatever uses the manager next, so it is put back as soon as the map
    // has been set up.
    set_sound_manager_channels_mode(sound_channels_running);
    const i16 clash = get_definition_index(&sound_definitions, 'dclh');
    ASSERT_TRUE(definition_is_ready(&sound_definitions, clash)) << folder.log();
    const sampled_sound_header *header = get_sound_permutation_header(clash, 0);
    u32 values = 0;
    const i16 *pcm = get_sound_permutation_samples(clash, 0, &values);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(pcm, nullptr);
    // The comparison below takes one value for each frame, which holds only for a mono sound.
    ASSERT_EQ(header->channels, 1);
    ASSERT_TRUE(queue_sound_samples(0, header, pcm));
    const i32 ticks = get_sound_length(clash);
    const std::vector<i16> out = step(22050 * 2);
    // Heard, exactly its samples, then silence once its length has passed.
    for (u32 i = 0; i < values; i++) ASSERT_EQ(out[2 * i], pcm[i]) << i;
    EXPECT_GT(rms(out, 0, 0, values), 100.0);
    // A tick is 22050 / 30 = 735 frames. A length of 12 ticks thus ends at frame 8820, and since
    // lengths are rounded up, the samples end no later than that.
    EXPECT_EQ(rms(out, 0, std::size_t(ticks) * 22050 / 30), 0.0);
    EXPECT_EQ(sound_channel_status(0), 0);
    unload_sound_definitions();
    dispose_string_lists();
}

// Here the device and the streaming thread run by themselves, so output is read from the capture
// buffer instead of being mixed by the test.
class RunningSoundDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initialize_sound_driver());
        ASSERT_TRUE(open_sound_channels(true));
        clear_sound_capture();
    }
    void TearDown() override { close_sound_channels(); }
};

TEST_F(RunningSoundDriverTest, a_sound_plays_on_the_device_and_stops_by_itself)
{
    const test_sound tone = make_tone(0.5, 441, 10000);
    sound_parameters parameters = levels(256, 256, 256);
    set_sound_channel_parameters(2, &parameters, true);
    // Cleared again right before queueing, so that the captured frames measure the time since
    // then.
    clear_sound_capture();
    ASSERT_TRUE(queue(2, tone));
    // The sound is over within a second and a half of the device's own time:
    // the frames it mixed from the queueing to the channel's stop, which a
    // loaded machine slows with the device. The wall-clock limit only ends a
    // test whose sound never stops.
    std::vector<i16> captured(std::size_t(SOUND_CAPTURE_FRAMES) * 2);
    i32 frames = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            // The capture is copied only once the channel has stopped, and frames stays 0 until
            // then.
            if (sound_channel_status(2) != 0) return false;
            frames = copy_sound_capture(captured.data(), SOUND_CAPTURE_FRAMES);
            return true;
        },
        std::chrono::seconds(30)))
        << "a half-second sound still playing after 30 s";
    EXPECT_LT(frames, 22050 * 3 / 2) << "mixed for " << frames / 22050.0 << " s of the device's time";
    // Cut to the captured part; the unused zeros would otherwise pull the RMS down.
    captured.resize(std::size_t(frames) * 2);
    // The tone alone has an RMS of 7071. Spread over the longest time allowed, three times its
    // length, it is still about 4080.
    EXPECT_GT(rms(captured, 0), 1000.0);
}

// Makes no claim about what is heard. It passes if the calls keep returning while the other
// threads work and no queue count leaves the range 0 to 2.
TEST_F(RunningSoundDriverTest, every_channel_takes_calls_while_both_threads_run)
{
    std::vector<test_sound> sounds;
    for (i32 i = 0; i < 4; i++) sounds.push_back(make_tone(0.05 + 0.1 * i, 220 + 110 * i, 6000));
    sounds.push_back(make_sound(std::vector<i16>(4410, 3000), 2));
    sound_location listener = {};
    const auto start = std::chrono::steady_clock::now();
    u32 round = 0;
    // Two seconds of calls, and at least 200 rounds of them however slowly a
    // loaded machine runs this thread.
    auto running = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Time and rounds must both be reached, but 30 seconds end the loop in any case; the check
        // on round afterwards then fails if fewer than 200 were done.
        return (elapsed < std::chrono::seconds(2) || round < 200) && elapsed < std::chrono::seconds(30);
    };
    while (running()) {
        for (i16 channel = 0; channel < SOUND_DRIVER_CHANNEL_COUNT; channel++) {
            // A different number for each pair of round and channel, from which all settings are
            // derived. Round 1, channel 3 gives 11: sound 1, 3D on, levels 11, 77 and 143,
            // positioned, then stopped because 11 divides it.
            const u32 r = round * 8 + u32(channel);
            // Only this thread queues, so the count can fall but not rise between the check and
            // the call.
            if (sound_channel_status(channel) < 2) queue(channel, sounds[r % sounds.size()]);
            set_sound_channel_3d_mode(channel, r % 3 != 0);
            sound_parameters parameters = levels(i16(r % 257), i16(r * 7 % 257), i16(r * 13 % 257));
            parameters.positioned = r % 2;
            parameters.x = i32(r * 97 % 4096);
            parameters.y = i32(r * 31 % 4096);
            set_sound_channel_parameters(channel, &parameters, r % 5 == 0);
            if (r % 11 == 0) stop_sound_channel(channel);
        }
        // The cast wraps, so the listener keeps turning: round 66 gives 66000, which becomes 464.
        listener.words[SOUND_LOCATION_FACING_WORD] = u16(round * 1000);
        set_sound_listener(&listener);
        // Switches the reverb every 50 rounds: off at 0 and 100, on at 50 and 150.
        if (round % 50 == 0) apply_sound_reverb(round % 100 ? 1 : SOUND_REVERB_NONE, 0.5f, 1.0f, 1.0f);
        round++;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_GE(round, 200u);
    for (i16 channel = 0; channel < SOUND_DRIVER_CHANNEL_COUNT; channel++) {
        const i16 queued = sound_channel_status(channel);
        EXPECT_TRUE(queued >= 0 && queued <= 2);
    }
}

}  // namespace

TEST_F(SoundDriverTest, the_movie_stream_mixes_with_its_own_gain_from_a_one_second_ring)
{
    ASSERT_TRUE(open_movie_stream());
    // The test steps the mixer itself.
    pause_audio_device(true);
    // A hundred frames more than the ring can take, with different values for left and right so
    // that swapped sides would show.
    std::vector<i16> frames(std::size_t(SOUND_RING_FRAMES + 100) * 2);
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        frames[i] = 1000;
        frames[i + 1] = -2000;
    }
    // The ring holds a second and no more.
    EXPECT_EQ(write_movie_stream(frames.data(), SOUND_RING_FRAMES + 100), SOUND_RING_FRAMES);
    EXPECT_EQ(movie_stream_room(), 0);

    const struct {
        i32 gain;
        i16 left, right;
    } cases[] = {{256, 1000, -2000}, {128, 500, -1000}, {0, 0, 0}, {1000, 1000, -2000}, {-5, 0, 0}};
    // This gain is linear, unlike the channels' table: 128 halves 1000 to 500 instead of scaling
    // it by 0.708. Values outside 0 to 256 are clamped.
    for (const auto &c : cases) {
        set_movie_stream_gain(c.gain);
        std::vector<i16> out = step(100);
        EXPECT_EQ(out[0], c.left) << c.gain;
        // Value 199 is the right side of the hundredth and last frame.
        EXPECT_EQ(out[199], c.right) << c.gain;
    }
    // Five cases of 100 frames each were consumed, including those with a gain of 0: a silent
    // stream still moves on.
    EXPECT_EQ(movie_stream_queued(), SOUND_RING_FRAMES - 500);

    // It plays over a channel's sound and on without the channels.
    set_movie_stream_gain(256);
    test_sound tone = make_sound(std::vector<i16>(22050, 3000));
    ASSERT_TRUE(queue(SOUND_STEREO_CHANNEL, tone));
    std::vector<i16> both = step(10);
    // The stream's 1000 is added to the channel's 3000.
    EXPECT_EQ(both[0], 4000);
    close_sound_channels();
    pause_audio_device(true);
    std::vector<i16> alone(20);
    mix_sound_channels(alone.data(), 10);
    // The stream does not depend on the channels: with them closed, its next frame comes out
    // unchanged.
    EXPECT_EQ(alone[0], 1000);

    // Cleared, it is silent; closed, it takes nothing.
    clear_movie_stream();
    mix_sound_channels(alone.data(), 10);
    EXPECT_EQ(alone[0], 0);
    close_movie_stream();
    // A write returns the number of frames accepted, which is 0 for a closed stream.
    EXPECT_EQ(write_movie_stream(frames.data(), 10), 0);
    EXPECT_FALSE(movie_stream_is_open());
}
