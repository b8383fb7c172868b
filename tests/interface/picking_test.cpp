#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/players.h"
#include "dialogs/rectangles.h"
#include "foundation/errors.h"
#include "interface/picking.h"
#include "support/pick_frame.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "world/objects.h"

namespace {

constexpr angle FACING_EAST = 0;          // looking along +x
constexpr angle LOOKING_DOWN_45 = 57344;  // -8192
constexpr angle LOOKING_STRAIGHT_DOWN = 49152;

// ---------------------------------------------------------------- the projection alone

TEST(picking_projection, a_pixel_ray_and_the_projection_agree)
{
    pick_frame frame;
    frame.look(4096, 5000, 3000, 9000, LOOKING_DOWN_45);
    const f32 pixels[][2] = {{320, 240}, {10, 20}, {630, 470}, {500, 100}};
    for (const auto &pixel : pixels) {
        f32 origin[3], direction[3];
        ASSERT_TRUE(pick_ray(&frame.view, pixel[0], pixel[1], origin, direction));
        EXPECT_NEAR(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2], 1.0f, 1e-4f);
        // A point 20 cells along the ray projects back onto the pixel.
        const world_point3d point = {i32(std::lround((origin[0] + direction[0] * 20) * 512)),
            i32(std::lround((origin[1] + direction[1] * 20) * 512)), i32(std::lround((origin[2] + direction[2] * 20) * 512))};
        f32 x, y;
        ASSERT_TRUE(project_world_point(&frame.view, point, &x, &y));
        EXPECT_NEAR(x, pixel[0], 0.5f);
        EXPECT_NEAR(y, pixel[1], 0.5f);
    }
    // The centre ray is the camera's forward direction: east and 45 degrees down.
    frame.look(0, 0, 4096, FACING_EAST, LOOKING_DOWN_45);
    f32 origin[3], direction[3];
    ASSERT_TRUE(pick_ray(&frame.view, 320, 240, origin, direction));
    EXPECT_NEAR(direction[0], 0.7071f, 1e-3f);
    EXPECT_NEAR(direction[1], 0.0f, 1e-3f);
    EXPECT_NEAR(direction[2], -0.7071f, 1e-3f);
    EXPECT_FLOAT_EQ(origin[2], 8.0f);
}

TEST(picking_projection, points_at_or_behind_the_camera_are_never_inside)
{
    pick_frame frame;
    frame.look(8192, 8192, 2048, FACING_EAST, 0);
    const rectangle everything = {-32768, -32768, 32767, 32767};
    struct {
        const char *name;
        world_point3d point;
        bool inside;
    } cases[] = {
        {"ahead", {12288, 8192, 2048}, true},
        {"at the camera", {8192, 8192, 2048}, false},
        {"straight behind", {4096, 8192, 2048}, false},
        {"behind and off to the side", {8000, 20000, 2048}, false},
        {"beside, in the camera's plane", {8192, 9000, 2048}, false},
        // Farther than the renderer's 16-bit view coordinates reach.
        {"far ahead", {8192 + 60000, 8192, 2048}, true},
    };
    for (const auto &c : cases) EXPECT_EQ(world_point_in_screen_rectangle(c.point, everything, &frame.view), c.inside) << c.name;

    // Inside means within the rectangle, edges included.
    f32 x, y;
    ASSERT_TRUE(project_world_point(&frame.view, {12288, 8192, 2048}, &x, &y));
    EXPECT_NEAR(x, 320, 0.01);
    EXPECT_NEAR(y, 240, 0.01);
    EXPECT_TRUE(world_point_in_screen_rectangle({12288, 8192, 2048}, {240, 320, 240, 320}, &frame.view));
    EXPECT_FALSE(world_point_in_screen_rectangle({12288, 8192, 2048}, {241, 0, 480, 640}, &frame.view));
}

TEST(picking_projection, a_view_without_focal_factors_or_a_frame_gives_nothing)
{
    pick_frame frame;
    frame.look(0, 0, 4096, FACING_EAST, LOOKING_DOWN_45);
    frame.view.focal_x = 0;
    frame.install();
    f32 origin[3], direction[3];
    EXPECT_FALSE(pick_ray(&frame.view, 320, 240, origin, direction));
    EXPECT_FALSE(world_point_in_screen_rectangle({4096, 0, 0}, {-32768, -32768, 32767, 32767}, &frame.view));
    pick_query query;
    begin_point_pick(&query, 320, 240, PICK_GROUND | PICK_OBJECT);
    EXPECT_EQ(next_pick(&query), 0u);

    // A basis of zeros has no direction at all.
    frame.look(0, 0, 4096, FACING_EAST, LOOKING_DOWN_45);
    std::memset(frame.view.matrix, 0, sizeof(frame.view.matrix));
    EXPECT_FALSE(pick_ray(&frame.view, 320, 240, origin, direction));
    begin_point_pick(&query, 320, 240, PICK_GROUND);
    EXPECT_EQ(next_pick(&query), 0u);

    // With no frame drawn there is nothing to pick.
    pick_frame::current() = nullptr;
    begin_point_pick(&query, 320, 240, PICK_GROUND);
    EXPECT_EQ(next_pick(&query), 0u);
}

