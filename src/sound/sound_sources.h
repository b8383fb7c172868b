// Sound sources and the ambient sound channels.
#pragma once

#include "foundation/basic_types.h"

#include "foundation/maths.h"

struct marker_data;
struct marker_palette_entry;

// Allocates the one decompression buffer every sample read goes through.
void initialize_sound_sources();
constexpr i32 SOUND_DECOMPRESSION_BUFFER_SIZE = 1048560;
// NULL when it could not be allocated.
u8 *get_sound_decompression_buffer();

void initialize_ambient_sounds_for_new_map();

// The "Sound Source" marker type's procedures.
void sound_source_palette_proc(marker_palette_entry *entry);
// The source's index, or NONE.
i16 new_sound_source(marker_data *marker);

// Ramps the ambient source of that identifier to the volume (0..256) over the
// ticks. Least behaviour until sources play: the last request is kept.
void set_sound_source_volume(i16 identifier, u16 volume, u16 ticks);
struct sound_source_volume_request {
    i16 identifier;
    u16 volume;
    u16 ticks;
    u32 count;  // requests so far
};
const sound_source_volume_request *get_last_sound_source_volume_request();

// Where the sound source with that marker identifier stands (sources stand on
// their markers); false when there is none.
bool get_sound_source_position(i16 identifier, world_point3d *out);
