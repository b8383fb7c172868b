// Explosions and area damage.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/data_arrays.h"
#include "foundation/maths.h"

// damage_definition flags
constexpr u16 DAMAGE_SCALED_BY_SPEED = 0x0001;
constexpr u16 DAMAGE_AREA = 0x0002;
constexpr u16 DAMAGE_USES_FLAGGED_MODIFIER = 0x0008;
constexpr u16 DAMAGE_MAY_STUN = 0x0010;
constexpr u16 DAMAGE_FLAG_0x20 = 0x0020;
constexpr u16 DAMAGE_LOWERS_SECOND_VITALITY = 0x0080;
constexpr u16 DAMAGE_SPARES_UNITS = 0x0100;
constexpr u16 DAMAGE_IMMEDIATE_AREA = 0x1000;
constexpr u16 DAMAGE_SPARES_ATTACKER = 0x2000;
constexpr u16 DAMAGE_SPECIAL_EFFECT = 0x8000;

// 16 bytes, part of projectile, fire and lightning definitions, big-endian in their tags.
struct damage_definition {
    u16 type;
    u16 flags;
    i16 base_amount;
    i16 random_amount;
    i16 base_radius;
    i16 random_radius;
    i16 front_speed;    // world units per tick
    i16 push_factor;
};
static_assert(sizeof(damage_definition) == 16);

inline constexpr byte_swap_code damage_definition_descriptor[] = {BYTE_SWAP_GROUP, 1, -2, -2, -2, -2, -2, -2, -2, -2,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<damage_definition>(damage_definition_descriptor));

// damage_origin flags
constexpr u16 DAMAGE_ORIGIN_REPORTED_GROUP = 0x1;  // set by a receiver: `group` replaces the detonation group
constexpr u16 DAMAGE_ORIGIN_FIRST_UPDATE = 0x2;    // delivered by a projectile detonating at its first update
constexpr u16 DAMAGE_ORIGIN_TRIPLED = 0x4;         // three times the radius; 1.5-fold or nothing

// Who and where a hit comes from; native, memory only. scale, push and
// amount are written while the damage is dealt.
struct damage_origin {
    i16 group;                 // projectile group a receiver hands back (flag 0x1)
    i16 attacker;              // monster index, -1 none
    i16 attacker_identifier;
    i16 owner_word;
    world_point3d point;
    world_vector3d velocity;   // with DAMAGE_SCALED_BY_SPEED
    i16 scale;                 // 256 = full strength
    i16 push;                  // 0..256
    i16 amount;
    u16 flags;
    i16 word_34;
};
static_assert(sizeof(damage_origin) == 36);

constexpr i16 MAXIMUM_EXPLOSIONS = 1024;
constexpr i32 MAXIMUM_EXPLOSION_ENTRIES = 88;
constexpr i16 EXPLOSION_ENTRY_DONE = 32767;
constexpr i32 MAXIMUM_EXPLOSION_RADIUS = 4096;

struct explosion_entry {
    i16 object;
    u16 object_identifier;
    i16 distance;              // EXPLOSION_ENTRY_DONE once dealt with
    i16 spare;
};

// Element of the data array "explosion"; memory only.
struct explosion_data {
    u16 identifier;
    u16 replacement_start;     // where the search for an entry to give up starts
    u16 entry_count;
    i16 current_radius;
    i16 maximum_radius;
    u8 unused_10[2];
    damage_definition damage;
    damage_origin origin;
    explosion_entry entries[MAXIMUM_EXPLOSION_ENTRIES];
};
static_assert(sizeof(explosion_data) == 768);

extern data_array explosion_data_array;

// Damages the target object (-1 none) at once, everything within the radius
// at once, or starts an explosion front, as the definition's flags say.
void inflict_damage(i16 target_object, const damage_definition *damage, damage_origin *origin);
// One tick of every explosion front.
void update_explosions();
// The direct damage step: the amount and push for the object, then its kind's owner.
void deal_damage(i16 object_index, const damage_definition *damage, damage_origin *origin);
// Where the unit that last dealt type-12 damage stands; false (and nothing
// written) when there is none or it is gone.
bool get_last_special_attacker_point(world_point3d *out);

void initialize_explosions();
void initialize_explosions_for_new_map();
void dispose_explosions();
