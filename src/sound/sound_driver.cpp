/*
 * Plays decoded PCM on a fixed set of channels by mixing them in software for the audio device.
 * queue_sound_samples puts a block into a channel's queue of two; from there it is copied into the
 * channel's ring, half by half, and mix_sound_channels, the device callback, takes it from the
 * ring to the output, adding reverb and movie sound. A thread runs service_sound_channels to
 * refill halves and stop finished channels. A lock per channel guards what these three share, and
 * reverb settings pass through atomics. The driver must be initialized before channels or the
 * movie stream are opened.
 */
#include "sound/sound_driver.h"

#include "foundation/errors.h"
#include "foundation/maths.h"
#include "interface/observer.h"
#include "platform/audio_device.h"
#include "world/sound_definitions.h"
#include "sound/sound_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

static const char SOURCE[] = "sound_driver";

namespace {

// A half is refilled while the cursor is in the other one.
constexpr i32 HALF_FRAMES = SOUND_RING_FRAMES / 2;
constexpr i32 MIX_CHUNK_FRAMES = 512;

struct queue_entry {
    u32 length;    // 16-bit values
    u32 consumed;
    i16 channels;  // of the PCM, which may differ from the ring's
    // Not copied when queued: the samples must stay in place until they have gone into the ring or
    // the channel is stopped.
    const i16 *pcm;
};

// Everything the device callback reads is behind the channel's lock.
struct driver_channel {
    std::mutex lock;
    // Used entries of queue, 0 to 2. The head counts until it is replaced or the channel stops,
    // even when all of it is already in the ring.
    i16 queued = 0;
    i32 volume = -1, left = -1, right = -1;  // last applied; -1 applies the first call
    bool stereo = false;
    // The callback clears ring_playing alone when a ring runs out; service_sound_channel then
    // finds this flag still set and tidies up.
    bool playing = false;
    // The half the cursor was in at the last service. Once the cursor has left it, it is due for
    // refilling.
    i32 current_half = 0;
    queue_entry queue[2] = {};
    bool has_3d = false;
    bool positioned = false;  // 3D processing on for this sound
    bool has_position = false;
    i32 x = 0, y = 0, z = 0;
    bool end_reached = false;
    i32 end_position = 0;  // frame in the ring where the data ended
    // Set when the end lies behind the cursor in the ring, so that the cursor has to wrap before
    // it can reach it.
    bool wrap_pending = false;

    // The software ring and its play cursor.
    std::vector<i16> ring;
    i32 cursor = 0;
    bool ring_playing = false;
    // When false, the ring stops at its end instead of starting over.
    bool looping = false;

    float volume_gain = 1.0f;
    float pan_left = 1.0f, pan_right = 1.0f;
    float left_gain = 1.0f, right_gain = 1.0f;
};

// Parallel damped combs into all-passes, on the 3D mono channels only.
constexpr i32 COMB_LENGTHS[] = {558, 594, 638, 678, 711, 745, 778, 808};
constexpr i32 ALLPASS_LENGTHS[] = {278, 220, 170, 112};
constexpr i32 COMB_COUNT = i32(sizeof(COMB_LENGTHS) / sizeof(COMB_LENGTHS[0]));
constexpr i32 ALLPASS_COUNT = i32(sizeof(ALLPASS_LENGTHS) / sizeof(ALLPASS_LENGTHS[0]));
// The eight combs are summed, so each gets a small share of the input: 8 × 0.05 is 0.4 of it
// before feedback adds up.
constexpr float REVERB_INPUT_GAIN = 0.05f;

struct comb_filter {
    std::vector<float> buffer;
    i32 index = 0;
    // Memory of the low-pass in the feedback path, which dulls each repeat.
    float store = 0.0f;
    float feedback = 0.0f;
};

struct allpass_filter {
    std::vector<float> buffer;
    i32 index = 0;
};

// What the main thread asks for; the callback picks up a new generation.
struct reverb_request {
    // Raised after the fields below are stored, so a callback that sees the new number also sees
    // the settings that belong to it.
    std::atomic<u32> generation {0};
    std::atomic<bool> on {false};
    std::atomic<float> wet {0.0f};
    std::atomic<float> decay_time {1.0f};
    std::atomic<float> damping {0.0f};
};

// Only the mixing side touches this.
struct reverb_state {
    u32 generation = 0;
    bool on = false;
    float wet = 0.0f;
    float damp = 0.0f;
    comb_filter combs[COMB_COUNT];
    allpass_filter allpasses[ALLPASS_COUNT];
};

struct movie_stream_state {
    std::mutex lock;
    bool open = false;
    std::vector<i16> ring;  // SOUND_RING_FRAMES stereo frames
    // In frames. The write position is not stored but follows as (read + queued) modulo the ring
    // length.
    i32 read = 0, queued = 0;
    i32 gain = 256;
};

struct sound_globals {
    // Tells the callback and the thread whether the rings can be used: set after they are built,
    // cleared before they are freed.
    std::atomic<bool> initialised {false};
    i16 channel_count = 0;
    bool use_3d = false;
    driver_channel channels[SOUND_DRIVER_CHANNEL_COUNT];
    i16 volume_table[SOUND_VOLUME_TABLE_SIZE] = {};

