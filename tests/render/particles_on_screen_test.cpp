// Particles as a player sees them, on frames really drawn: the demo data set
// started as the program starts it, the world drawn through OpenGL (Mesa's
// llvmpipe on the offscreen driver) the way the shell draws it, and the frame
// read back. Ashford's stubble field set alight shows flames with smoke over
// them, the farm's torch burns, white water breaks at the fords, and the demo
// valley's shower falls in front of the camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interface/observer.h"
#include "interface/picking.h"
#include "render/frame.h"
#include "world/skelmodel_instances.h"
#include "support/demo_battle_on_screen.h"
#include "support/drawn_frame.h"
#include "support/world_picture.h"
#include "world/fire_cells.h"
#include "world/local_projectile_groups.h"
#include "foundation/definitions.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/particle_systems.h"
#include "world/terrain.h"

namespace {

using rgb = picture_rgb;
using picture = world_picture;

// Yellow to red, clearly warmer than grass, water, rock or a tunic.
bool flame(const rgb &c) { return c.r >= 170 && c.r >= c.g + 50 && c.r >= c.b + 110; }
// Pale and nearly grey: smoke over the field.
bool smoke(const rgb &c) { return c.r >= 150 && c.g >= 150 && c.b >= 150 && std::abs(c.r - c.b) < 40; }
// Pale and nearly grey: white water over the blue stream.
bool white_water(const rgb &c) { return c.r >= 110 && c.g >= 130 && c.b >= 150; }

// Pixels of the box about (x, y) that pass the test.
template <typename test>
i32 count(const picture &drawn, i32 x, i32 y, i32 half_width, i32 up, i32 down, test passes)
{
    i32 found = 0;
    for (i32 j = y - up; j <= y + down; j++)
        for (i32 i = x - half_width; i <= x + half_width; i++)
            if (i >= 0 && j >= 0 && i < drawn.width && j < drawn.height && passes(drawn.at(i, j))) found++;
    return found;
}
i32 differing(const picture &drawn, const picture &other, i32 x0, i32 y0, i32 x1, i32 y1)
{
    i32 found = 0;
    for (i32 j = y0; j < y1; j++)
        for (i32 i = x0; i < x1; i++) {
            const rgb a = drawn.at(i, j), b = other.at(i, j);
            if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 24) found++;
        }
    return found;
}

class ParticlesOnScreen : public DemoBattleOnScreen {
public:
    // One frame of a tick.
    static picture draw(i16 ticks = 1) { return DemoBattleOnScreen::draw(ticks); }
    // A second of frames, two ticks each: groups fade in and fill up.
    static picture draw_a_second()
    {
        for (i32 frame = 0; frame < 14; frame++) draw(2);
        return draw(2);
    }

    // The camera `distance` south of (x, y), above the ground there by
    // `height`, looking north and down at the ground there.
    static void look_north_at(i32 x, i32 y, i32 distance, i32 height)
    {
        const observer_position at = {x, y - distance, 16384, 0};
        set_observer_position(&at);
        observer_camera *camera = get_observer_camera();
        camera->z = mesh_height_at_point(x, y, HEIGHT_MODE_GROUND) + height;
        camera->pitch = i16(-std::atan2(double(height), double(distance)) * 32768.0 / 3.14159265358979);
    }
};

// The stubble field north of the west ford (cells 44-60 x 133-143).
constexpr i16 FIELD_X = 52, FIELD_Y = 138;

// Set alight, a patch of the stubble field shows tongues of flame where it
// burns and smoke above them, where the unburnt field showed neither; the
// flames are the fire cells' own groups, which drawing alone never changes.
TEST_F(ParticlesOnScreen, BurningStubbleShowsFlamesWithSmokeAboveThem)
{
    start('ashf');
    const i32 x = FIELD_X * 512 + 256, y = FIELD_Y * 512 + 256;
    look_north_at(x, y, 5120, 2048);
    const picture unburnt = draw_a_second();
    i32 px = 0, py = 0;
    ASSERT_TRUE(on_screen({x, y, mesh_height_at_point(x, y, HEIGHT_MODE_GROUND)}, unburnt, &px, &py));
    const i32 flames_before = count(unburnt, px, py, 120, 60, 30, flame);

    for (i16 cx = FIELD_X - 2; cx <= FIELD_X + 2; cx++)
        for (i16 cy = FIELD_Y - 1; cy <= FIELD_Y + 1; cy++) ignite_cell(0, NONE, 0, cx, cy);
    ASSERT_TRUE(fire_cell_at(FIELD_X, FIELD_Y)) << "the stubble did not catch";

    const picture burning = draw_a_second();
    keep_world_picture(burning, "burning_stubble");
    const i32 flames = count(burning, px, py, 120, 60, 30, flame);
    EXPECT_EQ(flames_before, 0);
    EXPECT_GT(flames, 60) << "the burning cells show no flames";

    // Smoke: pale grey puffs over the flames, which the unburnt field lacks.
    i32 smoke_x = 0, smoke_y = 0;
    ASSERT_TRUE(on_screen({x, y, mesh_height_at_point(x, y, HEIGHT_MODE_GROUND) + 400}, burning, &smoke_x, &smoke_y));
    EXPECT_EQ(count(unburnt, smoke_x, smoke_y, 130, 70, 10, smoke), 0);
    EXPECT_GT(count(burning, smoke_x, smoke_y, 130, 70, 10, smoke), 60) << "no smoke rises over the flames";
}

