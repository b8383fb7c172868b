// Media: the liquid of a map, one 'medi' definition named by the mesh header.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct definition_group;

constexpr i32 NUMBER_OF_MEDIA_CONTACT_KINDS = 16;

// 256 bytes, big-endian in its tag.
struct media_definition {
    u8 raw_0[24];
    tag projectile_group_tags[NUMBER_OF_MEDIA_CONTACT_KINDS];  // 24, one per contact kind
    i16 shading_ramp_value;                                    // 88
    u16 shading_ramp_color[4];                                 // 90
    u8 raw_98[2];
    tag ambient_group_tag;                                     // 100 'lpgr'
    u8 raw_104[114];
    // Run-time.
    u16 ambient_group;                                         // 218: the running group, 0xFFFF none
    u16 ambient_group_definition_index;                        // 220, 0xFFFF none
    i16 unused_222;                                            // -1
    u16 projectile_group_indices[NUMBER_OF_MEDIA_CONTACT_KINDS];  // 224
};
static_assert(sizeof(media_definition) == 256);

// "media"
inline constexpr byte_swap_code media_definition_descriptor[] = {
    -100, 1, 24, -100, NUMBER_OF_MEDIA_CONTACT_KINDS, -4, -101, -2, -2, -2, -2, -2, 2, -4, 114, 38, -101};
static_assert(byte_swap_descriptor_covers<media_definition>(media_definition_descriptor));

// "media" ('medi'): allocated at start-up, valid while a map is loaded.
extern definition_group media_definitions;

// From mesh_load: starts the media's ambient local projectile group at the map
// centre, when its definition names one.
void start_media_ambient_group(i16 media_index);

// The projectile group the map's media spawns for a contact kind (0..15), -1 none.
i16 get_media_projectile(i16 contact_kind);