// ---------------------------------------------------------------- picks on a map with units

// A 32 x 32 cell map: team 0 has three units in a row along x = 6144 (y 4096,
// 4608, 5120), team 1 one unit at (12288, 4608).
struct picks : ::testing::Test {
    std::unique_ptr<test_world> world;
    std::unique_ptr<test_game> game;
    std::vector<i16> units;
    pick_frame frame;

    void SetUp() override
    {
        const std::string markers = "marker type 3 palette_index 0 position 6144 4096 0\n"
                                    "marker type 3 palette_index 0 position 6144 4608 0\n"
                                    "marker type 3 palette_index 0 position 6144 5120 0\n"
                                    "marker type 3 palette_index 1 position 12288 4608 0\n";
        world = std::make_unique<test_world>(unit_map(1, 1, markers), unit_map_object_definitions());
        ASSERT_TRUE(world->loaded) << world->problem;
        ASSERT_TRUE(make_test_players({0, 1}));
        game = std::make_unique<test_game>(game_kind_local);
        units = place_test_units();
        ASSERT_EQ(units.size(), 4u);
        frame.draw_units();
        ASSERT_EQ(frame.items.size(), 4u);
        frame.install();
    }
    void TearDown() override
    {
        game.reset();
        world.reset();
        clear_error();
    }
    i16 object_of(i16 unit) { return get_monster(unit)->object; }
    // The screen point of a unit's middle.
    void screen_point(i16 unit, i16 *x, i16 *y)
    {
        world_point3d p = get_object(object_of(unit))->position;
        p.z += 256;
        f32 fx, fy;
        ASSERT_TRUE(project_world_point(&frame.view, p, &fx, &fy));
        *x = i16(std::lround(fx));
        *y = i16(std::lround(fy));
    }
};

TEST_F(picks, a_point_on_a_unit_gives_the_unit_then_the_ground_behind_it_then_nothing)
{
    // From 4 cells up and 6 cells west of the middle unit, looking at it.
    frame.look(6144 - 3072, 4608, 2048, FACING_EAST, 61000);
    i16 x, y;
    screen_point(units[1], &x, &y);
    pick_query query;
    begin_point_pick(&query, x, y, PICK_GROUND | PICK_OBJECT);
    ASSERT_EQ(next_pick(&query), PICK_OBJECT);
    EXPECT_EQ(query.object, object_of(units[1]));
    const f32 unit_distance = query.last_distance;
    ASSERT_EQ(next_pick(&query), PICK_GROUND);
    EXPECT_GT(query.last_distance, unit_distance);
    // Behind the unit as seen from the camera, on the line through it.
    EXPECT_GT(query.ground_point[0], 6144);
    EXPECT_NEAR(query.ground_point[1], 4608, 64);
    EXPECT_EQ(next_pick(&query), 0u);
    EXPECT_EQ(next_pick(&query), 0u);

    // Objects only: just the unit; ground only: just the ground.
    begin_point_pick(&query, x, y, PICK_OBJECT);
    EXPECT_EQ(next_pick(&query), PICK_OBJECT);
    EXPECT_EQ(next_pick(&query), 0u);
    begin_point_pick(&query, x, y, PICK_GROUND);
    EXPECT_EQ(next_pick(&query), PICK_GROUND);
    EXPECT_EQ(next_pick(&query), 0u);
}

TEST_F(picks, the_ground_point_lies_where_the_ray_meets_the_terrain)
{
    struct {
        const char *name;
        i32 camera[3];
        angle elevation;
        i32 expected[2];
    } cases[] = {
        // 45 degrees down from 8 cells up: 8 cells ahead.
        {"looking down at 45 degrees", {2048, 12000, 4096}, LOOKING_DOWN_45, {2048 + 4096, 12000}},
        // Straight down: no x or y step ever reaches a border.
        {"looking straight down", {9000, 12000, 4096}, LOOKING_STRAIGHT_DOWN, {9000, 12000}},
        // From off the map's west edge, the walk starts where the ray enters the map.
        {"from off the map", {-2048, 12000, 4096}, LOOKING_DOWN_45, {-2048 + 4096, 12000}},
    };
    for (const auto &c : cases) {
        frame.look(c.camera[0], c.camera[1], c.camera[2], FACING_EAST, c.elevation);
        pick_query query;
        begin_point_pick(&query, 320, 240, PICK_GROUND);
        ASSERT_EQ(next_pick(&query), PICK_GROUND) << c.name;
        EXPECT_NEAR(query.ground_point[0], c.expected[0], 24) << c.name;
        EXPECT_NEAR(query.ground_point[1], c.expected[1], 24) << c.name;
    }
    // Looking up at the sky, or out past the map, nothing is hit.
    frame.look(2048, 12000, 4096, FACING_EAST, 8192);
    pick_query query;
    begin_point_pick(&query, 320, 240, PICK_GROUND | PICK_OBJECT);
    EXPECT_EQ(next_pick(&query), 0u);
    frame.look(2048, 12000, 4096, 32768, 0);
    begin_point_pick(&query, 320, 240, PICK_GROUND);
    EXPECT_EQ(next_pick(&query), 0u);
}

