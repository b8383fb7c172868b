// Projectile and projectile-group definitions: their tag records, the two
// definition groups, the fix-up of tags into run-time indices and the
// dependency walks.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"
#include "world/explosions.h"

constexpr i16 MAXIMUM_PROJECTILE_DEFINITIONS = 500;
constexpr i16 MAXIMUM_PROJECTILE_GROUP_DEFINITIONS = 1024;
constexpr i32 MAXIMUM_PROJECTILE_GROUP_PARTS = 15;
constexpr i32 PROJECTILE_DEFINITION_VERSION = 2;
constexpr i32 PROJECTILE_GROUP_DEFINITION_VERSION = 1;
// The model marker at 144 that makes the appearance tag a skeletal model.
constexpr i16 PROJECTILE_SKELETAL_MODEL_MARKER = -292;

// projectile_definition flags (bit n = 1 << n).
constexpr u32 PROJECTILE_SHARES_SOURCE_TINT = 1u << 0;
constexpr u32 PROJECTILE_GUIDED = 1u << 1;
constexpr u32 PROJECTILE_NO_STAIN_IN_NETWORK_GAMES = 1u << 2;
constexpr u32 PROJECTILE_DETONATES_AT_SEQUENCE_END = 1u << 3;
constexpr u32 PROJECTILE_DETONATES_AT_TRANSFER_END = 1u << 4;
constexpr u32 PROJECTILE_DETONATES_AT_REST = 1u << 5;
constexpr u32 PROJECTILE_TAKES_WIND = 1u << 6;
constexpr u32 PROJECTILE_ANIMATES_AT_REST = 1u << 7;
constexpr u32 PROJECTILE_SETTLES = 1u << 8;
constexpr u32 PROJECTILE_FACES_VELOCITY = 1u << 9;
constexpr u32 PROJECTILE_CONTACT_RESETS_TRAIL = 1u << 10;
constexpr u32 PROJECTILE_MAY_BE_MIRRORED = 1u << 11;
constexpr u32 PROJECTILE_FIZZLES_AT_END_OF_LIFE = 1u << 12;
constexpr u32 PROJECTILE_INSTANT_HIT = 1u << 13;
constexpr u32 PROJECTILE_NEVER_COLLIDES = 1u << 14;
constexpr u32 PROJECTILE_STAINS = 1u << 15;
constexpr u32 PROJECTILE_EXTINGUISHABLE = 1u << 16;
constexpr u32 PROJECTILE_SURVIVES_DETONATION = 1u << 17;
constexpr u32 PROJECTILE_SPECIAL_COLLISIONS = 1u << 18;
constexpr u32 PROJECTILE_NOT_TILTED = 1u << 19;
constexpr u32 PROJECTILE_SPINS = 1u << 20;
constexpr u32 PROJECTILE_STARTS_AT_MEDIA_SURFACE = 1u << 21;
constexpr u32 PROJECTILE_SPRITE_TRAIL = 1u << 22;
constexpr u32 PROJECTILE_DETONATES_AT_EVERY_CONTACT = 1u << 23;
constexpr u32 PROJECTILE_LIGHTNING = 1u << 24;
constexpr u32 PROJECTILE_TARGETS_NEAREST_UNIT = 1u << 25;
constexpr u32 PROJECTILE_DETONATES_AT_FIRST_UPDATE = 1u << 26;
constexpr u32 PROJECTILE_RELEASES_OWNER = 1u << 27;
constexpr u32 PROJECTILE_IGNITES = 1u << 28;
constexpr u32 PROJECTILE_STARTS_AT_TARGET = 1u << 29;
constexpr u32 PROJECTILE_MARKS_TARGET = 1u << 30;
constexpr u32 PROJECTILE_INSTANT_HIT_WITHOUT_TARGET = 1u << 31;

