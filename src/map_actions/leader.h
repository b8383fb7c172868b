// 'lead': one unit guides a group to its target (waypoints, a unit or an
// object), waiting and beckoning while the group keeps up, walking ahead of
// the nearest member when it falls behind, and fleeing enemies near the point
// it heads for.
#pragma once

#include "platform/basic_types.h"

constexpr i32 MAXIMUM_LED_UNITS = 400;
constexpr i32 MAXIMUM_LEADER_POINTS = 16;

i32 leader_action(i16 action);  // 'lead'
