// 'mean': units drift between scattered search points, waiting longer after
// longer walks, and step away from strangers that come near.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

#include <cstddef>

constexpr i32 MAXIMUM_MEANDERING_UNITS = 64;
constexpr i32 MAXIMUM_MEANDER_WAYPOINTS = 32;

struct meandering_unit {
    i16 unit_index;
    u16 identifier;
    i16 wait;  // engine runs
};
static_assert(sizeof(meandering_unit) == 6);

// The '#glo' state (type 1, host order).
struct meander_globals {
    i16 action;
    i16 unit_count;
    meandering_unit units[MAXIMUM_MEANDERING_UNITS];
    i16 waypoint_count;
    u8 pad[2];
    world_point2d waypoints[MAXIMUM_MEANDER_WAYPOINTS];
    i32 scatter;
    i32 threat_window;  // cells
};
static_assert(sizeof(meander_globals) == 656);
static_assert(offsetof(meander_globals, waypoint_count) == 388 && offsetof(meander_globals, waypoints) == 392);
static_assert(offsetof(meander_globals, scatter) == 648 && offsetof(meander_globals, threat_window) == 652);

i32 meander_map_action(i16 action);