// 256 bytes, big-endian in the tag ('proj'); bytes 220..255 are filled at load.
struct projectile_definition {
    u32 flags;
    tag appearance_tag;              // 4: collection, or skeletal model with the marker at 144
    i16 flight_sequence;             // 8
    i16 second_sequence;             // 10
    i16 third_sequence;              // 12
    i16 media_contact_kind;          // 14
    tag detonation_group_tag;        // 16
    tag trail_tag;                   // 20: projectile, or sprite type with flag bit 22
    i16 trail_period;                // 24
    i16 trail_limit;                 // 26
    tag object_tag;                  // 28
    i16 speed_scale_base;            // 32, 256 = 1.0
    i16 speed_scale_range;           // 34
    i16 velocity_jitter;             // 36
    i16 item_kind;                   // 38
    u16 importance;                  // 40
    u16 dud_chance;                  // 42
    u16 contact_detonation_chance;   // 44
    u16 media_detonation_chance;     // 46
    i16 minimum_strength;            // 48
    i16 item_class;                  // 50
    tag lightning_tag;               // 52
    u8 kept_56[4];
    tag sound_tags[4];               // 60: launch, contact, two kept
    i16 sequence_rate_base;          // 76
    i16 sequence_rate_range;         // 78
    i16 lifetime_base;               // 80
    i16 lifetime_range;              // 82
    u16 initial_trail_chance;        // 84
    u16 trail_chance_goal;           // 86
    u16 trail_chance_step;           // 88
    i16 homing_turn_rate;            // 90
    tag fizzle_projectile_tag;       // 92, 0 also none
    tag fizzle_group_tag;            // 96
    tag contact_mark_tag;            // 100, 0 also none
    damage_definition damage;        // 104
    tag artifact_tag;                // 120, 0 also none
    tag further_group_tag;           // 124, 0 also none
    tag detonation_mark_tag;         // 128, 0 also none
    i16 launch_delay_base;           // 132
    i16 launch_delay_range;          // 134
    tag local_group_tag;             // 136, 0 also none
    i16 target_search_radius;        // 140, in cells; below 1 means 4
    u8 kept_142[2];
    i16 model_marker;                // 144
    u8 stain[4];                     // 146: red, green, blue, strength
    u8 kept_150[70];
    // Run-time.
    i16 contact_mark_index;          // 220
    i16 detonation_mark_index;       // 222
    i16 local_group_index;           // 224
    i16 further_group_index;         // 226
    i16 lightning_index;             // 228
    i16 artifact_index;              // 230
    i16 detonation_group_index;      // 232
    i16 trail_index;                 // 234
    i16 fizzle_group_index;          // 236
    i16 fizzle_projectile_index;     // 238
    i16 launch_sound_index;          // 240
    i16 contact_sound_index;         // 242
    u8 unused_244[4];
    i16 model_index;                 // 248
    i16 collection_index;            // 250
    i16 color_table_index;           // 252
    i16 object_definition_index;     // 254
};
static_assert(sizeof(projectile_definition) == 256);
static_assert(__builtin_offsetof(projectile_definition, damage) == 104);
static_assert(__builtin_offsetof(projectile_definition, contact_mark_index) == 220);

inline constexpr byte_swap_code projectile_definition_descriptor[] = {BYTE_SWAP_GROUP, 1,
    -4, -4, -2, -2, -2, -2, -4, -4, -2, -2, -4,
    -2, -2, -2, -2, -2, -2, -2, -2, -2, -2,
    -4, 4, -4, -4, -4, -4,
    -2, -2, -2, -2, -2, -2, -2, -2,
    -4, -4, -4,
    -2, -2, -2, -2, -2, -2, -2, -2,
    -4, -4, -4, -2, -2, -4, -2, 2, -2, 4, 70, 20, 16, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<projectile_definition>(projectile_definition_descriptor));

// projectile group part flags
constexpr u32 PROJECTILE_PART_AT_SPAWN_POINT = 0x1;
constexpr u32 PROJECTILE_PART_ON_TERRAIN = 0x2;

struct projectile_group_part {
    tag projectile_tag;
    u32 flags;
    i16 count_base;
    i16 count_range;
    i16 height_fraction_base;        // 256 = the spawning object's full height
    i16 height_fraction_range;
    u8 kept_16[4];
    u16 chance;                      // of each projectile
    u8 kept_22[8];
    i16 projectile_index;            // run-time
};
static_assert(sizeof(projectile_group_part) == 32);

// 512 bytes, big-endian in the tag ('prgr'); the run-time words are filled at load.
struct projectile_group_definition {
    u32 flags;
    i16 part_count;                  // 0..15
    u8 kept_6[2];
    tag mesh_effect_tag;             // 8, 0 also none
    tag sound_tag;                   // 12
    tag local_group_tag;             // 16, 0 also none
    u8 kept_20[6];
    i16 local_group_index;           // 26
    i16 mesh_effect_index;           // 28
    i16 sound_index;                 // 30
    projectile_group_part parts[MAXIMUM_PROJECTILE_GROUP_PARTS];
};
static_assert(sizeof(projectile_group_definition) == 512);

inline constexpr byte_swap_code projectile_group_definition_descriptor[] = {BYTE_SWAP_GROUP, 1,
    -4, -2, 2, -4, -4, -4, 6, 6,
    BYTE_SWAP_GROUP, MAXIMUM_PROJECTILE_GROUP_PARTS, -4, -4, -2, -2, -2, -2, 4, -2, 8, 2, BYTE_SWAP_END,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<projectile_group_definition>(projectile_group_definition_descriptor));

// "projectile" ('proj') and "projectile group" ('prgr').
extern definition_group projectile_definitions;
extern definition_group projectile_group_definitions;

i32 postprocess_projectile_definition(definition_group *group, i16 index, tag_handle handle, void *definition);
i32 postprocess_projectile_group_definition(definition_group *group, i16 index, tag_handle handle, void *definition);
// Calls the visitor with 'proj' for each part of the count; returns the last
// callback's result (0 for none, the loader's visitors return nothing).
void enumerate_projectile_group_references(definition_group *group, i16 index, void *definition,
    definition_visit_proc visit);

// Marks everything a projectile (group) uses (-1 nothing); argument: a
// colour-variant list or 0, handed to models and local projectile groups.
void mark_projectile_dependencies(i16 projectile_definition_index, i32 argument);
void mark_projectile_group_dependencies(i16 projectile_group_index, i32 argument);

// A ready definition; none for -1, a missing or a refused one.
projectile_definition *get_projectile_definition(i16 index);
projectile_group_definition *get_projectile_group_definition(i16 index);
