// Artifacts: items a unit can carry that replace its damage modifiers and give it an attack.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/tag_file_formats.h"
#include "units/monster_definitions.h"

struct definition_group;

// "artifact", 168 bytes, big-endian in its tag ('arti').
struct artifact_definition {
    u32 flags;                   // 0x1 its attack is used, 0x2 used up with its last charge
    u8 unused_4[12];
    tag collection_tag;          // 16 '.256'
    i16 sequence;                // 20
    u8 unused_22[30];
    i16 damage_modifiers[16];    // 52, the object definition's m0 .. m15
    monster_attack attack;       // 84, swapped by the postprocess; its projectile index sits at 146
    tag string_list_tag;         // 148 'stli', 0 also none
    u8 unused_152[4];
    // Run-time.
    i16 collection_index;        // 156
    i16 string_list_index;       // 158
    i16 second_projectile_index; // 160, no tag names it: always -1
    u8 unused_162[6];
};
static_assert(sizeof(artifact_definition) == 168);

// The attack record stays raw here: the postprocess swaps it once, as "monster attack".
inline constexpr byte_swap_code artifact_definition_descriptor[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, 12, BYTE_SWAP_4, BYTE_SWAP_2,
    30, BYTE_SWAP_GROUP, 16, BYTE_SWAP_2, BYTE_SWAP_END, 64, BYTE_SWAP_4, 4, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2,
    6, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<artifact_definition>(artifact_definition_descriptor));

i32 artifact_postprocess(definition_group *group, i16 index, tag_handle handle, void *definition);

// Marks the artifact's projectiles for preloading, once per walk.
void mark_artifact_dependencies(i16 artifact_index, i32 argument);

// The artifact definition's sixteen damage modifiers (the object definition's
// layout), or NULL when the artifact is missing or not ready.
const i16 *get_artifact_damage_modifiers(i16 artifact_index);
