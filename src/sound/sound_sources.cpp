#include "sound/sound_sources.h"

#include "foundation/errors.h"
#include "foundation/system.h"
#include "world/markers.h"

static u8 *decompression_buffer = nullptr;

void initialize_sound_sources()
{
    if (decompression_buffer) return;
    decompression_buffer = static_cast<u8 *>(allocate_pointer(SOUND_DECOMPRESSION_BUFFER_SIZE));
    if (!decompression_buffer)
        report_error(error_out_of_memory, "sound_sources", __LINE__,
            "couldn't allocate #%d bytes for decompression buffer", SOUND_DECOMPRESSION_BUFFER_SIZE);
}

u8 *get_sound_decompression_buffer() { return decompression_buffer; }

// Least behaviour until the module is built: no source is created.
void initialize_ambient_sounds_for_new_map() {}
void sound_source_palette_proc(marker_palette_entry *) {}
i16 new_sound_source(marker_data *) { return NONE; }

static sound_source_volume_request last_volume_request = {0, 0, 0, 0};

void set_sound_source_volume(i16 identifier, u16 volume, u16 ticks)
{
    last_volume_request = {identifier, volume, ticks, last_volume_request.count + 1};
}

const sound_source_volume_request *get_last_sound_source_volume_request() { return &last_volume_request; }

bool get_sound_source_position(i16 identifier, world_point3d *out)
{
    const marker_data *marker = get_marker_by_identifier(SOUND_SOURCE_MARKER_TYPE, identifier);
    if (!marker || !out) return false;
    *out = marker->position;
    return true;
}
