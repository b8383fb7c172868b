// The observer keeps the position it is given; the sound listener hears from
// it, and from nowhere before a map's observer has been placed.
#include "interface/observer.h"

#include "foundation/maths.h"
#include "render/frame.h"
#include "render/screen.h"
#include "support/world_fixture.h"
#include "world/terrain.h"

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

// The camera the world is drawn from until the observer's own camera comes:
// high over the map's middle looking down, then wherever the map places it.
TEST(Observer, ViewLooksDownOverTheMapUntilPlacedThenFromThePlacing)
{
    test_map map;
    map.mesh_lines = "rect 0 0 31 31 ground 300\n";
    test_world world(map);
    ASSERT_TRUE(world.loaded) << world.problem;
    initialize_observer();
    ASSERT_TRUE(initialize_observer_for_new_map(NONE_TAG));
    const i32 ground = mesh_height_at_point(8192, 8192, HEIGHT_MODE_GROUND);

    struct expected_view {
        i32 x, y, z;
        angle facing, elevation;
    };
    auto check = [](const expected_view &e, i16 elapsed) {
        render_view view{};
        view.flags = 0x10;
        build_observer_view(&view, elapsed);
        EXPECT_EQ(view.destination, get_screen_bitmap());
        EXPECT_EQ(view.flags, 0u);
        EXPECT_EQ(view.elapsed_ticks, elapsed);
        EXPECT_EQ(view.field_of_view, 70.0f);
        EXPECT_EQ(view.scale[0], 1.0f);
        EXPECT_EQ(view.scale[1], 1.0f);
        EXPECT_EQ(view.camera.x, e.x);
        EXPECT_EQ(view.camera.y, e.y);
        EXPECT_EQ(view.camera.z, e.z);
        EXPECT_EQ(view.angles[VIEW_FACING], e.facing);
        EXPECT_EQ(view.angles[VIEW_ELEVATION], e.elevation);
    };
    const angle looking_down = angle(-8192);
    {
        SCOPED_TRACE("not placed");
        check({8192, 8192, ground + 6144, 0, looking_down}, 3);
    }
    const observer_position placed = {12000, 4000, 16384, 0};
    set_observer_position(&placed);
    {
        SCOPED_TRACE("placed, no height or pitch");
        check({12000, 4000, mesh_height_at_point(12000, 4000, HEIGHT_MODE_GROUND) + 6144, 16384, looking_down}, 1);
    }
    get_observer_camera()->z = 9000;
    get_observer_camera()->pitch = -4000;
    {
        SCOPED_TRACE("placed with height and pitch");
        check({12000, 4000, 9000, 16384, angle(-4000)}, 0);
    }
    dispose_observer();
}

}  // namespace
