// Mesh decals: lists kept in order through appends and deletes, one-frame
// decals freed by drawing whatever the texture, and quads inside, outside and
// degenerate.
#include "render/opengl_textures.h"
#include "world/mesh_decals.h"

#include "support/world_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class MeshDecalsTest : public ::testing::Test {
protected:
    test_world world{test_map{}};  // 32 x 32 cells

    void SetUp() override
    {
        ASSERT_TRUE(world.loaded) << world.problem;
        static bool started = false;
        if (!started) initialize_mesh_decals();
        started = true;
        initialize_mesh_decals_for_new_map();
    }
    void TearDown() override { dispose_mesh_decals(); }

    static mesh_decal *decal(i16 index)
    {
        return static_cast<mesh_decal *>(get_data_array_element(&mesh_decal_data_array, index));
    }
    static std::vector<i16> walk(const mesh_decal_list &list)
    {
        std::vector<i16> out;
        for (i16 i = list.first; i != NONE && out.size() < 100; i = decal(i)->next) out.push_back(i);
        return out;
    }
};

TEST_F(MeshDecalsTest, ListsKeepOrderThroughDeletes)
{
    mesh_decal_list list = {7, 0, 0};
    initialize_mesh_decal_list(&list);
    i16 a = new_mesh_decal(&list, 0), b = new_mesh_decal(&list, 1), c = new_mesh_decal(&list, 0);
    EXPECT_EQ(walk(list), (std::vector<i16>{a, b, c}));
    delete_mesh_decal(&list, b);
    EXPECT_EQ(walk(list), (std::vector<i16>{a, c}));
    EXPECT_EQ(decal(c)->previous, a);
    delete_mesh_decal(&list, a);
    EXPECT_EQ(list.first, c);
    delete_mesh_decal(&list, c);
    EXPECT_EQ(list.first, NONE);
    EXPECT_EQ(list.last, NONE);
    EXPECT_EQ(mesh_decal_data_array.count, 0);
}

// With texture 0 the one-frame decals are freed all the same; otherwise maps
// without a ground decal texture would run the array out.
TEST_F(MeshDecalsTest, DrawingFreesOneFrameDecalsWhateverTheTexture)
{
    opengl_texture some_texture = {};
    for (opengl_texture *texture : {static_cast<opengl_texture *>(nullptr), &some_texture}) {
        mesh_decal_list list = {texture, NONE, NONE};
        i16 kept = NONE;
        for (i32 frame = 0; frame < 3000; frame++) {
            ASSERT_NE(new_mesh_decal(&list, 0), NONE) << "frame " << frame;
            if (frame == 0) kept = new_mesh_decal(&list, MESH_DECAL_PERSISTENT);
            draw_mesh_decals(&list, false, nullptr);
        }
        EXPECT_EQ(walk(list), std::vector<i16>{kept});
        delete_mesh_decal_list(&list);
        EXPECT_EQ(list.first, NONE);
        EXPECT_EQ(mesh_decal_data_array.count, 0) << texture;
    }
}

TEST_F(MeshDecalsTest, FullArrayAndInconsistentListsAreRefused)
{
    mesh_decal_list list = {1, NONE, NONE};
    for (i32 i = 0; i < MAXIMUM_MESH_DECALS; i++) ASSERT_NE(new_mesh_decal(&list, 0), NONE);
    EXPECT_EQ(new_mesh_decal(&list, 0), NONE);
    mesh_decal_list broken = {1, list.last, list.first};  // ends swapped
    delete_mesh_decal_list(&broken);
    EXPECT_EQ(mesh_decal_data_array.count, MAXIMUM_MESH_DECALS);
    mesh_decal_list wild = {1, 30000, 30000};
    delete_mesh_decal_list(&wild);
    draw_mesh_decals(&wild, false, nullptr);
    delete_mesh_decal_list(&list);
    EXPECT_EQ(mesh_decal_data_array.count, 0);
}

TEST_F(MeshDecalsTest, QuadsInsideOutsideAndDegenerate)
{
    mesh_decal_list list = {1, NONE, NONE};
    i16 d = new_mesh_decal(&list, 0);
    struct row {
        const char *name;
        i32 corners[4][2];
        i16 covered[4];  // first column 0xFFFF: nothing
    } rows[] = {
        // An axis-aligned square of two cells from (1024, 1536).
        {"inside", {{1024, 1536}, {2048, 1536}, {2048, 2560}, {1024, 2560}}, {2, 3, 4, 5}},
        // Clamped at the map's low and high edges (31 × 512 = 15872).
        {"edges", {{-700, -700}, {20000, -700}, {20000, 20000}, {-700, 20000}}, {0, 0, 31, 31}},
        {"outside", {{-3000, -3000}, {-2000, -3000}, {-2000, -2000}, {-3000, -2000}}, {-1, 0, 0, 0}},
        {"p1 on p0", {{1024, 1024}, {1024, 1024}, {2048, 2048}, {1024, 2048}}, {-1, 0, 0, 0}},
        {"p3 on p0", {{1024, 1024}, {2048, 1024}, {2048, 2048}, {1024, 1024}}, {-1, 0, 0, 0}},
    };
    for (const row &r : rows) {
        set_mesh_decal_quad(d, r.corners, 33);
        EXPECT_EQ(decal(d)->minimum_height, 33);
        EXPECT_EQ(decal(d)->covered[0], r.covered[0]) << r.name;
        if (r.covered[0] < 0) continue;
        for (i32 i = 1; i < 4; i++) EXPECT_EQ(decal(d)->covered[i], r.covered[i]) << r.name;
    }
    // u runs 0..1 from p0 to p1 and v from p0 to p3, from the first covered corner.
    i32 skew[4][2] = {{1280, 1536}, {2304, 1536}, {2304, 3584}, {1280, 3584}};
    set_mesh_decal_quad(d, skew, 0);
    const mesh_decal *q = decal(d);
    EXPECT_FLOAT_EQ(q->du_dx, 0.5f);
    EXPECT_FLOAT_EQ(q->du_dy, 0.0f);
    EXPECT_FLOAT_EQ(q->dv_dx, 0.0f);
    EXPECT_FLOAT_EQ(q->dv_dy, 0.25f);
    EXPECT_FLOAT_EQ(q->origin_u, -0.25f);  // p0 lies half a cell in: u there is 0
    EXPECT_FLOAT_EQ(q->origin_v, 0.0f);
}

}  // namespace
