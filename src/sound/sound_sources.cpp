#include "sound/sound_sources.h"

// Least behaviour until the module is built.
void initialize_ambient_sounds_for_new_map() {}
