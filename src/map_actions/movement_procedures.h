// Map-action procedures that move units: scripted movement with waypoints,
// routing to the nearest destination, scattering about a centre, and the
// ambient wanderers (chickens, deer, peasants) that mill about their homes
// and flee from danger. Each takes the action index and returns result bits.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

constexpr i32 MAXIMUM_MOVE_WAYPOINTS = 16;

i32 move_map_action(i16 action);      // 'move'
i32 route_map_action(i16 action);     // 'rout'
i32 wander_map_action(i16 action);    // 'wand'
i32 chicken_map_action(i16 action);   // 'chic'
i32 deer_map_action(i16 action);      // 'deer'
i32 peasant_map_action(i16 action);   // 'peas'

// The nearest unit object (not hidden, of another unit kind, whose unit lacks
// flag 0x4) within `cells` cells of the unit, -1 for none.
i16 find_ambient_threat(i16 monster_index, i32 cells);
// True when the deer sees a threat within 6 cells.
bool deer_threat_test(i16 monster_index);
// The point clamped to the loaded map's extent.
world_point2d clamp_point_to_map(world_point2d point);
