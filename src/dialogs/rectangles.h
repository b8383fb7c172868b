// Rectangles and points of all 2D code.
#pragma once

#include "foundation/basic_types.h"

// Right and bottom are exclusive.
struct rectangle {
    i16 top, left, bottom, right;
};
static_assert(sizeof(rectangle) == 8);

struct point2d {
    i16 x, y;
};
