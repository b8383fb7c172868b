// What the map-action procedures share among themselves: exact distances
// (64-bit squares), directions of wide vectors, and a walk over the spatial groups.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/maths.h"
#include "map_actions/map_actions.h"
#include "units/spatial_groups.h"

inline u64 exact_distance_squared(world_point2d a, world_point2d b)
{
    const u64 dx = u64(a.x > b.x ? i64(a.x) - b.x : i64(b.x) - a.x);
    const u64 dy = u64(a.y > b.y ? i64(a.y) - b.y : i64(b.y) - a.y);
    return dx * dx + dy * dy;
}

inline i64 exact_distance(world_point2d a, world_point2d b) { return i64(isqrt64(exact_distance_squared(a, b))); }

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
