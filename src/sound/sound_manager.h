// The sound manager: the game's one entry for sound. It picks a permutation
// and a channel by priority for each sound, works out volume and side from
// the listener (the observer's camera), loads samples on first use and queues
// them on the driver's channel of the same number. Channels 0-4 play ordinary
// sounds, 5 and 6 the two strongest area sounds, 7 the map-wide ambient.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/maths.h"
#include "sound/sound_driver.h"

#include <cstddef>

struct definition_group;
struct preferences_definition;

constexpr i16 SOUND_CHANNEL_COUNT = 8;
constexpr i16 SOUND_ORDINARY_CHANNELS = 5;   // 0-4
constexpr i16 SOUND_AREA_CHANNEL_0 = 5;
constexpr i16 SOUND_AREA_CHANNEL_1 = 6;
constexpr i16 SOUND_AMBIENT_CHANNEL = 7;
constexpr i32 CHANNEL_PRIORITY_MARGIN = 42;
constexpr u16 SOUND_CHANNEL_LOCAL = 0x1;

// "sound" preferences, 8 bytes, version 1.
struct sound_preferences {
    u16 flags;          // SOUND_PREFERENCE_*
    u16 channels;       // 1..5, kept but not read
    u16 volume;         // 0..256 master volume
    u16 pitch_scale;    // 1..25600, 256 unchanged
};
static_assert(sizeof(sound_preferences) == 8);
inline constexpr byte_swap_code sound_preferences_descriptor[] = {-100, 1, -2, -2, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<sound_preferences>(sound_preferences_descriptor));
constexpr u16 SOUND_PREFERENCE_3D = 0x1;
constexpr u16 SOUND_PREFERENCE_AMBIENT = 0x2;
extern preferences_definition sound_preferences_definition;
void set_sound_preferences_defaults(void *data);
// Clamps the fields into range; always accepts.
i32 validate_sound_preferences(void *data);
// The loaded record (read on first use).
sound_preferences *get_sound_preferences();

// One segment of a loudness class's attenuation.
struct sound_attenuation_segment {
    i16 near_gain, near_distance, far_gain, far_distance;
};
struct sound_attenuation_class {
    sound_attenuation_segment submerged, clear;
};
extern const sound_attenuation_class ATTENUATION_TABLE[4];
// The gain 0..256 of the sound's class at the distance.
i32 sound_attenuation(i16 sound_index, i32 distance, bool submerged);

// One manager channel.
struct sound_channel {
    u16 flags;               // SOUND_CHANNEL_LOCAL
    i16 sound;               // NONE when free
    i16 owner;               // object followed while it lives, NONE otherwise
    sound_location location; // where the sound is (the owner's point while it has one)
    sound_parameters parameters;
    u32 start;               // frame counter when claimed
};
// The channel's record; NULL outside 0..7 or without a manager.
const sound_channel *get_sound_channel(i16 channel);

// Start-up, new map, after the mesh, end of map, once per frame.
void initialize_sound_manager();
void initialize_sound_manager_for_new_map();
void apply_map_reverb();
void dispose_sound_manager();
// ticks: the elapsed records the shell covers this frame.
void update_sound_manager(i16 ticks);

// Whether the manager exists and a map is loaded (samples decode then).
bool sound_manager_is_active();

// Starts a sound (NONE: nothing) for an owner object (NONE for none) at a
// world point, or everywhere for none; pitch scale 256 is unchanged. A
// sound with an owner follows the owner while it lives in 3D mode.
void play_sound(i16 sound_index, i16 owner, const world_point3d *location, i16 pitch_scale);
// Starts the sound at a random bearing and the distance from the point.
void play_sound_near(i16 sound_index, const world_point3d *point, i16 distance);
// Mode 0 +32, 1 -32, 2 -256, 3 +256; the new master volume. In the game it
// says so with the 'insv' list's texts.
i16 adjust_sound_volume(i16 mode);
// The text with its first "%d" replaced by the percentage and "%%" by "%";
// the text comes from a tag, so it is never read as a format.
void format_sound_volume_text(char *out, std::size_t size, const char *text, i32 percent);
u16 get_master_volume();
// The object goes away: its stopping sounds stop, the others play on where it was.
void detach_object_sounds(i16 object_index);
bool is_sound_playing(i16 sound_index);
bool is_sound_muted();
void set_sound_muted(bool muted);
void set_ambient_sound_override(i16 ambient_sound_index);
i16 get_ambient_sound_override();
void refresh_sound_channels();
// Fades every playing sound out over the ticks (33 ms each) and frees the channels.
void fade_out_sounds(i16 ticks);
bool sound_3d_enabled();
void set_sound_3d_enabled(bool enabled);

// Left and right levels for a sound at angle a (0 straight ahead of the
// listener, as the listener's bearing minus its facing) and volume v: the far
// side keeps a quarter of v at worst.
void compute_sound_pan(angle a, i16 volume, i16 *left, i16 *right);
// The parameters of a sound: pitch and volume with their random parts, then
// distance and side from the listener for a location. False when the sound
// cannot be heard from there (no listener for a positioned sound).
bool compute_sound_parameters(i16 sound_index, const sound_location *location, i16 pitch_scale,
    bool no_attenuation, sound_parameters *parameters);
bool compute_positioned_sound_parameters(sound_parameters *parameters, i16 sound_index,
    const sound_location *location, bool no_attenuation);
// A permutation index, or NONE when the chance or the permutations refuse.
i16 choose_sound_permutation(i16 sound_index);
// A channel 0-4 for the sound, freed for it, or NONE.
i16 choose_sound_channel(i16 sound_index, const sound_parameters *parameters);
// Prints the permutation's caption when captions are on or the sound is off.
void show_sound_caption(i16 sound_index, i16 permutation);

// Shared with the sound sources: the channel operations.
void assign_sound_channel(i16 channel, i16 sound_index);
void free_sound_channel(i16 channel);
void apply_channel_parameters(i16 channel, const sound_parameters *parameters, bool force);
// Queues permutations of the channel's sound until two blocks wait, trying at
// most twice, so a loop plays its permutations back to back.
void feed_sound_channel(i16 channel);
// The listener: the observer's point and facing; false without one.
bool get_sound_listener(sound_location *listener);
u32 sound_frame_counter();
// For tests: the mode the driver's channels open in at new map (running by
// default; stepped lets a test drive the mixer itself).
void set_sound_manager_channels_mode(sound_channels_mode mode);

// Test seam: each call to play_sound and set_sound_source_volume is reported
// with its arguments, as the game's update reports its steps.
struct sound_trace_record {
    const char *call;   // "play_sound" or "set_sound_source_volume"
    i16 index;          // the sound, or the source's identifier
    i16 owner;
    bool positioned;
    world_point3d position;
    i32 value;          // pitch scale, or the target volume
    i32 ticks;
};
typedef void (*sound_trace_procedure)(const sound_trace_record *record);
extern sound_trace_procedure sound_trace;
