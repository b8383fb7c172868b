// The sound manager.
#pragma once

#include "foundation/basic_types.h"

struct definition_group;

// "ambient sound" ('amso', 64 definitions of 64 bytes): allocated at start-up,
// valid while a map is loaded.
extern definition_group ambient_sound_group;

// 1 while a map loads and during saved-game catch-up.
void set_sound_muted(bool muted);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_sounds_for_new_map();
void load_map_sounds();
void dispose_sounds();
void update_sound_manager(i16 ticks);
void adjust_sound_volume(i16 mode);