    std::thread thread;
    bool thread_started = false;
    std::mutex thread_mutex;
    std::condition_variable thread_wake;
    std::atomic<bool> run_request {false};
    std::atomic<bool> running {false};
    // Channels opened without the thread (the caller steps them), and
    // channels kept silent with the thread stopped and the device paused.
    bool stepped = false;
    bool idle = false;

    bool has_listener = false;
    sound_location listener = {};

    reverb_request reverb_wanted;
    reverb_state reverb;
    bool reverb_supported = false;

    movie_stream_state movie;

    // The last two seconds of output, read under the device lock.
    std::vector<i16> capture;
    i32 capture_next = 0;
    i32 capture_filled = 0;
};

std::unique_ptr<sound_globals> globals;
bool exit_handler_registered = false;

bool channel_exists(i16 channel)
{
    return globals && globals->initialised.load() && channel >= 0 && channel < globals->channel_count;
}

// Must follow each change of volume_gain or a pan, since the mixer reads just the products.
void update_channel_gains(driver_channel &c)
{
    c.left_gain = c.volume_gain * c.pan_left;
    c.right_gain = c.volume_gain * c.pan_right;
}

// Pan in hundredths of a dB attenuates the far side only.
void set_channel_pan(driver_channel &c, i32 pan)
{
    c.pan_left = pan > 0 ? sound_decibels_to_gain(-pan) : 1.0f;
    c.pan_right = pan < 0 ? sound_decibels_to_gain(pan) : 1.0f;
    update_channel_gains(c);
}

// Gives the quieter side's level relative to the louder as a pan. Levels 256 and 128 read
// table[128], which is -300, so the right side drops by 3 dB; swapped they give +300, and equal
// levels give 0. The two must not both be 0, which would divide by zero.
i32 pan_for_levels(i32 left, i32 right)
{
    const i16 *table = globals->volume_table;
    return left > right ? table[right * 256 / left] : -table[left * 256 / right];
}

// Zeroes frames of the ring from offset, wrapping at its end; the first
// silence after data marks where the data ended.
void write_silence(driver_channel &c, i32 offset, i32 frames)
{
    const i32 width = c.stereo ? 2 : 1;
    if (!c.end_reached) {
        c.end_position = offset;
        c.end_reached = true;
        c.wrap_pending = c.end_position < c.cursor;
    }
    while (frames > 0) {
        const i32 n = std::min(frames, SOUND_RING_FRAMES - offset);
        std::fill(c.ring.begin() + offset * width, c.ring.begin() + (offset + n) * width, i16(0));
        frames -= n;
        offset = 0;
    }
}

// Counts whole frames, so a single value left over in a stereo block is not data.
bool queue_has_data(const driver_channel &c)
{
    for (i16 i = 0; i < c.queued; i++)
        if ((c.queue[i].length - c.queue[i].consumed) / u32(c.queue[i].channels) > 0) return true;
    return false;
}

// Copies frames of the head entry into the ring at offset, converting mono to
// both sides and stereo to (L + R) / 2.
i32 copy_frames(driver_channel &c, queue_entry &entry, i32 offset, i32 frames)
{
    // Rounded down to whole frames: 11 stereo values leave 5 frames, and the last value is not
    // played.
    const i32 available = i32((entry.length - entry.consumed) / u32(entry.channels));
    const i32 n = std::min(frames, available);
    const i16 *from = entry.pcm + entry.consumed;
    if (c.stereo) {
        i16 *to = c.ring.data() + offset * 2;
        if (entry.channels == 2) {
            std::memcpy(to, from, std::size_t(n) * 2 * sizeof(i16));
        } else {
            for (i32 i = 0; i < n; i++) to[2 * i] = to[2 * i + 1] = from[i];
        }
    } else {
        i16 *to = c.ring.data() + offset;
        if (entry.channels == 2) {
            // Summed in 32 bits, as two loud samples would overflow 16.
            for (i32 i = 0; i < n; i++) to[i] = i16((i32(from[2 * i]) + i32(from[2 * i + 1])) / 2);
        } else {
            std::memcpy(to, from, std::size_t(n) * sizeof(i16));
        }
    }
    // Counted in values of the source, whatever layout the ring has.
    entry.consumed += u32(n * entry.channels);
    return n;
}

// Writes frames of queued data into the ring from offset (wrapping), moving
// to the second block when the first runs out, and silence once none is left.
void write_from_queue(driver_channel &c, i32 offset, i32 frames)
{
    while (frames > 0 && !c.end_reached) {
        const i32 span = std::min(frames, SOUND_RING_FRAMES - offset);
        const i32 n = copy_frames(c, c.queue[0], offset, span);
        offset = (offset + n) % SOUND_RING_FRAMES;
        frames -= n;
        // Fewer frames than asked for means the head is used up. A head that ends exactly with the
        // span is noticed on the next pass, when copy_frames returns 0.
        if (n < span) {
            if (c.queued == 2) {
                c.queue[0] = c.queue[1];
                c.queue[1] = {};
                c.queued = 1;
            } else {
                write_silence(c, offset, frames);
                frames = 0;
            }
        }
    }
    // Frames are left here just when the end was already marked on entry: the whole stretch
    // becomes silence and the marker stays.
    if (frames > 0) write_silence(c, offset, frames);
}

// Refills one half of the ring from the queue: 0 when the ring should play
// to its end once and stop (nothing queued and the second half written).
i32 fill_sound_half(driver_channel &c, i32 half)
{
    const i32 offset = half * HALF_FRAMES;
    if (c.queued == 0) {
        write_silence(c, offset, HALF_FRAMES);
        return half == 1 ? 0 : 1;
    }
    // The end marker stays where the data really ended while nothing new
    // follows, so that the channel stops right after it.
    if (queue_has_data(c)) c.end_reached = false;
    write_from_queue(c, offset, HALF_FRAMES);
    return 1;
}

// A block queued after the ring already holds the silence that follows the
// first block's end takes the place of that silence, so the two play
// without a gap. The ring is written as far as the end of the half the
// cursor is not in.
void continue_after_end(driver_channel &c)
{
    if (!c.end_reached || !c.ring_playing) return;
    // Already played past: the streaming thread stops the channel.
    if (!c.wrap_pending && c.end_position < c.cursor) return;
    // The half after the cursor's is the last one written, so rewriting stops at its end. In a
    // ring of 1000 frames with the cursor in the first half and the end at 300, 700 frames are
    // rewritten from 300. With the cursor in the second half and the end at 900 it is 600 frames,
    // wrapping round to 499.
    const i32 limit = c.current_half == 0 ? SOUND_RING_FRAMES : HALF_FRAMES;
    const i32 written = (limit - c.end_position + SOUND_RING_FRAMES) % SOUND_RING_FRAMES;
    // The data ended just where the written part ends; the next refill goes on with the new block.
    if (written == 0) return;
    c.end_reached = false;
    c.wrap_pending = false;
    write_from_queue(c, c.end_position, written);
}

// The caller must hold c.lock. The gains, the position and the contents of the ring stay as they
// are.
void stop_channel_locked(driver_channel &c)
{
    c.ring_playing = false;
    c.playing = false;
    c.queued = 0;
    c.queue[0] = c.queue[1] = {};
    c.end_reached = false;
    c.wrap_pending = false;
}

// Has to run at least once while the cursor crosses half the ring. A cursor that went through both
// halves between two calls would look as if it had not moved, and old data would be heard again.
void service_sound_channel(driver_channel &c, bool device_lost)
{
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.playing) {
        if (c.ring_playing) stop_channel_locked(c);
        return;
    }
    // A removed device never moves the cursor again: the channel is done.
    if (!c.ring_playing || device_lost) {
        stop_channel_locked(c);
        return;
    }
    const i32 cursor = c.cursor;
    if (c.end_reached) {
        // Back in the first half, the cursor has wrapped and can be compared directly with the
        // end.
        if (c.wrap_pending && cursor < HALF_FRAMES) c.wrap_pending = false;
        if (!c.wrap_pending && cursor >= c.end_position) {
            stop_channel_locked(c);
            return;
        }
    }
    const i32 cursor_half = cursor >= HALF_FRAMES ? 1 : 0;
    if (cursor_half != c.current_half) {
        // Refills the half just left while the cursor plays the other. A result of 0 lets the ring
        // run out.
        if (fill_sound_half(c, c.current_half) == 0) c.looping = false;
        c.current_half = cursor_half;
    }
}

