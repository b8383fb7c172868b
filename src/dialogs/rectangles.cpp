/*
 * Plain arithmetic on points and rectangles with 16-bit edges, done in place or into a caller's
 * output. Left and top belong to a rectangle, right and bottom lie just past it, so width is right
 * minus left. Nothing is allocated or kept between calls, and pointers are used without a null
 * check, apart from the output of intersect_rectangles.
 */
#include "dialogs/rectangles.h"

void set_rectangle(rectangle *r, i16 left, i16 top, i16 right, i16 bottom)
{
    r->top = top;
    r->left = left;
    r->bottom = bottom;
    r->right = right;
}

void set_point(point2d *p, i16 x, i16 y)
{
    p->x = x;
    p->y = y;
}

void offset_point(point2d *p, i16 dx, i16 dy)
{
    p->x = i16(p->x + dx);
    p->y = i16(p->y + dy);
}

i16 rectangle_width(const rectangle *r) { return i16(r->right - r->left); }
i16 rectangle_height(const rectangle *r) { return i16(r->bottom - r->top); }

// Inverted edges count as empty too.
bool rectangle_is_empty(const rectangle *r) { return r->left >= r->right || r->top >= r->bottom; }

void move_rectangle_to(rectangle *r, i16 left, i16 top)
{
    // Measured before the edges change, so the size survives the move.
    i16 width = rectangle_width(r), height = rectangle_height(r);
    r->left = left;
    r->top = top;
    r->right = i16(left + width);
    r->bottom = i16(top + height);
}

// Negative amounts grow the rectangle.
void inset_rectangle(rectangle *r, i16 dx, i16 dy)
{
    r->left = i16(r->left + dx);
    r->right = i16(r->right - dx);
    r->top = i16(r->top + dy);
    r->bottom = i16(r->bottom - dy);
}

void offset_rectangle(rectangle *r, i16 dx, i16 dy)
{
    r->left = i16(r->left + dx);
    r->right = i16(r->right + dx);
    r->top = i16(r->top + dy);
    r->bottom = i16(r->bottom + dy);
}

void union_rectangles(rectangle *a, const rectangle *b)
{
    if (b->top < a->top) a->top = b->top;
    if (b->left < a->left) a->left = b->left;
    if (b->bottom > a->bottom) a->bottom = b->bottom;
    if (b->right > a->right) a->right = b->right;
}

// Rectangles that merely touch do not intersect. On false, out stays untouched; building the
// result locally lets out be one of the inputs.
bool intersect_rectangles(const rectangle *a, const rectangle *b, rectangle *out)
{
    rectangle result;
    result.top = a->top > b->top ? a->top : b->top;
    result.left = a->left > b->left ? a->left : b->left;
    result.bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
    result.right = a->right < b->right ? a->right : b->right;
    if (rectangle_is_empty(&result)) return false;
    if (out) *out = result;
    return true;
}

bool point_in_rectangle(const rectangle *r, const point2d *p)
{
    return p->x >= r->left && p->x < r->right && p->y >= r->top && p->y < r->bottom;
}

void center_rectangle(const rectangle *container, const rectangle *r, rectangle *out, i16 mode)
{
    i32 container_width = rectangle_width(container), container_height = rectangle_height(container);
    i32 width = rectangle_width(r), height = rectangle_height(r);
    i32 dx, dy;
    switch (mode) {
    case 0:
        // Halving each size separately can differ from mode 1 by a pixel: widths 10 and 5 give 5 -
        // 2 = 3 here, but 5 / 2 = 2 there.
        dx = container->left - r->left + container_width / 2 - width / 2;
        dy = container_height / 2 + container->top - r->top - height / 2;
        break;
    case 1:
        dx = container->left - r->left + (container_width - width) / 2;
        // A third of the spare height goes above: heights 100 and 40 leave 20 above and 40 below.
        dy = container->top - r->top + (container_height - height) / 3;
        break;
    default:
        *out = *r;
        return;
    }
    *out = *r;
    offset_rectangle(out, i16(dx), i16(dy));
}