// The farm's torch burns on its pole by the yard, and white water breaks
// where the soldiers' paths cross the fords, not where the stream runs smooth.
TEST_F(ParticlesOnScreen, TheFarmsTorchBurnsAndWhiteWaterBreaksAtTheFords)
{
    start('ashf');
    const marker_data *torch = get_marker_by_identifier(LOCAL_PROJECTILE_GROUP_MARKER_TYPE, 1600);
    ASSERT_NE(torch, nullptr);
    const i32 torch_x = torch->position.x, torch_y = torch->position.y, torch_z = torch->position.z;
    // The torch stands on the meadow, not buried in it nor floating over it.
    EXPECT_EQ(torch_z, mesh_height_at_point(torch_x, torch_y, HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA));
    look_north_at(torch_x, torch_y, 3072, 1024);
    const picture farm = draw_a_second();
    keep_world_picture(farm, "farm_torch");
    i32 px = 0, py = 0;
    ASSERT_TRUE(on_screen({torch_x, torch_y, torch_z + 540}, farm, &px, &py));
    EXPECT_GT(count(farm, px, py, 24, 24, 24, flame), 6)
        << "no flame at the torch's head";
    i32 foot_x = 0, foot_y = 0;
    ASSERT_TRUE(on_screen({torch_x, torch_y, torch_z + 200}, farm, &foot_x, &foot_y));
    EXPECT_EQ(count(farm, foot_x, foot_y, 24, 4, 4, flame), 0)
        << "the flame should burn at the head, not down the pole";

    const i32 ford_x = 32768, ford_y = 65536;
    look_north_at(ford_x, ford_y, 4096, 1536);
    const picture ford = draw_a_second();
    keep_world_picture(ford, "west_ford");
    ASSERT_TRUE(on_screen({ford_x, ford_y, 64}, ford, &px, &py));
    const i32 white = count(ford, px, py, 100, 40, 40, white_water);
    EXPECT_GT(white, 15) << "no white water at the west ford";
    // Three cells east, beyond the soldiers' path, the stream runs smooth.
    i32 rx = 0, ry = 0;
    ASSERT_TRUE(on_screen({ford_x + 3 * 512, ford_y, 64}, ford, &rx, &ry));
    EXPECT_LT(count(ford, rx, ry, 30, 20, 20, white_water), white / 4);
}

// The valley's pass guards light their signal smoke: its puffs are model
// particles, queued with the frame's models and drawn over their post.
TEST_F(ParticlesOnScreen, TheSignalSmokesPuffsAreDrawnAsModels)
{
    start('50vo');
    marker_data *post = get_marker_by_identifier(LOCAL_PROJECTILE_GROUP_MARKER_TYPE, 1320);
    ASSERT_NE(post, nullptr);
    const world_point3d at = {post->position.x, post->position.y, post->position.z + 512};
    look_north_at(at.x, at.y, 2048, 1024);
    const picture unlit = draw_a_second();
    post->flags &= ~MARKER_FLAG_DORMANT;
    ASSERT_NE(place_local_projectile_group_marker(post), NONE);
    const picture lit = draw_a_second();
    keep_world_picture(lit, "signal_smoke");

    const skelmodel_draw_item *items = nullptr;
    i32 puffs = 0;
    for (i32 i = 0, n = get_queued_skelmodels(&items); i < n; i++) {
        const skelmodel *model = get_skelmodel(items[i].instance);
        if (model && (model->flags & SKELMODEL_OWNER_LOCAL_PROJECTILE)) puffs++;
    }
    EXPECT_EQ(puffs, 6) << "the six puffs are not among the frame's models";
    i32 px = 0, py = 0;
    ASSERT_TRUE(on_screen(at, lit, &px, &py));
    EXPECT_GT(differing(lit, unlit, std::max(0, px - 80), std::max(0, py - 80), std::min(lit.width, px + 80),
                  std::min(lit.height, py + 80)),
        100)
        << "nothing is drawn over the post";
}

// The demo valley's shower is drawn: the same view with the particle system
// gone loses the streaks of rain over the ground ahead.
TEST_F(ParticlesOnScreen, TheValleysShowerFallsInFrontOfTheCamera)
{
    start('50vo');
    ASSERT_NE(get_particle_system_definition(), nullptr);
    look_north_at(32 * 512, 28 * 512, 4096, 1536);
    const picture raining = draw_a_second();
    dispose_particle_systems();
    const picture dry = draw(1);
    const i32 streaks = differing(raining, dry, 0, 0, raining.width, raining.height);
    EXPECT_GT(streaks, 150) << "no rain is seen";
    keep_world_picture(raining, "valley_shower");
}

}  // namespace
