// Ambient sounds: looping and one-shot sounds placed in the world ('amso').
// The map, its fire and its sound-source markers name them, and loading them
// loads their sounds, which fixes the indices of the sounds after them: they
// load with the simulation, and the sound manager plays them.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/tag_file_formats.h"

struct definition_group;
struct marker_palette_entry;

// 64 bytes, big-endian in its tag.
struct ambient_sound_definition {
    u32 flags;
    i16 minimum_distance;
    i16 maximum_distance;
    i16 volume_base;
    i16 volume_variation;
    tag loop_sound_tag;       // 12 'soun'
    tag one_shot_sound_tag;   // 16 'soun'
    i16 one_shot_period_base;
    i16 one_shot_period_range;
    i16 one_shot_distance;
    u8 raw_26[22];
    // Run-time.
    i16 loop_sound_index;     // 48
    i16 one_shot_sound_index; // 50
    u8 raw_52[8];
    u16 runtime_60;
    u16 runtime_62;
};
static_assert(sizeof(ambient_sound_definition) == 64);

// "ambient sound"
inline constexpr byte_swap_code ambient_sound_definition_descriptor[] = {
    -100, 1, -4, -2, -2, -2, -2, -4, -4, -2, -2, -2, 22, -2, -2, 8, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<ambient_sound_definition>(ambient_sound_definition_descriptor));

i32 ambient_sound_postprocess(definition_group *group, i16 index, tag_handle handle, void *definition);

// "ambient sound" ('amso', 64 definitions of 64 bytes): allocated at start-up,
// valid while a map is loaded.
extern definition_group ambient_sound_group;

// The ambient definition when the index names a ready one; NULL otherwise.
ambient_sound_definition *get_ambient_sound_definition(i16 ambient_sound);

// The "Sound Source" marker type's palette procedure: the entry's ambient
// definition, loaded (0xFFFF when it is missing).
void sound_source_palette_proc(marker_palette_entry *entry);
