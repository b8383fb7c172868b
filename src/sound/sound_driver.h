// The sound driver: the sound manager's only contact with the audio device.
// Eight channels (0-6 mono, 7 stereo), each a one-second ring of 16-bit
// 22050 Hz audio fed half by half from a queue of at most two decoded
// permutations by the streaming thread, and mixed by the device's callback
// with the channel's volume and pan, or with a direction from the listener
// in 3D mode, plus our own reverb.
#pragma once

#include "platform/basic_types.h"

struct sampled_sound_header;

constexpr i16 SOUND_DRIVER_CHANNEL_COUNT = 8;
constexpr i16 SOUND_STEREO_CHANNEL = 7;
constexpr i32 SOUND_MONO_BUFFER_SIZE = 44100;    // bytes: one second
constexpr i32 SOUND_STEREO_BUFFER_SIZE = 88200;
constexpr i32 SOUND_RING_FRAMES = 22050;
constexpr i32 SOUND_VOLUME_TABLE_SIZE = 257;
constexpr i16 SOUND_SILENT_DECIBELS = -10000;    // hundredths of a dB
constexpr u32 SOUND_REVERB_NONE = 0xFFFFFFFF;

// Where a sound is, or the listener (x, y, z in world units; the fifth word
// is the listener's facing).
struct sound_location {
    i32 x, y, z;
    u16 words[8];
};
static_assert(sizeof(sound_location) == 28);
constexpr i32 SOUND_LOCATION_FACING_WORD = 4;

// One playing sound as the manager hands it to the driver.
struct sound_parameters {
    i16 base_volume;
    i16 volume;          // 0..256
    i16 left_volume;     // 0..256
    i16 right_volume;
    i16 pitch;           // carried, never applied: samples play at 22050 Hz
    i16 pitch_copy;
    i16 priority;
    i32 x, y, z;
    u16 words[8];
    u32 positioned;      // 1 when the sound has a world position
    u32 local;           // 1 when only the volume is to be set
};

// The table of hundredths of a decibel for the levels 0..256: 0 → -10000,
// i → 300 × log2(i) - 2400 truncated.
const i16 *get_sound_volume_table();
// 10^(v / 2000), with -10000 exactly 0.
float sound_decibels_to_gain(i32 hundredths);

// Opens the audio device (paused) and builds the table; false when there is
// none, and the game runs silent.
bool initialize_sound_driver();
// Whether the device opened: without it nothing the game plays is heard.
bool sound_device_is_open();
// Opens the eight channels and starts the streaming thread; false when the
// device or the thread is missing.
bool open_sound_channels(bool use_3d);
void close_sound_channels();
// Idle channels play nothing, refuse samples, and cost nothing: the streaming
// thread is stopped and the device paused (unless a movie plays), so that a
// game caught up or replayed with its sound off runs as if there were no
// device. Leaving idle starts them again.
void set_sound_channels_idle(bool idle);
bool sound_channels_are_idle();
// Whether channels are open in 3D mode.
bool sound_driver_uses_3d();

// The map's reverb: environment SOUND_REVERB_NONE or a volume <= 0 turns it off.
void apply_sound_reverb(u32 environment, float volume, float decay_time, float damping);

// Blocks queued on the channel (0, 1 or 2); 0 for a channel that does not exist.
i16 sound_channel_status(i16 channel);
void stop_sound_channel(i16 channel);
void set_sound_channel_3d_mode(i16 channel, bool positioned);
void set_sound_channel_parameters(i16 channel, const sound_parameters *parameters, bool force);
// Moves and turns the listener and commits every positioned channel's direction.
void set_sound_listener(const sound_location *listener);
// Takes the listener's point from the observer, keeping the last facing.
void update_sound_listener();
// Appends a decoded permutation (the header as decoded: block count is its
// value count) to the channel's queue and starts the channel when it was idle.
// Refused (false) unless the rate is 22050 Hz, the channel exists and has
// fewer than two blocks queued.
bool queue_sound_samples(i16 channel, const sampled_sound_header *header, const i16 *samples);
// Exit handler: closes everything, device included.
void dispose_sound_driver();

// The device callback: mixes every playing channel into frames × 2 values.
void mix_sound_channels(i16 *out, i32 frames);
// One pass of the streaming thread over every channel.
void service_sound_channels();

// For tests: open the channels with the device kept paused and no streaming
// thread, so that the caller steps mix_sound_channels and
// service_sound_channels itself; or make the thread's start fail.
enum sound_channels_mode : u8 {
    sound_channels_running,
    sound_channels_stepped,
    sound_channels_thread_fails,
};
bool open_sound_channels_in_mode(bool use_3d, sound_channels_mode mode);
// The channel's software play cursor (frames into its ring) and whether its
// ring is still playing.
struct sound_channel_state {
    i32 cursor;
    bool ring_playing;
    bool looping;
    bool end_reached;
    float left_gain, right_gain;
};
sound_channel_state get_sound_channel_state(i16 channel);
// Copies the last frames (up to two seconds) of mixed output, oldest first;
// the number of frames copied.
constexpr i32 SOUND_CAPTURE_FRAMES = 2 * 22050;
i32 copy_sound_capture(i16 *out, i32 frames);
void clear_sound_capture();

// The movie stream: one more stereo source the callback mixes, a one-second
// ring that the movie player fills from the main thread, with its own gain
// (0..256, linear) and its own lock. Opening it starts the device.
bool open_movie_stream();
void close_movie_stream();
bool movie_stream_is_open();
// Frames that fit into the ring now, and frames written but not yet mixed.
i32 movie_stream_room();
i32 movie_stream_queued();
// Appends interleaved stereo frames; the number taken.
i32 write_movie_stream(const i16 *frames, i32 count);
// Drops whatever waits in the ring.
void clear_movie_stream();
void set_movie_stream_gain(i32 gain);
i32 get_movie_stream_gain();
