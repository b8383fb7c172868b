// Mesh decals: lists kept in order through appends and deletes, one-frame
// decals freed by drawing whatever the texture, and quads inside, outside and
// degenerate.
#include "render/opengl_textures.h"
#include "render/mesh_decals.h"

#include "render/opengl_state.h"
#include "support/gl_test_context.h"
#include "support/overhead_camera.h"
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
    mesh_decal_list list = {nullptr, 0, 0};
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
    mesh_decal_list list = {nullptr, NONE, NONE};
    for (i32 i = 0; i < MAXIMUM_MESH_DECALS; i++) ASSERT_NE(new_mesh_decal(&list, 0), NONE);
    EXPECT_EQ(new_mesh_decal(&list, 0), NONE);
    mesh_decal_list broken = {nullptr, list.last, list.first};  // ends swapped
    delete_mesh_decal_list(&broken);
    EXPECT_EQ(mesh_decal_data_array.count, MAXIMUM_MESH_DECALS);
    mesh_decal_list wild = {nullptr, 30000, 30000};
    delete_mesh_decal_list(&wild);
    draw_mesh_decals(&wild, false, nullptr);
    delete_mesh_decal_list(&list);
    EXPECT_EQ(mesh_decal_data_array.count, 0);
}

TEST_F(MeshDecalsTest, QuadsInsideOutsideAndDegenerate)
{
    mesh_decal_list list = {nullptr, NONE, NONE};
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

// ---------------------------------------------------------------- on screen

namespace {

void upload_white(opengl_texture *texture)
{
    static const u8 white[4 * 4 * 4] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
        255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
        255, 255, 255, 255};
    opengl_upload_texture(texture, white, 4, 4, 4, 5, 8, false, true, false, false, 0);
}

// Decals of a white texture drawn in their colours over a cleared screen.
class MeshDecalsOnScreenTest : public gl_test_context {
protected:
    std::unique_ptr<test_world> world;
    opengl_texture *white = nullptr;
    mesh_decal_list list = {nullptr, NONE, NONE};
    const overhead_camera camera = {16, 16, 20};

    void SetUp() override
    {
        gl_test_context::SetUp();
        world = std::make_unique<test_world>(test_map{});
        ASSERT_TRUE(world->loaded) << world->problem;
        static bool started = false;
        if (!started) initialize_mesh_decals();
        started = true;
        initialize_mesh_decals_for_new_map();
        white = opengl_new_texture(4, 4, nullptr, upload_white, nullptr);
        list.texture = white;
    }
    void TearDown() override
    {
        delete_mesh_decal_list(&list);
        dispose_mesh_decals();
        world.reset();
        gl_test_context::TearDown();
    }

    i16 add(i32 x0, i32 y0, i32 x1, i32 y1, u32 color, u16 kind = 0)
    {
        const i16 index = new_mesh_decal(&list, kind);
        const i32 corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        set_mesh_decal_quad(index, corners, 0);
        static_cast<mesh_decal *>(get_data_array_element(&mesh_decal_data_array, index))->color = color;
        return index;
    }
    void draw(const i16 *visible_cells = nullptr)
    {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        opengl_set_depth(GL_TRUE, GL_LEQUAL);
        opengl_commit_state();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        set_camera_projection(camera);
        // As the owners of decal lists draw them.
        opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        opengl_set_texture_env(0, GL_MODULATE);
        draw_mesh_decals(&list, true, visible_cells);
    }
    rgb at(f32 x, f32 y) const
    {
        const auto [px, py] = screen_of(camera, x, y);
        return read_pixel(px, py);
    }
};

constexpr u32 RED = 0xFF0000FFu, GREEN = 0xFF00FF00u;  // RGBA bytes in memory order

// A decal shows on the cells it covers and nowhere else, in its colour; the
// visible rectangle leaves out those outside it.
TEST_F(MeshDecalsOnScreenTest, DecalsLieOnTheirCells)
{
    add(4 * 512, 4 * 512, 7 * 512, 6 * 512, RED);
    add(20 * 512, 20 * 512, 22 * 512, 22 * 512, GREEN);
    draw();
    EXPECT_EQ(at(5.5f, 5.0f), (rgb{255, 0, 0}));
    EXPECT_EQ(at(21.0f, 21.0f), (rgb{0, 255, 0}));
    EXPECT_EQ(at(8.5f, 5.0f), (rgb{0, 0, 0}));
    EXPECT_EQ(at(5.5f, 7.5f), (rgb{0, 0, 0}));
    // One-frame decals went with the frame.
    EXPECT_EQ(list.first, NONE);

    add(4 * 512, 4 * 512, 7 * 512, 6 * 512, RED, MESH_DECAL_PERSISTENT);
    add(20 * 512, 20 * 512, 22 * 512, 22 * 512, GREEN, MESH_DECAL_PERSISTENT);
    const i16 visible[4] = {10, 10, 32, 32};
    draw(visible);
    EXPECT_EQ(at(5.5f, 5.0f), (rgb{0, 0, 0}));
    EXPECT_EQ(at(21.0f, 21.0f), (rgb{0, 255, 0}));
    EXPECT_NE(list.first, list.last);  // both kept
    EXPECT_EQ(mesh_decal_data_array.count, 2);
}

// A grid of 31 × 31 cells (1024 vertices) fills a buffer and is drawn; one of
// 32 × 32 cells (1089) would overrun it and is left out.
TEST_F(MeshDecalsOnScreenTest, GridsOverAThousandAndTwentyFourVerticesAreSkipped)
{
    add(0, 0, 31 * 512, 31 * 512, RED);
    draw();
    EXPECT_EQ(at(16.0f, 16.0f), (rgb{255, 0, 0}));

    const i16 big = add(0, 0, 31 * 512, 31 * 512, GREEN);
    mesh_decal *record = static_cast<mesh_decal *>(get_data_array_element(&mesh_decal_data_array, big));
    record->covered[2] = record->covered[3] = 32;
    add(20 * 512, 20 * 512, 22 * 512, 22 * 512, RED);  // still drawn after it
    draw();
    EXPECT_EQ(at(16.0f, 16.0f), (rgb{0, 0, 0}));
    EXPECT_EQ(at(21.0f, 21.0f), (rgb{255, 0, 0}));
}

// Many decals: each buffer is drawn when the next decal does not fit, and
// every decal still shows.
TEST_F(MeshDecalsOnScreenTest, DecalsBeyondOneBufferAreAllDrawn)
{
    // 40 decals of 5 × 5 cells (36 vertices each): 1440 vertices in all.
    for (i32 i = 0; i < 40; i++) add((i % 6) * 5 * 512, (i / 6 % 6) * 5 * 512, ((i % 6) * 5 + 5) * 512,
        ((i / 6 % 6) * 5 + 5) * 512, i < 36 ? RED : GREEN);
    draw();
    EXPECT_EQ(at(2.5f, 2.5f), (rgb{0, 255, 0}));  // the last four lie over the first row
    EXPECT_EQ(at(27.5f, 12.5f), (rgb{255, 0, 0}));
    EXPECT_EQ(at(12.5f, 27.5f), (rgb{255, 0, 0}));
}

}  // namespace
