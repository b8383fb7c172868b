// Sound sources and the ambient sound channels.
#pragma once

#include "foundation/basic_types.h"

struct marker_data;
struct marker_palette_entry;

void initialize_ambient_sounds_for_new_map();

// The "Sound Source" marker type's procedures.
void sound_source_palette_proc(marker_palette_entry *entry);
// The source's index, or NONE.
i16 new_sound_source(marker_data *marker);
