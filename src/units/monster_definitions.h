// Monster definitions: the kinds of unit. Each names its model, object,
// attacks, effects, sounds and names by tag; the post-load check resolves
// those tags into indices and validates the model's animations.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"

constexpr i16 MAXIMUM_MONSTER_DEFINITIONS = 1024;
constexpr i32 MONSTER_ACTION_ANIMATION_SLOTS = 28;
constexpr i32 MONSTER_COLLECTION_ACTION_SLOTS = 18;
constexpr i32 MAXIMUM_MONSTER_ATTACKS = 4;
constexpr i32 MONSTER_TERRAIN_TYPES = 16;
constexpr i32 MONSTER_SOUNDS = 10;
constexpr i32 MONSTER_ATTACK_SEQUENCES = 4;
constexpr i16 DEFAULT_EXPERIENCE_PER_LEVEL = 5;

// monster_definition flags read outside the units.
constexpr u32 MONSTER_DEFINITION_CONTINUOUS_MOVER = 0x1;
constexpr u32 MONSTER_DEFINITION_SOLID_NEVER_SPLASHES = 0x4;
constexpr u32 MONSTER_DEFINITION_NEVER_SPLASHES = 0x8;
constexpr u32 MONSTER_DEFINITION_SPECIAL_COLLISION = 0x10;
constexpr u32 MONSTER_DEFINITION_NOT_SUMMARIZED = 0x800;
constexpr u32 MONSTER_DEFINITION_NO_SHADOW_CLEAR = 0x2000;
constexpr u32 MONSTER_DEFINITION_NEVER_COLLIDES = 0x10000;
constexpr u32 MONSTER_DEFINITION_NO_BLOOD_GROUP = 0x80000;
constexpr u32 MONSTER_DEFINITION_SKELETAL = 0x200000;
constexpr u32 MONSTER_DEFINITION_ALLIES_PASS = 0x400000;

// Attack flags.
constexpr u16 MONSTER_ATTACK_NEEDS_AMMUNITION = 0x10;
constexpr u16 MONSTER_ATTACK_SPECIAL_ABILITY = 0x80;

// "monster attack": 64 bytes, four in a definition (and one in an artifact's).
struct monster_attack {
    u16 flags;
    u16 release_threshold;
    tag projectile_tag;
    i16 minimum_range;
    i16 maximum_range;
    // Skeletal definitions: byte 0 is the animation index. Collection
    // definitions: four 8-byte entries with a sequence index at byte 2.
    u8 animation[32];
    i16 repetitions;
    i16 shot_speed;
    i16 shot_speed_range;
    i16 aim_spread;
    i16 recovery_ticks;
    i16 pause_reduction_per_level;
    i16 spread_reduction_per_level;
    i16 energy_cost;
    u16 flags2;
    i16 projectile_index;  // run-time
};
static_assert(sizeof(monster_attack) == 64);

inline constexpr byte_swap_code monster_attack_descriptor[] = {BYTE_SWAP_GROUP, 1,
    -2, -2, -4, -2, -2, 32, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<monster_attack>(monster_attack_descriptor));
// The attack's animation part (32 bytes) in its two forms.
inline constexpr byte_swap_code monster_attack_skelanim_descriptor[] = {BYTE_SWAP_GROUP, 1, 32, BYTE_SWAP_END};
inline constexpr byte_swap_code monster_attack_sequences_descriptor[] = {BYTE_SWAP_GROUP, 4, -2, -2, 4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_size(monster_attack_skelanim_descriptor) == 32);
static_assert(byte_swap_descriptor_size(monster_attack_sequences_descriptor) == 32);