// ------------------------------------------------------------------ reverb

void clear_reverb(reverb_state &r)
{
    for (comb_filter &comb : r.combs) {
        std::fill(comb.buffer.begin(), comb.buffer.end(), 0.0f);
        comb.index = 0;
        comb.store = 0.0f;
    }
    for (allpass_filter &allpass : r.allpasses) {
        std::fill(allpass.buffer.begin(), allpass.buffer.end(), 0.0f);
        allpass.index = 0;
    }
}

// Runs while initialised is false, when the callback leaves the reverb alone. Generation 0 differs
// from the request's, which is raised on opening, so the first mix picks the settings up.
void allocate_reverb(reverb_state &r)
{
    for (i32 i = 0; i < COMB_COUNT; i++) r.combs[i].buffer.assign(std::size_t(COMB_LENGTHS[i]), 0.0f);
    for (i32 i = 0; i < ALLPASS_COUNT; i++) r.allpasses[i].buffer.assign(std::size_t(ALLPASS_LENGTHS[i]), 0.0f);
    r.generation = 0;
    r.on = false;
}

// Takes the main thread's latest settings; allocates nothing.
void pick_up_reverb_settings(sound_globals &g)
{
    const u32 generation = g.reverb_wanted.generation.load(std::memory_order_acquire);
    reverb_state &r = g.reverb;
    if (generation == r.generation) return;
    r.generation = generation;
    const bool on = g.reverb_wanted.on.load();
    // A reverb that stays on keeps its echoes through a change of settings; switching it on or off
    // starts from silence.
    if (!on || !r.on) clear_reverb(r);
    r.on = on;
    if (!on) return;
    r.wet = g.reverb_wanted.wet.load();
    const float decay = g.reverb_wanted.decay_time.load();
    // A loop of L frames loses 60 dB over the decay time.
    for (i32 i = 0; i < COMB_COUNT; i++)
        r.combs[i].feedback = std::pow(10.0f, -3.0f * float(COMB_LENGTHS[i]) / (float(AUDIO_DEVICE_RATE) * decay));
    // The request holds damping to 0..2, so damp is at most 0.8. At 1 the low-pass would let
    // nothing new through.
    r.damp = g.reverb_wanted.damping.load() * 0.4f;
}

