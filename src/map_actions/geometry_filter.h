// The 'geom' map action: sorts units, unit markers or objects by where they
// stand (a polygon, a circle, the whole map) or by what they are (berserk,
// of a team), and hands the identifiers or positions of those that pass and
// of those that fail to another action's parameters.
#pragma once

#include "platform/basic_types.h"

constexpr i32 MAXIMUM_GEOMETRY_SUBJECTS = 400;
constexpr i32 MAXIMUM_GEOMETRY_POLYGON_POINTS = 64;

// 2 when an output received an element, else 0.
i32 geometry_filter(i16 action);
