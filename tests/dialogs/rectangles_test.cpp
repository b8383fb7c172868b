/*
 * Checks the integer rectangle and point helpers against edges worked out by hand. Edges are
 * half-open: left and top belong to a rectangle, right and bottom do not, so rectangles that
 * merely touch do not meet and one of zero width holds no point. The tests build their inputs with
 * make and compare all four edges with same.
 */
#include "dialogs/rectangles.h"

#include <gtest/gtest.h>

namespace {

// Arguments run left, top, right, bottom, so a table row reads as two corners.
rectangle make(i16 left, i16 top, i16 right, i16 bottom)
{
    rectangle r;
    set_rectangle(&r, left, top, right, bottom);
    return r;
}

bool same(const rectangle &a, const rectangle &b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

TEST(Rectangles, SetRectangleTakesLeftTopRightBottom)
{
    rectangle r = make(1, 2, 3, 4);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 4);
    EXPECT_EQ(rectangle_width(&r), 2);
    EXPECT_EQ(rectangle_height(&r), 2);
}

TEST(Rectangles, MovingInsettingAndOffsetting)
{
    rectangle r = make(10, 20, 50, 40);
    // Moving keeps the size of 40 by 20: -5 + 40 = 35 and 7 + 20 = 27.
    move_rectangle_to(&r, -5, 7);
    EXPECT_TRUE(same(r, make(-5, 7, 35, 27)));
    // A negative inset grows the rectangle: top 7 - 2 = 5, bottom 27 + 2 = 29.
    inset_rectangle(&r, 3, -2);
    EXPECT_TRUE(same(r, make(-2, 5, 32, 29)));
    offset_rectangle(&r, 2, -5);
    EXPECT_TRUE(same(r, make(0, 0, 34, 24)));
    point2d p;
    set_point(&p, 4, 5);
    offset_point(&p, -6, 1);
    EXPECT_EQ(p.x, -2);
    EXPECT_EQ(p.y, 6);
}

struct intersection_case {
    rectangle a, b;
    bool meets;
    rectangle expected;
};

TEST(Rectangles, IntersectionTable)
{
    // Preloaded into out, so a miss proves that the output is left unwritten.
    const rectangle untouched = make(-1, -1, -1, -1);
    const intersection_case cases[] = {
        {make(0, 0, 10, 10), make(5, 5, 20, 20), true, make(5, 5, 10, 10)},
        {make(0, 0, 10, 10), make(2, 3, 4, 5), true, make(2, 3, 4, 5)},
        {make(0, 0, 10, 10), make(10, 0, 20, 10), false, untouched},  // touching edge
        {make(0, 0, 10, 10), make(0, 10, 10, 20), false, untouched},
        {make(5, 0, 5, 10), make(0, 0, 10, 10), false, untouched},    // 0 wide
        {make(0, 0, 10, 10), make(-20, -20, -10, -10), false, untouched},
    };
    for (const intersection_case &c : cases) {
        rectangle out = untouched;
        EXPECT_EQ(intersect_rectangles(&c.a, &c.b, &out), c.meets);
        EXPECT_TRUE(same(out, c.expected));
        // A null output is allowed when just the answer is wanted.
        EXPECT_EQ(intersect_rectangles(&c.a, &c.b, nullptr), c.meets);
    }
}

TEST(Rectangles, PointsInsideExcludeRightAndBottom)
{
    rectangle r = make(0, 0, 4, 3);
    rectangle flat = make(2, 0, 2, 3);
    const struct {
        i16 x, y;
        bool inside;
    } cases[] = {{0, 0, true}, {3, 2, true}, {4, 2, false}, {3, 3, false}, {-1, 0, false}, {0, -1, false}};
    for (const auto &c : cases) {
        point2d p{c.x, c.y};
        EXPECT_EQ(point_in_rectangle(&r, &p), c.inside) << c.x << "," << c.y;
        EXPECT_FALSE(point_in_rectangle(&flat, &p));
    }
}

TEST(Rectangles, UnionFromTheEmptyAccumulatorIsTheSecond)
{
    rectangle acc = EMPTY_RECTANGLE_ACCUMULATOR;
    rectangle b = make(3, 4, 9, 8);
    // The accumulator must add no edge of its own; starting from 0, 0, 0, 0 could pull left and
    // top to 0.
    union_rectangles(&acc, &b);
    EXPECT_TRUE(same(acc, b));
    rectangle c = make(-2, 6, 5, 20);
    union_rectangles(&acc, &c);
    EXPECT_TRUE(same(acc, make(-2, 4, 9, 20)));
}

TEST(Rectangles, CentringModes)
{
    rectangle container = make(10, 100, 110, 160);  // 100 × 60
    rectangle r = make(0, 0, 21, 30);                // 21 × 30
    rectangle out;
    center_rectangle(&container, &r, &out, 0);
    // 10 + 50 - 10 = 50; 30 + 100 - 15 = 115.
    EXPECT_TRUE(same(out, make(50, 115, 71, 145)));
    center_rectangle(&container, &r, &out, 1);
    // 10 + 79 / 2 = 49; a third of the 30 spare rows above: 110.
    EXPECT_TRUE(same(out, make(49, 110, 70, 140)));
    // Mode 7 is neither 0 nor 1, and the rectangle comes back unmoved.
    center_rectangle(&container, &r, &out, 7);
    EXPECT_TRUE(same(out, r));
}

}  // namespace