// 1024 bytes, big-endian in the tag ('mons'). Bytes from 964 on are filled at load.
struct monster_definition {
    u32 flags;
    tag model_tag;                         // 'skmd' with flag 0x200000, else '.256'
    i16 action_animations[MONSTER_ACTION_ANIMATION_SLOTS];
    u8 unused_64[8];
    i8 terrain_passability[MONSTER_TERRAIN_TYPES];  // negative: impassable
    u16 impassable_terrain;                // computed at load
    i16 allied_radius;
    u8 terrain_speed[MONSTER_TERRAIN_TYPES];
    i16 resist_chance;                     // out of 65536, a hit of another type is shrugged off
    i16 alert_radius;
    i16 close_range;
    i16 recovery_share;
    u16 ammunition;
    i16 extra_ammunition;
    i16 search_range;
    u8 unused_122[2];
    u16 turn_rate;
    i16 speed;
    u16 object_flag_chance;
    u16 target_kind;
    tag object_tag;
    i16 attack_count;                      // 0..4
    i16 fetched_item_kind;
    monster_attack attacks[MAXIMUM_MONSTER_ATTACKS];
    u32 ambient_life;                      // -1 none
    u8 unused_400[4];
    tag projectile_group_404;
    u8 unused_408[4];
    u16 overkill_share;                    // a killing blow above it (of 65536) kills with gore
    u16 flinch_share;                      // blows below it are taken without flinching
    tag hit_projectile_group;              // damage of types 5 and 7
    tag projectile_group_420;
    tag kind_name_list_tag;
    tag personal_name_list_tag;
    tag string_list_432;
    u8 unused_436[2];
    i16 class_;                            // 0..6
    u8 unused_440[2];
    i16 experience_value;
    tag sound_tags[MONSTER_SOUNDS];
    tag projectile_group_484;
    tag projectile_group_488;
    tag removal_projectile_tag;
    i16 sight_class;                       // -1..2
    i16 power;
    i16 back_off_distance;
    i16 point_cost;                        // 0 or less costs nothing
    u8 sound_kinds[MONSTER_SOUNDS];
    u8 unused_514[2];
    tag projectile_group_516;              // 0 also none
    tag local_projectile_group_tag;        // 0 also none
    tag string_list_524;                   // 0 also none
    tag projectile_group_528;              // 0 also none
    u16 maximum_energy;
    i16 energy_regeneration;
    u16 break_share;                       // 0 never; a blow above it breaks the unit
    u16 break_health_share;                // the unit breaks with less health left than this share
    tag portrait_collection;               // sequence 0 is the unit's portrait; 0 also none
    i16 experience_per_level;
    i16 leadership;
    i16 leadership_radius;
    u16 dodge_chance;
    tag item_collection;                   // sequence 0 pictures what it carries to use; 0 also none
    u8 unused_556[44];
    i16 attack_rating;                     // the attack AI prefers targets rated below the attacker
    i16 attack_gate;                       // 0 keeps units under both flags 0x01 and 0x100 out of the attack AI
    i16 melee_mark;                        // non-zero: fights hand to hand (skirmishers keep off its rear)
    u8 unused_606[358];
    // Run-time, from 964.
    i16 item_collection_index;
    i16 portrait_collection_index;
    i16 name_counter;                      // -1 until first use
    i16 removal_projectile_index;
    i16 sound_indices[MONSTER_SOUNDS];
    i16 kind_name_list;
    i16 personal_name_list;
    i16 string_list_432_index;
    i16 string_list_524_index;
    i16 projectile_group_indices[7];       // 404, 416, 420, 484, 488, 516, 528
    i16 local_projectile_group_index;
    i16 skeletal_model_index;
    i16 collection_model_index;
    i16 object_definition_index;
    u8 unused_1022[2];
};
static_assert(sizeof(monster_definition) == 1024);
static_assert(__builtin_offsetof(monster_definition, terrain_passability) == 72);
static_assert(__builtin_offsetof(monster_definition, attacks) == 140);
static_assert(__builtin_offsetof(monster_definition, class_) == 438);
static_assert(__builtin_offsetof(monster_definition, sound_kinds) == 504);
static_assert(__builtin_offsetof(monster_definition, portrait_collection) == 540);
static_assert(__builtin_offsetof(monster_definition, item_collection) == 552);
static_assert(__builtin_offsetof(monster_definition, attack_rating) == 600);
static_assert(__builtin_offsetof(monster_definition, melee_mark) == 604);
static_assert(__builtin_offsetof(monster_definition, item_collection_index) == 964);
static_assert(__builtin_offsetof(monster_definition, portrait_collection_index) == 966);
static_assert(__builtin_offsetof(monster_definition, kind_name_list) == 992);
static_assert(__builtin_offsetof(monster_definition, projectile_group_indices) == 1000);
static_assert(__builtin_offsetof(monster_definition, object_definition_index) == 1020);