// Takes one mono frame. The combs run side by side and are summed, then the all-passes run one
// after another on the sum. Each buffer is read before it is written at the same place, so its
// length is its delay.
float run_reverb(reverb_state &r, float input)
{
    float out = 0.0f;
    const float x = input * REVERB_INPUT_GAIN;
    for (comb_filter &comb : r.combs) {
        const float y = comb.buffer[std::size_t(comb.index)];
        // With damp 0.4, a delayed signal that jumps from 0 to 100 enters the feedback as 60, then
        // 84.
        comb.store = y * (1.0f - r.damp) + comb.store * r.damp;
        comb.buffer[std::size_t(comb.index)] = x + comb.store * comb.feedback;
        if (++comb.index == i32(comb.buffer.size())) comb.index = 0;
        out += y;
    }
    for (allpass_filter &allpass : r.allpasses) {
        const float delayed = allpass.buffer[std::size_t(allpass.index)];
        allpass.buffer[std::size_t(allpass.index)] = out + delayed * 0.5f;
        if (++allpass.index == i32(allpass.buffer.size())) allpass.index = 0;
        // Must come after the buffer has taken the old value of out.
        out = delayed - out;
    }
    return out * r.wet;
}

// ------------------------------------------------------------------ thread

void sound_thread_proc()
{
    sound_globals &g = *globals;
    std::unique_lock<std::mutex> hold(g.thread_mutex);
    while (g.run_request.load()) {
        g.running.store(true);
        // Servicing runs without thread_mutex, so stop_sound_thread can set its request meanwhile.
        hold.unlock();
        service_sound_channels();
        hold.lock();
        // Waits up to 100 ms, which must stay shorter than half a ring lasts, or ends at once when
        // a stop is asked for.
        g.thread_wake.wait_for(hold, std::chrono::milliseconds(100), [&g] { return !g.run_request.load(); });
    }
    g.running.store(false);
}

