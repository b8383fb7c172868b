#include "sound/sound_manager.h"

#include "foundation/definitions.h"
#include "sound/sound_definitions.h"
#include "world/ambient_sounds.h"

definition_group ambient_sound_group = {"ambient sound", 'amso', 1, 64, sizeof(ambient_sound_definition), nullptr,
    ambient_sound_postprocess, nullptr, nullptr, ambient_sound_definition_descriptor};

bool sound_manager_is_active() { return true; }
bool is_sound_playing(i16) { return false; }

// Nothing to do until the module is built.
void set_sound_muted(bool) {}

void initialize_sounds_for_new_map()
{
    make_definitions_invalid(&ambient_sound_group);
    make_definitions_valid(&ambient_sound_group);
    // The sounds' permutation lists and samples go with their definitions.
    unload_sound_definitions();
    make_definitions_valid(&sound_definitions);
}

void dispose_sounds()
{
    make_definitions_invalid(&ambient_sound_group);
    unload_sound_definitions();
}

// Least behaviour until the module is built.
void load_map_sounds() {}
void update_sound_manager(i16) {}
void adjust_sound_volume(i16) {}
u16 get_master_volume() { return 256; }

// Silent until the module is built.
static sound_play_request last_played = {NONE, false, {0, 0, 0}, 0, 0};

void play_sound(i16 sound_index, i16, const world_point3d *position, u16 volume)
{
    last_played = {sound_index, position != nullptr, position ? *position : world_point3d {0, 0, 0}, volume,
        last_played.count + 1};
}

const sound_play_request *get_last_played_sound() { return &last_played; }
void stop_object_sounds(i16) {}

void compute_sound_pan(angle a, i16 volume, i16 *left, i16 *right)
{
    const i32 v = volume;
    const i32 swing = v - (v >> 2);
    const i32 folded = (i32(a) + 49152) & 0xFFFF;
    const i32 d = folded <= 32768 ? folded : 65536 - folded;
    if (d > 16384) {
        *left = i16(v);
        *right = i16(v - swing * (d - 16384) / 16384);
    } else {
        *right = i16(v);
        *left = i16(v - swing * (16384 - d) / 16384);
    }
}
