// Explosions and area damage.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/byte_swapping.h"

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

void update_explosions();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_explosions();
void initialize_explosions_for_new_map();
void dispose_explosions();
