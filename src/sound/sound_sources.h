// Sound sources and the ambient channels: the world's continuous sounds.
// Channel 7 plays the map-wide ambient (or the epilogue's override), channels
// 5 and 6 the two strongest area sounds among burning cells, the weather and
// the map's "Sound Source" markers, whose ambients also fire one-shots nearby.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"
#include "sound/sound_driver.h"

struct data_array;
struct marker_data;
struct marker_palette_entry;

constexpr i16 MAXIMUM_SOUND_SOURCES = 64;
constexpr i32 SOUND_SOURCE_HEARING_RANGE = 24576;
constexpr i32 AREA_SOUND_CANDIDATES = 7;

// "sound source", 32 bytes.
struct sound_source {
    i16 identifier;     // the marker's, so that scripts find it
    i16 ambient_sound;  // "ambient sound" index
    i16 volume;         // 0..256 in force
    i16 target_volume;
    i32 ramp_start;     // frame counter, -1 without a ramp
    i16 ramp_length;    // ticks
    i16 marker_index;   // in the mesh's markers; its position is the source's
    u8 unused[16];
};
static_assert(sizeof(sound_source) == 32);
extern data_array sound_source_data_array;

// Allocates the array and the one decompression buffer every sample read goes through.
void initialize_sound_sources();
void initialize_sound_sources_for_new_map();
void dispose_sound_sources();
constexpr i32 SOUND_DECOMPRESSION_BUFFER_SIZE = 1048560;
// NULL when it could not be allocated.
u8 *get_sound_decompression_buffer();

// The "Sound Source" marker's placement (its palette entry names the ambient,
// world/ambient_sounds): the source's index, or NONE.
i16 new_sound_source(marker_data *marker);

// Ramps the source of that identifier to the volume (0..256) over the ticks.
void set_sound_source_volume(i16 identifier, u16 volume, u16 ticks);
// Where the source with that identifier stands; false and a zero point
// without one.
bool get_sound_source_position(i16 identifier, world_point3d *out);
// The source's volume now, ramp included (ending a ramp whose time is up);
// -1 without that source.
i32 get_sound_source_volume(i16 identifier);

// A candidate for an ambient channel.
struct ambient_candidate {
    i16 ambient_sound;  // NONE: empty
    i16 spare;
    sound_parameters parameters;
};
// The candidate lists' add operations (the fire cells call the area one).
void add_ambient_candidate(ambient_candidate *list, i16 ambient_sound, i32 volume);
void add_area_sound_candidate(ambient_candidate *list, const world_point3d *point, i16 ambient_sound, i32 volume);
// The map's ambient (with a listener); the weather's sound and the sources
// near the listener, each counted.
void add_map_ambient_sound(ambient_candidate *list, i16 *count);
void add_area_ambient_sounds(ambient_candidate *list, i16 *count);

// Drops the weakest candidates until two remain (the lowest priority, then
// the lowest volume, the later on a tie), keeping their order; the count left.
i32 keep_strongest_area_candidates(ambient_candidate *candidates, i32 count);

// Called by update_sound_manager in this order.
void update_ambient_channel();
void update_area_sound_channels(i16 ticks);
