/*
 * Tests ground shadows drawn as strips of mesh decal: the corner arithmetic on its own, then
 * strips added to a loaded map, then the shadow colour. A strip takes a slot in the shared mesh
 * decal array and joins a list that lasts until the next draw, which empties it and gives the
 * slots back. The fixture builds a small map, with or without the texture tag, and sets up the
 * mesh decals before the shadows.
 */
#include "render/ground_shadow_decal.h"

#include "foundation/data_arrays.h"
#include "kit/data_kinds.h"
#include "world/global_light.h"
#include "support/texture_stack_fixture.h"
#include "support/world_fixture.h"
#include "render/mesh_decals.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

kit_tag shadow_stack(const std::string &source) { return texture_stack_tag("ground shadow", 'shbl', source); }

// Two stacks: the shadow is the second's first texture.
const char *const two_stacks = "texture 4 4 1 fill 0\nstack\ntexture 8 8 2 fill 128\n";

class GroundShadowTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;

    void load(const char *stack_source)
    {
        static bool decals_allocated = false;
        if (!decals_allocated) initialize_mesh_decals();
        decals_allocated = true;
        test_map map;
        map.width_blocks = 2;
        map.height_blocks = 2;
        // A null source leaves the 'shbl' tag out of the map altogether.
        if (stack_source) map.packed_tags.push_back(shadow_stack(stack_source));
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
        initialize_mesh_decals_for_new_map();
        initialize_shbl_decal();
        initialize_shbl_decal_for_new_map();
    }
    void TearDown() override
    {
        dispose_shbl_decal();
        dispose_mesh_decals();
        world.reset();
    }
    static const mesh_decal *decal(i16 index)
    {
        return static_cast<const mesh_decal *>(get_data_array_element(&mesh_decal_data_array, index));
    }
};

TEST(GroundShadowStrip, CornersFollowTheSegment)
{
    struct strip_case {
        const char *name;
        world_point2d p0, p1;
        i32 w;
        i32 corners[4][2];
    };
    // Corners 0 and 1 lie behind p0, and 2 and 3 beyond p1, starting on the left of the direction:
    // for +x that is the +y side, so 3256 comes first. In the diagonal case 153 is 3072 × 204 >>
    // 12, corner 0 is p0 - (a, b) and corner 1 is p0 + (b, -a).
    const strip_case cases[] = {
        // Half width w, reaching w beyond both ends.
        {"along +x", {2048, 3000}, {6144, 3000}, 256, {{1792, 3256}, {1792, 2744}, {6400, 2744}, {6400, 3256}}},
        {"along -x", {6144, 3000}, {2048, 3000}, 256, {{6400, 2744}, {6400, 3256}, {1792, 3256}, {1792, 2744}}},
        {"along +y", {1000, 1000}, {1000, 5096}, 256, {{744, 744}, {1256, 744}, {1256, 5352}, {744, 5352}}},
        // The square of half side w around p0.
        {"zero length", {4000, 5000}, {4000, 5000}, 300, {{3700, 4700}, {4300, 4700}, {4300, 5300}, {3700, 5300}}},
        // 3-4-5: s = (256 << 12) / 5120 = 204, a = 204 + 153, b = 204 - 153.
        {"diagonal", {0, 0}, {3072, 4096}, 256, {{-357, -51}, {51, -357}, {3429, 4147}, {3021, 4453}}},
    };
    for (const strip_case &c : cases) {
        i32 corners[4][2];
        shbl_strip_corners(c.p0, c.p1, c.w, corners);
        for (i32 i = 0; i < 4; i++) {
            EXPECT_EQ(corners[i][0], c.corners[i][0]) << c.name << " corner " << i;
            EXPECT_EQ(corners[i][1], c.corners[i][1]) << c.name << " corner " << i;
        }
    }
    // Ends at opposite corners of the i32 range: the length's square does not
    // fit 64 bits signed; the strip is too thin to widen.
    i32 corners[4][2];
    // The length is about 6 × 10^9, so (256 << 12) divided by it is 0 and the corners fall on the
    // end points themselves.
    shbl_strip_corners({-2147483647 - 1, -2147483647 - 1}, {2147483647, 2147483647}, 256, corners);
    EXPECT_EQ(corners[0][0], -2147483647 - 1);
    EXPECT_EQ(corners[2][1], 2147483647);
}

TEST_F(GroundShadowTest, AStripLiesOnTheCellsUnderItForOneFrame)
{
    load(two_stacks);
    const i16 index = add_shbl_decal_strip({2048, 3000}, {6144, 3000}, 256);
    ASSERT_NE(index, NONE);
    const mesh_decal *strip = decal(index);
    EXPECT_EQ(strip->kind, 2);
    EXPECT_EQ(strip->minimum_height, -32768) << "no lowest height";
    // In cells of 512 units, left and top round down to 3 and 5, while right and bottom round up
    // to 13 and 7, so partly covered cells are included.
    const i16 covered[4] = {1792 >> 9, 2744 >> 9, (6400 + 511) >> 9, (3256 + 511) >> 9};
    for (i32 i = 0; i < 4; i++) EXPECT_EQ(strip->covered[i], covered[i]) << i;
    EXPECT_EQ(get_shbl_decal_list()->first, index);

    // Drawn (here with no texture to draw with), the frame's strips are gone,
    // so a long battle never fills the decal array.
    draw_shbl_decals();
    EXPECT_EQ(get_shbl_decal_list()->first, NONE);
    EXPECT_EQ(mesh_decal_data_array.count, 0);
    // Reaching the full maximum proves that the strip drawn above gave its slot back.
    i32 added = 0;
    while (add_shbl_decal_strip({2048, 3000}, {2048, 3000}, 100) != NONE) added++;
    EXPECT_EQ(added, MAXIMUM_MESH_DECALS) << "a full array refuses the strip";
    draw_shbl_decals();
    EXPECT_NE(add_shbl_decal_strip({2048, 3000}, {2048, 3000}, 100), NONE);
}

TEST_F(GroundShadowTest, MapsWithoutTheSecondStackOrWithoutTheTagCastNoShadows)
{
    load(nullptr);
    EXPECT_EQ(add_shbl_decal_strip({2048, 3000}, {6144, 3000}, 256), NONE) << "no 'shbl' tag";
    draw_shbl_decals();
    // Called by hand to release the first world before the second load; the framework calls it
    // once more at the end.
    TearDown();

    load("texture 4 4 1 fill 0\n");
    // Stacks count from 0, so a tag with one stack has no stack 1, and loading says so in the log.
    EXPECT_NE(world->log().find("no stack 1"), std::string::npos) << world->log();
}

TEST(GroundShadowColour, IsTheSumOfTheGlobalLightsFirstTwoColours)
{
    global_light_definition light = default_global_light;
    light.ambient_base_color = {10000, 20000, 30000, 0};
    light.ambient_top_color = {5535, 45535, 0, 0};
    // White, so that adding this third colour by mistake would change red and blue.
    light.light_color = {65535, 65535, 65535, 0};
    set_global_light(&light);
    f32 color[4];
    get_shbl_decal_color(color);
    EXPECT_FLOAT_EQ(color[0], 15535.0f / 65535.0f);
    EXPECT_FLOAT_EQ(color[1], 1.0f);
    EXPECT_FLOAT_EQ(color[2], 30000.0f / 65535.0f);
    EXPECT_FLOAT_EQ(color[3], 1.0f);
    // The global light is shared by the whole program, so the default goes back for later tests.
    set_global_light(&default_global_light);
}

}  // namespace
