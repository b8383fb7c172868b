#include "sound/sound_manager.h"

// Nothing to do until the module is built.
void set_sound_muted(bool) {}

// Least behaviour until the module is built.
void initialize_sounds_for_new_map() {}
void load_map_sounds() {}
void dispose_sounds() {}
void update_sound_manager(i16) {}
void adjust_sound_volume(i16) {}
