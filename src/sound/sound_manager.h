// The sound manager.
#pragma once

#include "foundation/basic_types.h"

struct definition_group;

// "ambient sound" ('amso', 64 definitions of 64 bytes): allocated at start-up,
// valid while a map is loaded.
extern definition_group ambient_sound_group;

// Whether sounds are decoded and played. Least behaviour until the manager
// is built: always, so that maps decode their sounds at load.
bool sound_manager_is_active();
// Whether any channel plays the sound definition. Least behaviour until the
// manager is built: none is.
bool is_sound_playing(i16 sound_index);

// 1 while a map loads and during saved-game catch-up.
void set_sound_muted(bool muted);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_sounds_for_new_map();
void load_map_sounds();
void dispose_sounds();
void update_sound_manager(i16 ticks);
void adjust_sound_volume(i16 mode);
// The master volume of the "sound" preferences, 0..256 (256 full). Least
// behaviour until the manager is built: full.
u16 get_master_volume();

#include "foundation/maths.h"

// Left and right levels for a sound at angle a (0 straight ahead of the
// listener, as the listener's bearing minus its facing) and volume v: the far
// side keeps a quarter of v at worst.
void compute_sound_pan(angle a, i16 volume, i16 *left, i16 *right);

// Starts a sound (channel -1: any) at a world position, or unpositioned for
// none; volume 256 is full.
void play_sound(i16 sound_index, i16 channel, const world_point3d *position, u16 volume);
// Least behaviour until sounds are built: nothing is heard, the last request is kept.
struct sound_play_request {
    i16 sound_index;
    bool positioned;
    world_point3d position;
    u16 volume;
    u32 count;  // requests so far
};
const sound_play_request *get_last_played_sound();
// Every sound playing for the object stops or is detached.
void stop_object_sounds(i16 object_index);
