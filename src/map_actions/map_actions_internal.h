// What the per-unit behaviour procedures of this folder share: a unit's
// body and position, exact distances, and the state record they keep as a
// byte parameter.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/maths.h"
#include "units/monsters.h"
#include "world/objects.h"

// The unit's object; none for a free slot, a unit of another identifier or
// an index outside the array.
inline object_data *behaviour_unit_body(i16 monster_index, u16 identifier)
{
    if (monster_index < 0 || monster_index >= MAXIMUM_MONSTERS) return nullptr;
    const monster_data *monster = get_monster(monster_index);
    if (!monster || monster->identifier != identifier) return nullptr;
    if (monster->object < 0 || monster->object >= object_data_array.maximum) return nullptr;
    return get_object(monster->object);
}

inline bool behaviour_unit_alive(i16 monster_index, u16 identifier)
{
    if (monster_index < 0 || monster_index >= MAXIMUM_MONSTERS) return false;
    const monster_data *monster = get_monster(monster_index);
    return monster && monster->identifier == identifier;
}

inline world_point2d behaviour_point(const object_data *body) { return {body->position.x, body->position.y}; }

inline u64 behaviour_distance_squared(world_point2d a, world_point2d b)
{
    const i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    return u64(dx * dx) + u64(dy * dy);
}

inline i64 behaviour_distance(world_point2d a, world_point2d b) { return i64(isqrt64(behaviour_distance_squared(a, b))); }

// from + length along the direction, with the 16384-scaled table.
inline world_point2d behaviour_point_along(world_point2d from, angle direction, i64 length)
{
    return {i32(from.x + ((i64(cosine(direction)) * length) >> 14)), i32(from.y + ((i64(sine(direction)) * length) >> 14))};
}

// r mod m for a draw; a modulus a stored record made zero or negative adds nothing.
inline i32 behaviour_modulo(u16 r, i64 m) { return m > 0 ? i32(i64(r) % m) : 0; }

inline i16 behaviour_saturate16(i64 value) { return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }
