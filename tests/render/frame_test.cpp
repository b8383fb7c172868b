#include <gtest/gtest.h>

#include "render/frame.h"
#include "support/world_fixture.h"

namespace {

// Points in 1/8-cell units: submerged where a cell carries liquid whose
// surface lies above the ground, from the mesh alone.
TEST(FrameTest, PointsAreSubmergedUnderLiquidAboveTheGround)
{
    test_world world{test_map{1, 1, 0, 0,
        "rect 4 4 10 10 media 3 surface 300\n"
        "rect 12 4 14 10 media 3 surface -100\n"
        "rect 16 4 18 10 media 2 surface 300\n"
        "rect 20 4 22 10 ground 500 media 1 surface 300\n"}};
    ASSERT_TRUE(world.loaded) << world.problem;
    struct submerged_case {
        i32 cell_x, cell_y;
        bool submerged;
    };
    const submerged_case cases[] = {
        {6, 6, true},    // a lake
        {13, 6, false},  // its surface below the ground
        {17, 6, true},   // one media bit is enough
        {21, 6, false},  // ground above the surface
        {2, 2, false},   // dry land
        {-1, 6, false},  // off the map
        {40, 6, false},
    };
    for (const submerged_case &c : cases)
        EXPECT_EQ(point_is_submerged(c.cell_x * 8 + 3, c.cell_y * 8 + 3), c.submerged) << c.cell_x << "," << c.cell_y;
    // At 1/8-cell resolution a point on a lake cell whose far corners are dry
    // ground counts by the surface and the ground there.
    EXPECT_TRUE(point_is_submerged(4 * 8, 4 * 8));
}

}  // namespace