// Returns true after the thread has reported that it is running. With fail set it takes the same
// path as a system that refuses a thread.
bool start_sound_thread(bool fail)
{
    sound_globals &g = *globals;
    // Set before the thread exists, because its loop ends at once when it finds no request.
    g.run_request.store(true);
    try {
        if (fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        g.thread = std::thread(sound_thread_proc);
    } catch (const std::system_error &error) {
        g.run_request.store(false);
        log_message(SOURCE, __LINE__, "couldn't start the sound streaming thread: %s", error.what());
        return false;
    }
    g.thread_started = true;
    while (!g.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void stop_sound_thread()
{
    sound_globals &g = *globals;
    if (!g.thread_started) return;
    {
        // Under the mutex, the thread cannot test the request, miss the notification and then
        // sleep out its full wait.
        std::lock_guard<std::mutex> hold(g.thread_mutex);
        g.run_request.store(false);
    }
    g.thread_wake.notify_all();
    // The thread may be waiting for a channel's lock, so the caller must hold none.
    g.thread.join();
    g.thread_started = false;
    g.running.store(false);
}

void write_capture(sound_globals &g, const i16 *out, i32 frames)
{
    if (g.capture.empty()) return;
    for (i32 i = 0; i < frames; i++) {
        g.capture[std::size_t(g.capture_next) * 2] = out[2 * i];
        g.capture[std::size_t(g.capture_next) * 2 + 1] = out[2 * i + 1];
        if (++g.capture_next == SOUND_CAPTURE_FRAMES) g.capture_next = 0;
    }
    g.capture_filled = std::min(SOUND_CAPTURE_FRAMES, g.capture_filled + frames);
}

// frames must not exceed MIX_CHUNK_FRAMES, the size of the buffers here. The channels are summed
// as floats, so together they may pass the 16-bit range until the clamp at the end.
void mix_chunk(sound_globals &g, i16 *out, i32 frames)
{
    float left[MIX_CHUNK_FRAMES] = {};
    float right[MIX_CHUNK_FRAMES] = {};
    float wet_input[MIX_CHUNK_FRAMES] = {};
    const bool reverb_on = g.reverb.on && g.use_3d;
    for (i16 index = 0; index < g.channel_count; index++) {
        driver_channel &c = g.channels[index];
        std::lock_guard<std::mutex> hold(c.lock);
        if (!c.ring_playing) continue;
        const bool feeds_reverb = reverb_on && !c.stereo;
        // The reverb is mono and takes the average of both gains: a sound at full volume heard on
        // one side alone sends half.
        const float send = (c.left_gain + c.right_gain) * 0.5f;
        for (i32 i = 0; i < frames; i++) {
            if (c.stereo) {
                left[i] += float(c.ring[std::size_t(c.cursor) * 2]) * c.left_gain;
                right[i] += float(c.ring[std::size_t(c.cursor) * 2 + 1]) * c.right_gain;
            } else {
                const float s = float(c.ring[std::size_t(c.cursor)]);
                left[i] += s * c.left_gain;
                right[i] += s * c.right_gain;
                if (feeds_reverb) wet_input[i] += s * send;
            }
            // Moves on even when the gains are 0, so a silenced channel keeps its time.
            if (++c.cursor == SOUND_RING_FRAMES) {
                c.cursor = 0;
                // A ring played once stops at its end.
                if (!c.looping) {
                    c.ring_playing = false;
                    break;
                }
            }
        }
    }
    if (reverb_on) {
        // Runs also when no channel feeds it, which lets the tail die away.
        for (i32 i = 0; i < frames; i++) {
            const float wet = run_reverb(g.reverb, wet_input[i]);
            left[i] += wet;
            right[i] += wet;
        }
    }
    for (i32 i = 0; i < frames; i++) {
        // Clamped before the cast, since converting a float outside the target's range is
        // undefined.
        out[2 * i] = i16(std::clamp(left[i], -32768.0f, 32767.0f));
        out[2 * i + 1] = i16(std::clamp(right[i], -32768.0f, 32767.0f));
    }
}

// Adds what the movie stream holds to the mixed frames; a ring that runs dry
// plays silence.
void mix_movie_stream(sound_globals &g, i16 *out, i32 frames)
{
    movie_stream_state &m = g.movie;
    std::lock_guard<std::mutex> hold(m.lock);
    if (!m.open || m.queued == 0) return;
    const i32 n = std::min(frames, m.queued);
    for (i32 i = 0; i < n; i++) {
        for (i32 side = 0; side < 2; side++) {
            // Added in 32 bits and clamped before it is stored. A gain of 128 makes -500 of a
            // sample of -1000.
            const i32 value = out[2 * i + side] + m.ring[std::size_t(m.read) * 2 + side] * m.gain / 256;
            out[2 * i + side] = i16(std::clamp(value, -32768, 32767));
        }
        if (++m.read == SOUND_RING_FRAMES) m.read = 0;
    }
    m.queued -= n;
}

}  // namespace

// ------------------------------------------------------------------ tables

const i16 *get_sound_volume_table() { return globals ? globals->volume_table : nullptr; }

// Every 2000 hundredths are a factor of 10: -300 gives about 0.71 and -600 about 0.5. At
// SOUND_SILENT_DECIBELS and below the gain is exactly 0.
float sound_decibels_to_gain(i32 hundredths)
{
    if (hundredths <= SOUND_SILENT_DECIBELS) return 0.0f;
    return float(std::pow(10.0, double(hundredths) / 2000.0));
}

static void build_volume_table(i16 *table)
{
    // Level 0 is silence, set rather than computed: log2(0) has no value.
    table[0] = SOUND_SILENT_DECIBELS;
    // Each halving of the level takes off 3 dB: level 256 gives 0, 128 gives -300 and 1 gives
    // -2400. trunc cuts towards zero, so level 200, at -106.8, gives -106.
    for (i32 i = 1; i < SOUND_VOLUME_TABLE_SIZE; i++) table[i] = i16(std::trunc(300.0 * std::log2(double(i)) - 2400.0));
}

// ------------------------------------------------------------------ life

static void dispose_sound_driver_at_exit() { dispose_sound_driver(); }

bool initialize_sound_driver()
{
    if (globals && audio_device_is_open()) return true;
    // Created before the device is opened, because the callback reads globals.
    globals = std::make_unique<sound_globals>();
    if (!open_audio_device(mix_sound_channels)) {
        log_message(SOURCE, __LINE__, "No sound driver: %s", get_audio_device_error());
        globals.reset();
        return false;
    }
    log_message(SOURCE, __LINE__, "Sound driver: SDL audio driver '%s', %d Hz stereo, %d-frame buffers",
        get_audio_driver_name(), AUDIO_DEVICE_RATE, AUDIO_DEVICE_FRAMES);
    build_volume_table(globals->volume_table);
    globals->capture.assign(std::size_t(SOUND_CAPTURE_FRAMES) * 2, 0);
    if (!exit_handler_registered) {
        // Registered once however often the driver is started again; at exit dispose_sound_driver
        // does nothing if globals are already gone.
        exit_handler_registered = true;
        std::atexit(dispose_sound_driver_at_exit);
    }
    return true;
}

bool sound_device_is_open() { return globals && audio_device_is_open(); }

bool open_sound_channels(bool use_3d) { return open_sound_channels_in_mode(use_3d, sound_channels_running); }

bool open_sound_channels_in_mode(bool use_3d, sound_channels_mode mode)
{
    if (!globals || !audio_device_is_open()) return false;
    // Channels already open are shut down first, which also keeps the callback and the thread away
    // from the rings while they are rebuilt.
    close_sound_channels();
    sound_globals &g = *globals;
    g.use_3d = use_3d;
    for (i16 i = 0; i < SOUND_DRIVER_CHANNEL_COUNT; i++) {
        driver_channel &c = g.channels[i];
        std::lock_guard<std::mutex> hold(c.lock);
        c.stereo = i == SOUND_STEREO_CHANNEL;
        c.ring.assign(std::size_t(SOUND_RING_FRAMES) * (c.stereo ? 2 : 1), 0);
        c.cursor = 0;
        c.looping = false;
        c.has_3d = use_3d && !c.stereo;
        c.positioned = false;
        c.has_position = false;
        c.volume = c.left = c.right = -1;
        c.volume_gain = c.pan_left = c.pan_right = 1.0f;
        update_channel_gains(c);
        stop_channel_locked(c);
    }
    allocate_reverb(g.reverb);
    g.reverb_wanted.on.store(false);
    // Makes the first mix take up the settings, here a reverb switched off.
    g.reverb_wanted.generation.fetch_add(1);
    g.reverb_supported = use_3d;
    g.has_listener = false;
    g.channel_count = SOUND_DRIVER_CHANNEL_COUNT;
    g.stepped = mode == sound_channels_stepped;
    g.idle = false;
    // From here on the callback and the thread may use the channels, so everything above has to be
    // ready.
    g.initialised.store(true);
    // Neither starts the thread nor unpauses the device: the caller drives the channels through
    // service_sound_channels and mix_sound_channels.
    if (mode == sound_channels_stepped) return true;
    // Without the thread no channel would ever be refilled or stopped.
    if (!start_sound_thread(mode == sound_channels_thread_fails)) {
        close_sound_channels();
        return false;
    }
    pause_audio_device(false);
    return true;
}

void set_sound_channels_idle(bool idle)
{
    if (!globals || !globals->initialised.load()) return;
    sound_globals &g = *globals;
    if (idle == g.idle) return;
    if (idle) {
        stop_sound_thread();
        for (driver_channel &c : g.channels) {
            std::lock_guard<std::mutex> hold(c.lock);
            // Queued sounds are dropped here and do not resume when the channels wake.
            stop_channel_locked(c);
        }
        // A movie's sound goes on through its own stream.
        if (!movie_stream_is_open()) pause_audio_device(true);
        g.idle = true;
        return;
    }
    g.idle = false;
    // Stepped channels had no thread, so there is none to bring back.
    if (g.stepped) return;
    if (!start_sound_thread(false)) {
        close_sound_channels();
        return;
    }
    pause_audio_device(false);
}

bool sound_channels_are_idle() { return globals && globals->initialised.load() && globals->idle; }

bool sound_driver_uses_3d() { return globals && globals->initialised.load() && globals->use_3d; }

void close_sound_channels()
{
    if (!globals || !globals->initialised.load()) return;
    sound_globals &g = *globals;
    stop_sound_thread();
    // Once paused, the callback has returned and is not called again.
    pause_audio_device(true);
    // The callback may run again below for a movie; by then it has to find the channels closed.
    g.initialised.store(false);
    for (driver_channel &c : g.channels) {
        std::lock_guard<std::mutex> hold(c.lock);
        stop_channel_locked(c);
        c.ring.clear();
        c.ring.shrink_to_fit();
    }
    g.channel_count = 0;
    g.reverb_supported = false;
    // A movie plays on without the channels.
    if (movie_stream_is_open()) pause_audio_device(false);
}

// The callback reads globals, so the device is closed before they are released. A second call
// finds no globals and returns.
void dispose_sound_driver()
{
    if (!globals) return;
    close_sound_channels();
    close_audio_device();
    globals.reset();
}

// ------------------------------------------------------------------ channels

i16 sound_channel_status(i16 channel)
{
    if (!channel_exists(channel)) return 0;
    driver_channel &c = globals->channels[channel];
    std::lock_guard<std::mutex> hold(c.lock);
    if (c.queued < 0 || c.queued > 2) debug_trace("sound channel %d has %d queued", channel, c.queued);
    // 0 is a free channel, 1 leaves room for a block to follow without a gap, 2 is full.
    return c.queued;
}

void stop_sound_channel(i16 channel)
{
    if (!channel_exists(channel)) return;
    driver_channel &c = globals->channels[channel];
    std::lock_guard<std::mutex> hold(c.lock);
    stop_channel_locked(c);
}

void set_sound_channel_3d_mode(i16 channel, bool positioned)
{
    if (!channel_exists(channel) || !globals->use_3d) return;
    driver_channel &c = globals->channels[channel];
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.has_3d) return;
    c.positioned = positioned;
    if (!positioned) c.has_position = false;
}

void set_sound_channel_parameters(i16 channel, const sound_parameters *parameters, bool force)
{
    if (!channel_exists(channel) || !parameters) return;
    driver_channel &c = globals->channels[channel];
    const i32 volume = std::clamp<i32>(parameters->volume, 0, 256);
    const i32 left = std::clamp<i32>(parameters->left_volume, 0, 256);
    const i32 right = std::clamp<i32>(parameters->right_volume, 0, 256);
    std::lock_guard<std::mutex> hold(c.lock);
    if (force || volume != c.volume) {
        c.volume = volume;
        c.volume_gain = sound_decibels_to_gain(globals->volume_table[volume]);
        update_channel_gains(c);
    }
    // A local sound has its volume applied but keeps the pan the channel had.
    if (parameters->local) return;
    if (globals->use_3d && c.has_3d && c.positioned && parameters->positioned) {
        // Heard from where it is at the next listener update.
        c.x = parameters->x;
        c.y = parameters->y;
        c.z = parameters->z;
        c.has_position = true;
        return;
    }
    if (!force && left == c.left && right == c.right) return;
    c.left = left;
    c.right = right;
    // Two silent sides have no balance, and pan_for_levels would divide by zero.
    if (left == 0 && right == 0) return;
    set_channel_pan(c, pan_for_levels(left, right));
}

void set_sound_listener(const sound_location *listener)
{
    if (!globals || !globals->initialised.load() || !listener) return;
    sound_globals &g = *globals;
    g.listener = *listener;
    g.has_listener = true;
    if (!g.use_3d) return;
    // Commit: each positioned channel is panned by its bearing from the
    // listener, folded as the 2D sounds are, so both modes agree on sides.
    const angle facing = listener->words[SOUND_LOCATION_FACING_WORD];
    for (i16 i = 0; i < g.channel_count; i++) {
        driver_channel &c = g.channels[i];
        std::lock_guard<std::mutex> hold(c.lock);
        if (!c.has_3d || !c.positioned || !c.has_position) continue;
        // Straight above or below the listener there is no bearing, so the sound is centred.
        if (c.x == listener->x && c.y == listener->y) {
            set_channel_pan(c, 0);
            continue;
        }
        const angle a = angle(arctangent(listener->x - c.x, listener->y - c.y) - facing);
        i16 left = 0, right = 0;
        // The level is fixed at 256, as just the ratio of the two sides is used. Loudness comes
        // from set_sound_channel_parameters.
        compute_sound_pan(a, 256, &left, &right);
        set_channel_pan(c, pan_for_levels(left, right));
    }
}

void update_sound_listener()
{
    if (!globals || !globals->initialised.load()) return;
    world_point3d point;
    if (!get_observer_listener(&point)) return;
    // Starts from the last listener, so its facing is kept and just the point is replaced.
    sound_location listener = globals->listener;
    listener.x = point.x;
    listener.y = point.y;
    listener.z = point.z;
    set_sound_listener(&listener);
}

// Queues a block behind the one playing or starts a stopped channel; false means nothing was
// queued. The header must be a decoded one, with block_count in 16-bit values rather than ADPCM
// blocks.
bool queue_sound_samples(i16 channel, const sampled_sound_header *header, const i16 *samples)
{
    if (!channel_exists(channel) || !header || !samples) return false;
    if (header->sample_rate != SOUND_PLAYABLE_RATE) return false;
    if (header->channels != 1 && header->channels != 2) return false;
    // Asks for at least one whole frame.
    if (header->block_count < u32(header->channels)) return false;
    // Idle channels are never serviced: a sound queued there would hold its
    // channel for ever.
    if (globals->idle) return false;
    driver_channel &c = globals->channels[channel];
    std::lock_guard<std::mutex> hold(c.lock);
    // Two entries are all the queue holds.
    if (c.queued >= 2) return false;
    c.queue[c.queued] = {header->block_count, 0, header->channels, samples};
    c.queued++;
    // A stopped channel starts at frame 0, and both halves are filled before the mixer may play
    // the ring. In a ring of 1000 frames, a 300-frame sound is followed by 200 frames of silence
    // in the first half and 500 in the second, with the end marked at 300.
    if (c.queued == 1 && !c.playing) {
        c.cursor = 0;
        c.current_half = 0;
        c.end_reached = false;
        c.wrap_pending = false;
        fill_sound_half(c, 0);
        fill_sound_half(c, 1);
        c.looping = true;
        c.playing = true;
        c.ring_playing = true;
    } else {
        continue_after_end(c);
    }
    return true;
}

void apply_sound_reverb(u32 environment, float volume, float decay_time, float damping)
{
    if (!globals || !globals->initialised.load()) return;
    sound_globals &g = *globals;
    reverb_request &r = g.reverb_wanted;
    // NaN fails every comparison: it turns the reverb off or takes the limit.
    const bool on = g.reverb_supported && environment != SOUND_REVERB_NONE && volume > 0.0f;
    r.on.store(on);
    if (on) {
        r.wet.store(std::min(volume, 1.0f));
        // Held to 0.1..20 seconds; the feedback formula divides by the decay time, so it must not
        // be 0.
        r.decay_time.store(decay_time >= 0.1f ? std::min(decay_time, 20.0f) : 0.1f);
        r.damping.store(damping > 0.0f ? std::min(damping, 2.0f) : 0.0f);
    }
    r.generation.fetch_add(1, std::memory_order_release);
}

// ------------------------------------------------------------------ mixing

void mix_sound_channels(i16 *out, i32 frames)
{
    if (!globals || frames <= 0) return;
    sound_globals &g = *globals;
    // Without channels the buffer is cleared first, because the movie stream adds to what is
    // already there.
    if (!g.initialised.load()) {
        std::memset(out, 0, std::size_t(frames) * 2 * sizeof(i16));
        mix_movie_stream(g, out, frames);
        write_capture(g, out, frames);
        return;
    }
    pick_up_reverb_settings(g);
    // Cut into chunks that fit the buffers of mix_chunk: 1200 frames go as 512, 512 and 176.
    for (i32 done = 0; done < frames;) {
        const i32 n = std::min(MIX_CHUNK_FRAMES, frames - done);
        mix_chunk(g, out + 2 * done, n);
        mix_movie_stream(g, out + 2 * done, n);
        write_capture(g, out + 2 * done, n);
        done += n;
    }
}

// One step of the streaming, made by the thread or, in stepped mode, by the caller. A lost device
// stops each channel that is playing.
void service_sound_channels()
{
    if (!globals || !globals->initialised.load()) return;
    const bool lost = audio_device_was_lost();
    for (i16 i = 0; i < globals->channel_count; i++) service_sound_channel(globals->channels[i], lost);
}

// Copied under the lock, so that the values belong to one moment. A channel that does not exist
// gives zeros.
sound_channel_state get_sound_channel_state(i16 channel)
{
    sound_channel_state state = {0, false, false, false, 0.0f, 0.0f};
    if (!channel_exists(channel)) return state;
    driver_channel &c = globals->channels[channel];
    std::lock_guard<std::mutex> hold(c.lock);
    return {c.cursor, c.ring_playing, c.looping, c.end_reached, c.left_gain, c.right_gain};
}

i32 copy_sound_capture(i16 *out, i32 frames)
{
    if (!globals || !out || frames <= 0) return 0;
    sound_globals &g = *globals;
    // The callback writes the capture under no lock of its own, so it has to be kept out while
    // frames are copied.
    lock_audio_device();
    const i32 n = std::min(frames, g.capture_filled);
    // The oldest of the n newest frames: in a capture of 1000 with the next write at 100, 300
    // frames start at 800 and wrap to 99.
    i32 from = (g.capture_next - n + SOUND_CAPTURE_FRAMES) % SOUND_CAPTURE_FRAMES;
    for (i32 i = 0; i < n; i++) {
        out[2 * i] = g.capture[std::size_t(from) * 2];
        out[2 * i + 1] = g.capture[std::size_t(from) * 2 + 1];
        if (++from == SOUND_CAPTURE_FRAMES) from = 0;
    }
    unlock_audio_device();
    return n;
}

void clear_sound_capture()
{
    if (!globals) return;
    lock_audio_device();
    globals->capture_filled = 0;
    globals->capture_next = 0;
    unlock_audio_device();
}

// ------------------------------------------------------------------ movie stream

bool open_movie_stream()
{
    // The movie stream needs the device but not the channels.
    if (!globals || !audio_device_is_open()) return false;
    movie_stream_state &m = globals->movie;
    {
        std::lock_guard<std::mutex> hold(m.lock);
        // Allocated at the first opening and kept when the stream closes.
        if (m.ring.empty()) m.ring.assign(std::size_t(SOUND_RING_FRAMES) * 2, 0);
        m.read = m.queued = 0;
        m.open = true;
    }
    // Called after the lock is released, since the callback takes the same lock.
    pause_audio_device(false);
    return true;
}

// Frames not yet played are dropped; the ring's memory and the gain stay.
void close_movie_stream()
{
    if (!globals) return;
    movie_stream_state &m = globals->movie;
    std::lock_guard<std::mutex> hold(m.lock);
    m.open = false;
    m.read = m.queued = 0;
}

// Takes the movie lock itself, so it must not be called by code that already holds it.
bool movie_stream_is_open()
{
    if (!globals) return false;
    std::lock_guard<std::mutex> hold(globals->movie.lock);
    return globals->movie.open;
}

i32 movie_stream_room()
{
    if (!globals) return 0;
    movie_stream_state &m = globals->movie;
    std::lock_guard<std::mutex> hold(m.lock);
    // A closed stream reports no room, in step with write_movie_stream, which takes nothing then.
    return m.open ? SOUND_RING_FRAMES - m.queued : 0;
}

i32 movie_stream_queued()
{
    if (!globals) return 0;
    movie_stream_state &m = globals->movie;
    std::lock_guard<std::mutex> hold(m.lock);
    return m.open ? m.queued : 0;
}

// Takes as many frames as fit and returns that number; the rest stays with the caller.
i32 write_movie_stream(const i16 *frames, i32 count)
{
    if (!globals || !frames || count <= 0) return 0;
    movie_stream_state &m = globals->movie;
    std::lock_guard<std::mutex> hold(m.lock);
    if (!m.open) return 0;
    const i32 n = std::min(count, SOUND_RING_FRAMES - m.queued);
    // In a ring of 1000 frames with read at 900 and 50 queued, writing starts at 950, and 200
    // frames run to 999 and on to 149.
    i32 at = (m.read + m.queued) % SOUND_RING_FRAMES;
    for (i32 i = 0; i < n; i++) {
        m.ring[std::size_t(at) * 2] = frames[2 * i];
        m.ring[std::size_t(at) * 2 + 1] = frames[2 * i + 1];
        if (++at == SOUND_RING_FRAMES) at = 0;
    }
    m.queued += n;
    return n;
}

// Drops the frames that wait but leaves the stream open, so new ones can be written at once.
void clear_movie_stream()
{
    if (!globals) return;
    movie_stream_state &m = globals->movie;
    std::lock_guard<std::mutex> hold(m.lock);
    m.read = m.queued = 0;
}

// 256 is full level and 0 silence; the gain outlasts clearing, closing and opening the stream.
void set_movie_stream_gain(i32 gain)
{
    if (!globals) return;
    std::lock_guard<std::mutex> hold(globals->movie.lock);
    globals->movie.gain = std::clamp(gain, 0, 256);
}

i32 get_movie_stream_gain()
{
    if (!globals) return 0;
    std::lock_guard<std::mutex> hold(globals->movie.lock);
    return globals->movie.gain;
}
