// Records and steps shared inside the world library and with its tests, not
// meant for other subsystems.
#pragma once

#include "platform/basic_types.h"
#include "foundation/data_arrays.h"
#include "foundation/maths.h"

struct local_projectile_group;
struct local_projectile_group_definition;
struct local_physics_definition;

// Element of "local projs": one particle of a local projectile group; memory only.
struct local_projectile {
    u16 identifier;
    u16 flags;                  // from its creation record
    i32 model_instance;         // -1 none
    i16 sprite;                 // -1 none
    i16 definition;             // the group's definition
    u8 unused_12[2];
    i16 group;
    u16 word;
    i16 next;
    i32 state[8];               // the physics kind's own state
    i32 offset[3];              // from the base point, world units
    world_point3d base;         // the group's point
    angle facing;
    u16 value;
    i32 age, life;
    u8 unused_88[2];
    u16 reach;
    i16 previous;
    u8 unused_94[34];
};
static_assert(sizeof(local_projectile) == 128);

constexpr i16 MAXIMUM_LOCAL_PROJECTILES = 10240;
extern data_array local_projectile_data_array;

// base + a local_random part of the range, saturated; a range at or below 0 adds nothing.
inline i32 local_random_part(i32 base, i32 range, u16 random)
{
    if (range <= 0) return base;
    const i64 value = i64(base) + ((i64(range) * random) >> 16);
    return i32(value > INT32_MAX ? INT32_MAX : value);
}

// The live particle, nullptr for an index out of range or not in use.
local_projectile *get_local_projectile(i16 index);

// The particle's place in the world.
inline world_point3d local_projectile_position(const local_projectile &particle)
{
    return {particle.base.x + particle.offset[0], particle.base.y + particle.offset[1],
        particle.base.z + particle.offset[2]};
}

// Physics: the set-up fills a new particle's state and offset, `n` of
// `missing` being its place among those emitted together (for even spreads);
// the motion advances it by t ticks. `physics` may be nullptr (no physics).
void set_up_local_projectile(local_projectile *particle, const local_projectile_group *group,
    const local_projectile_group_definition *definition, const local_physics_definition *physics, i32 n,
    i32 missing);
void move_local_projectile(local_projectile *particle, const local_projectile_group *group,
    const local_projectile_group_definition *definition, const local_physics_definition *physics, i32 ticks);
