#include "sound/sound_sources.h"

// Least behaviour until the module is built: no source is created.
void initialize_ambient_sounds_for_new_map() {}
void sound_source_palette_proc(marker_palette_entry *) {}
i16 new_sound_source(marker_data *) { return NONE; }
