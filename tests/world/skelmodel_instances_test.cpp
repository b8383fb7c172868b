#include "world/skelmodel_pose.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(TickPose, QuaternionToMatrixTurnsAboutItsAxis)
{
    // A quarter turn about z: x goes to y.
    const f32 s = std::sqrt(0.5f);
    const f32 q[4] = {0.0f, 0.0f, s, s};
    f32 m[3][3];
    quaternion_to_matrix(m, q);
    const f32 expected[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    for (i32 i = 0; i < 3; i++)
        for (i32 j = 0; j < 3; j++) EXPECT_NEAR(m[i][j], expected[i][j], 1e-6f) << i << "," << j;
}

}  // namespace
