// Rectangles and points of all 2D code.
#pragma once

#include "platform/basic_types.h"

// Right and bottom are exclusive.
struct rectangle {
    i16 top, left, bottom, right;
};
static_assert(sizeof(rectangle) == 8);

struct point2d {
    i16 x, y;
};
static_assert(sizeof(point2d) == 4);

// The start of a union: every rectangle grows it to itself.
constexpr rectangle EMPTY_RECTANGLE_ACCUMULATOR = {32767, 32767, -32768, -32768};

// Note the order: left, top, right, bottom.
void set_rectangle(rectangle *r, i16 left, i16 top, i16 right, i16 bottom);
void set_point(point2d *p, i16 x, i16 y);
void offset_point(point2d *p, i16 dx, i16 dy);
i16 rectangle_width(const rectangle *r);
i16 rectangle_height(const rectangle *r);
bool rectangle_is_empty(const rectangle *r);
void move_rectangle_to(rectangle *r, i16 left, i16 top);
// Negative insets grow it.
void inset_rectangle(rectangle *r, i16 dx, i16 dy);
void offset_rectangle(rectangle *r, i16 dx, i16 dy);
// a becomes the smallest rectangle holding both; empty inputs are not special.
void union_rectangles(rectangle *a, const rectangle *b);
// True when the intersection is not empty; only then is it written to out (may be none).
bool intersect_rectangles(const rectangle *a, const rectangle *b, rectangle *out);
bool point_in_rectangle(const rectangle *r, const point2d *p);
// Mode 0 centres, mode 1 puts a third of the spare height above; other modes copy.
void center_rectangle(const rectangle *container, const rectangle *r, rectangle *out, i16 mode);
