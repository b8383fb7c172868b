// What the map-action procedures of this folder share among themselves: a
// unit's body and position, exact distances (64-bit squares), directions of
// wide vectors, a walk over the spatial groups and the draws and clamps of
// the state records they keep as byte parameters.
#pragma once

#include "platform/basic_types.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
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

inline u64 exact_distance_squared(world_point2d a, world_point2d b)
{
    const u64 dx = u64(a.x > b.x ? i64(a.x) - b.x : i64(b.x) - a.x);
    const u64 dy = u64(a.y > b.y ? i64(a.y) - b.y : i64(b.y) - a.y);
    return dx * dx + dy * dy;
}

inline i64 exact_distance(world_point2d a, world_point2d b) { return i64(isqrt64(exact_distance_squared(a, b))); }

// from + length along the direction, with the 16384-scaled table.
inline world_point2d behaviour_point_along(world_point2d from, angle direction, i64 length)
{
    return {i32(from.x + ((i64(cosine(direction)) * length) >> 14)), i32(from.y + ((i64(sine(direction)) * length) >> 14))};
}

// r mod m for a draw; a modulus a stored record made zero or negative adds nothing.
inline i32 behaviour_modulo(u16 r, i64 m) { return m > 0 ? i32(i64(r) % m) : 0; }

inline i16 behaviour_saturate16(i64 value) { return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }

// The direction of a vector whose parts may not fit the arctangent's i32.
inline angle direction_of(i64 dx, i64 dy)
{
    while (dx > 0x3FFFFFFF || dx < -0x3FFFFFFF || dy > 0x3FFFFFFF || dy < -0x3FFFFFFF) dx /= 2, dy /= 2;
    return arctangent(i32(dx), i32(dy));
}

// Calls visit(index, group) for every spatial group in list order.
template <typename Visit>
void for_each_spatial_group(Visit visit)
{
    i32 guard = 0;
    for (i16 g = get_first_spatial_group(); g != NONE && guard < MAXIMUM_SPATIAL_GROUPS; guard++) {
        const spatial_group *group = get_spatial_group(g);
        if (!group) break;
        visit(g, *group);
        g = group->next;
    }
}

// Whether the slot still holds the action a caller started with: triggered
// actions may delete actions and make new ones in their slots.
inline bool map_action_still_there(i16 index, u16 identifier)
{
    const map_action *action = get_map_action(index);
    return action && action->identifier == identifier;
}

// The action's '#glo' record as the last run stored it, or built afresh on
// its first run; false (traced) when it has none and cannot build one.
template <typename Globals, typename Build>
bool read_or_build_action_globals(i16 action, Globals *globals, Build build)
{
    if (map_action_get_fixed_bytes(action, '#glo', i32(sizeof(Globals)), globals) || build(action, globals)) return true;
    debug_trace("couldn't create globals");
    return false;
}

// A count read back from a stored record, kept within 0..maximum.
template <typename Count>
void clamp_stored_count(Count *count, i32 maximum)
{
    if (*count < 0) *count = 0;
    if (*count > maximum) *count = Count(maximum);
}
