#include "sound/sound_sources.h"

#include "world/markers.h"

// Least behaviour until the module is built: no source is created.
void initialize_ambient_sounds_for_new_map() {}
void sound_source_palette_proc(marker_palette_entry *) {}
i16 new_sound_source(marker_data *) { return NONE; }

bool get_sound_source_position(i16 identifier, world_point3d *out)
{
    const marker_data *marker = get_marker_by_identifier(SOUND_SOURCE_MARKER_TYPE, identifier);
    if (!marker || !out) return false;
    *out = marker->position;
    return true;
}