TEST_F(picks, a_unit_behind_a_hill_gives_the_hill_first)
{
    // A ridge two cells west of the units, taller than the line of sight.
    for (i32 y = 0; y < 32; y++) {
        set_cell_height(10, y, 1536);
        set_cell_height(11, y, 1536);
    }
    frame.look(2048, 4608, 1024, FACING_EAST, 0);
    i16 x, y;
    screen_point(units[1], &x, &y);
    pick_query query;
    begin_point_pick(&query, x, y, PICK_GROUND | PICK_OBJECT);
    ASSERT_EQ(next_pick(&query), PICK_GROUND);
    EXPECT_LT(query.ground_point[0], 6144);
    EXPECT_GT(query.ground_point[0], 9 * 512);
}

TEST_F(picks, a_rectangle_returns_each_unit_inside_it_once_then_nothing)
{
    // Looking east at the three own units from the west, high up; the enemy
    // unit stands far behind the camera.
    frame.look(8192 + 2048, 4608, 4096, 32768, LOOKING_DOWN_45);
    pick_query query;
    begin_rectangle_pick(&query, {0, 0, 480, 640}, PICK_OBJECT);
    std::vector<i16> found;
    while (next_pick(&query) == PICK_OBJECT) found.push_back(query.object);
    EXPECT_EQ(next_pick(&query), 0u);
    const std::vector<i16> expected = {object_of(units[0]), object_of(units[1]), object_of(units[2])};
    EXPECT_EQ(found, expected);

    // Dragged either way, the same rectangle.
    i16 x0, y0, x2, y2;
    screen_point(units[0], &x0, &y0);
    screen_point(units[2], &x2, &y2);
    std::vector<i16> either[2];
    const rectangle ways[2] = {{i16(y0 - 40), i16(x0 - 20), i16(y0 + 40), i16(x0 + 20)},
        {i16(y0 + 40), i16(x0 + 20), i16(y0 - 40), i16(x0 - 20)}};
    for (i32 w = 0; w < 2; w++) {
        begin_rectangle_pick(&query, ways[w], PICK_OBJECT);
        while (next_pick(&query) == PICK_OBJECT) either[w].push_back(query.object);
    }
    EXPECT_EQ(either[0], std::vector<i16>{object_of(units[0])});
    EXPECT_EQ(either[0], either[1]);
}

TEST_F(picks, rectangles_outside_the_view_or_empty_give_nothing_at_once)
{
    frame.look(8192 + 2048, 4608, 4096, 32768, LOOKING_DOWN_45);
    const rectangle refused[] = {
        {0, -400, 480, -10},   // wholly left of the view
        {-300, 0, -5, 640},    // wholly above
        {100, 700, 200, 900},  // wholly right
        {100, 100, 100, 300},  // no height
    };
    for (const rectangle &r : refused) {
        pick_query query;
        begin_rectangle_pick(&query, r, PICK_OBJECT);
        EXPECT_EQ(next_pick(&query), 0u) << r.top << " " << r.left << " " << r.bottom << " " << r.right;
    }
    // One reaching past the view's edge is clamped, and still finds the units.
    pick_query query;
    begin_rectangle_pick(&query, {-1000, -1000, 1000, 1000}, PICK_OBJECT);
    EXPECT_EQ(next_pick(&query), PICK_OBJECT);
    EXPECT_EQ(query.rectangle[0], 0);
    EXPECT_EQ(query.rectangle[3], 640);
}

TEST_F(picks, only_models_of_objects_are_picked)
{
    frame.look(6144 - 3072, 4608, 2048, FACING_EAST, 61000);
    i16 x, y;
    screen_point(units[1], &x, &y);
    // The middle unit's model no longer stands for an object.
    skelmodel *model = get_skelmodel(get_object(object_of(units[1]))->model_instance);
    ASSERT_NE(model, nullptr);
    model->flags &= u16(~SKELMODEL_OWNER_OBJECT);
    pick_query query;
    begin_point_pick(&query, x, y, PICK_OBJECT);
    EXPECT_EQ(next_pick(&query), 0u);
    model->flags |= SKELMODEL_OWNER_OBJECT;
}

} // namespace