// The stored definition: the attacks stay raw here and are swapped by the
// post-load check, which knows which form their animation part takes.
inline constexpr byte_swap_code monster_definition_descriptor[] = {BYTE_SWAP_GROUP, 1,
    -4, -4, BYTE_SWAP_GROUP, 28, -2, BYTE_SWAP_END, 8, 16, -2, -2, 16,
    -2, -2, -2, -2, -2, -2, -2, 2, -2, -2, -2, -2, -4, -2, -2,
    256,
    -4, 4, -4, 4, -2, -2, -4, -4, -4, -4, -4, 2, -2, 2, -2,
    BYTE_SWAP_GROUP, 10, -4, BYTE_SWAP_END, -4, -4, -4, -2, -2, -2, -2, 10, 2,
    -4, -4, -4, -4, -2, -2, -2, -2, -4, -2, -2, -2, -2, -4,
    44, -2, -2, -2, 358, 60, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<monster_definition>(monster_definition_descriptor));

// The whole stored form of a skeletal definition, attacks swapped as the
// post-load check swaps them back: for writers of 'mons' tags.
inline constexpr byte_swap_code monster_definition_skeletal_descriptor[] = {BYTE_SWAP_GROUP, 1,
    -4, -4, BYTE_SWAP_GROUP, 28, -2, BYTE_SWAP_END, 8, 16, -2, -2, 16,
    -2, -2, -2, -2, -2, -2, -2, 2, -2, -2, -2, -2, -4, -2, -2,
    BYTE_SWAP_GROUP, 4, -2, -2, -4, -2, -2, 32, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, BYTE_SWAP_END,
    -4, 4, -4, 4, -2, -2, -4, -4, -4, -4, -4, 2, -2, 2, -2,
    BYTE_SWAP_GROUP, 10, -4, BYTE_SWAP_END, -4, -4, -4, -2, -2, -2, -2, 10, 2,
    -4, -4, -4, -4, -2, -2, -2, -2, -4, -2, -2, -2, -2, -4,
    44, -2, -2, -2, 358, 60, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<monster_definition>(monster_definition_skeletal_descriptor));

// "monster" ('mons', version 1, 1024 definitions of 1024 bytes).
extern definition_group monster_definitions;

// Calls the visitor for each reference of the definition that the loader resolves.
void enumerate_monster_references(definition_group *group, i16 index, void *definition,
    definition_visit_proc visit);
// The post-load check: 1 accepted, 0 refused.
i32 postprocess_monster_definition(definition_group *group, i16 index, tag_handle handle, void *definition);
// Marks, for preloading, what the definition uses.
void mark_monster_dependencies(i16 definition_index, i32 argument);

// A ready definition; none for -1, a missing or a refused one.
inline monster_definition *get_monster_definition(i16 definition_index)
{
    if (!definition_is_ready(&monster_definitions, definition_index)) return nullptr;
    return static_cast<monster_definition *>(get_definition(&monster_definitions, definition_index));
}

// Whether either kind lets its allies pass through it: the half of
// monsters_allied_passable that needs no alliance, for callers that hold
// both definitions already.
inline bool definitions_let_allies_pass(const monster_definition *a, const monster_definition *b)
{
    return (a && (a->flags & MONSTER_DEFINITION_ALLIES_PASS)) || (b && (b->flags & MONSTER_DEFINITION_ALLIES_PASS));
}
