// The observer keeps the position it is given; the sound listener hears from
// it, and from nowhere before a map's observer has been placed.
#include "interface/observer.h"

#include "foundation/maths.h"

#include <gtest/gtest.h>

namespace {

TEST(Observer, KeepsItsPositionForTheListener)
{
    initialize_observer();
    ASSERT_TRUE(initialize_observer_for_new_map(NONE_TAG));
    world_point3d listener = {1, 2, 3};
    EXPECT_FALSE(get_observer_listener(&listener));
    EXPECT_EQ(listener.x, 1);

    const observer_position placed = {12000, -400, 16384, 0};
    set_observer_position(&placed);
    observer_position read = {};
    get_observer_position(&read);
    EXPECT_EQ(read.x, 12000);
    EXPECT_EQ(read.y, -400);
    EXPECT_EQ(read.facing, 16384);
    ASSERT_TRUE(get_observer_listener(&listener));
    EXPECT_EQ(listener.x, 12000);
    EXPECT_EQ(listener.y, -400);
    EXPECT_EQ(listener.z, 0);
    set_observer_position(nullptr);
    EXPECT_FALSE(get_observer_listener(nullptr));

    // A new map forgets the last one's camera.
    ASSERT_TRUE(initialize_observer_for_new_map(NONE_TAG));
    EXPECT_FALSE(get_observer_listener(&listener));
    dispose_observer();
}

}  // namespace
