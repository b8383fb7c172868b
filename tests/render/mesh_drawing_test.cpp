#include <gtest/gtest.h>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "kit/data_kinds.h"
#include "render/frame.h"
#include "render/ground_shadow_decal.h"
#include "render/jpeg.h"
#include "render/opengl_state.h"
#include "world/texture_stacks.h"
#include "support/gl_test_context.h"
#include "support/overhead_camera.h"
#include "support/module_starts.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/mesh.h"
#include "render/mesh_decals.h"
#include "world/mesh_stains.h"
#include "world/local_lights.h"
#include "render/local_light_drawing.h"
#include "world/mesh_subsections.h"
#include "render/mesh_drawing.h"
#include "world/objects.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace {

// ---------------------------------------------------------------- selection

// The 64 × 32 cells of a loaded map that was never drawn.
TEST(TerrainSelection, NoCellIsVisibleBeforeTheRendererDraws)
{
    test_map map;
    map.width_blocks = 2;
    test_world world{map};
    ASSERT_TRUE(world.loaded) << world.problem;
    for (const auto &[x, y] : std::vector<std::pair<i32, i32>>{{0, 0}, {17, 5}, {63, 31}, {-1, 0}, {64, 0}})
        EXPECT_FALSE(subsection_cell_is_visible(x, y)) << x << "," << y;
}

// ---------------------------------------------------------------- textures

u16 rgb_565(u32 red, u32 green, u32 blue) { return u16((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3)); }

// The world at the middle of texel t of the map: a subsection's texture holds
// 126 texels across its 8192 units and its neighbours' next ones on either
// side, texel 126 s + t of the map being its texel t.
i32 texel_middle(i32 t) { return (2 * t - 1) * 4096 / 126; }

// The base map of subsection s: a gradient across and down, its blue telling the subsection.
u8 base_channel(i32 s, i32 x, i32 y, i32 channel) { return u8(channel == 0 ? x * 2 : channel == 1 ? y * 2 : 40 * s); }

// A map's texture stacks built by the kit from sources whose pictures lie in
// `pictures`: the terrain's, as its full stack 'xful' and its pre-collapsed
// one 'xpre', and the marks' 'mrks'; false with the kit's problem.
bool build_terrain_stacks(const std::string &terrain, const std::string &marks_source,
    const std::filesystem::path &pictures, std::vector<kit_tag> *stacks, std::string *problem)
{
    kit_tag full = make_kit_tag('txst', "terrain", {}, 'xful', 1);
    kit_tag pre = make_kit_tag('txst', "terrain pre", {}, 'xpre', 1);
    kit_tag marks = make_kit_tag('txst', "marks", {}, 'mrks', 1);
    const std::vector<u8> terrain_bytes(terrain.begin(), terrain.end());
    if (!kit_build_txst(terrain_bytes, pictures.string(), &full, problem) ||
        !kit_build_txst(terrain_bytes, pictures.string(), &pre, problem) ||
        !kit_build_txst(std::vector<u8>(marks_source.begin(), marks_source.end()), pictures.string(), &marks, problem))
        return false;
    *stacks = {full, pre, marks};
    return true;
}

// A one-block map (2 × 2 subsections) whose terrain stack holds the given
// stacks' source; mark stacks 'mrks' beside it. Pictures are written by name.
class SubsectionTextureTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    std::filesystem::path pictures;

    void TearDown() override
    {
        world.reset();
        if (!pictures.empty()) std::filesystem::remove_all(pictures);
    }

    void write_base_map(const std::string &name, i32 s)
    {
        std::ofstream out(pictures / name, std::ios::binary);
        out << "P6 128 128 255\n";
        for (i32 y = 0; y < 128; y++)
            for (i32 x = 0; x < 128; x++)
                for (i32 c = 0; c < 3; c++) out.put(char(base_channel(s, x, y, c)));
    }

    // Subsection 0 raw, 1 JPEG, 2 and 3 filled, unless the source is given.
    void load(std::string terrain = "", i16 width_blocks = 1)
    {
        pictures = std::filesystem::temp_directory_path() / ("kest-subsection-pictures-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(pictures);
        write_base_map("s0.ppm", 0);
        write_base_map("s1.ppm", 1);
        {
            // Mark pictures: 2 × 1 red then green, opaque; and a 65-texel-wide one.
            std::ofstream out(pictures / "mark.pgm");
            out << "P2 8 1 255\n255 0 0 255 0 255 0 255\n";
            std::ofstream wide(pictures / "wide.pgm");
            wide << "P2 260 1 255\n";
            for (i32 i = 0; i < 260; i++) wide << "255 ";
        }
        if (terrain.empty())
            terrain = "texture picture \"s0.ppm\"\nstack\ntexture picture \"s1.ppm\" jpeg\n"
                      "stack\ntexture 128 128 3 fill 50\nstack\ntexture 16 16 1\ntexture 128 128 3 fill 60\n";
        std::string problem;
        std::vector<kit_tag> stacks;
        ASSERT_TRUE(build_terrain_stacks(terrain,
            "texture 2 1 4 bytes \"mark.pgm\"\nstack\ntexture 65 1 4 bytes \"wide.pgm\"\n", pictures, &stacks,
            &problem)) << problem;
        test_map map;
        map.width_blocks = width_blocks;
        map.mesh_lines = "header full_texture_stack_tag 'xful' pre_collapsed_texture_stack_tag 'xpre'\n"
                         "rect 20 20 20 20 media 1 surface 300\n";
        map.packed_tags = stacks;
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
    }

    static i16 mark_stack() { return get_texture_stack('mrks', false); }
    static i16 terrain_stack() { return i16(get_mesh_header()->texture_stack_index); }
};

// Each row of a base map is stored right to left, raw or JPEG alike, in 5-6-5.
TEST_F(SubsectionTextureTest, BaseMapsAreComposedTexelForTexel)
{
    load();
    ASSERT_EQ(get_subsection_grid_width(), 2);
    u8 rectangle[4];
    const u16 *raw = get_subsection_texture(0, 0, rectangle);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(std::vector<u8>(rectangle, rectangle + 4), (std::vector<u8>{0, 128, 0, 128}));
    for (i32 y = 0; y < 128; y++)
        for (i32 x = 0; x < 128; x++)
            ASSERT_EQ(raw[y * 128 + 127 - x], rgb_565(base_channel(0, x, y, 0), base_channel(0, x, y, 1),
                base_channel(0, x, y, 2))) << x << "," << y;

    u32 size = 0;
    const void *data = get_texture_stack_data(terrain_stack(), &size);
    texture_header header;
    const u8 *jpeg = find_stack_texture(data, size, 1, 0, &header);
    ASSERT_NE(jpeg, nullptr);
    ASSERT_EQ(header.encoding, TEXTURE_ENCODING_JPEG);
    std::vector<u8> decoded(128 * 128 * 3);
    ASSERT_TRUE(decompress_jpeg(decoded.data(), jpeg, i32(header.size), 128, 128, 3, true));
    const u16 *coded = get_subsection_texture(1, 0, nullptr);
    ASSERT_NE(coded, nullptr);
    for (i32 y = 0; y < 128; y++)
        for (i32 x = 0; x < 128; x++) {
            const u8 *rgb = &decoded[std::size_t(y * 128 + x) * 3];
            ASSERT_EQ(coded[y * 128 + 127 - x], rgb_565(rgb[0], rgb[1], rgb[2])) << x << "," << y;
        }
    // The fourth stack's base map is its first 24-bit texture.
    EXPECT_EQ(get_subsection_texture(1, 1, nullptr)[0], rgb_565(60, 60, 60));

    // Nothing changed: a later use composes nothing.
    get_subsection_texture(0, 0, rectangle);
    EXPECT_EQ(rectangle[0], 128);
    EXPECT_EQ(rectangle[1], 0);
    mark_subsection_for_retexture(0);
    get_subsection_texture(0, 0, rectangle);
    EXPECT_EQ(std::vector<u8>(rectangle, rectangle + 4), (std::vector<u8>{0, 128, 0, 128}));
}

// A stack that does not fit the map leaves the map without textures, with
// kind 12; the object lists still serve the tick.
TEST_F(SubsectionTextureTest, StacksThatDoNotFitTheMapAreAMismatch)
{
    struct mismatch {
        const char *what, *terrain;
    };
    const mismatch cases[] = {
        {"too few maps", "texture 128 128 3\nstack\ntexture 128 128 3\nstack\ntexture 128 128 3\n"},
        {"a 64 x 64 map", "texture 64 64 3\nstack\ntexture 128 128 3\nstack\ntexture 128 128 3\nstack\n"
                          "texture 128 128 3\n"},
        {"no 24-bit map", "texture 128 128 3\nstack\ntexture 128 128 1\nstack\ntexture 128 128 3\nstack\n"
                          "texture 128 128 3\n"},
        {"a JPEG map of another size", "texture 128 128 3\nstack\ntexture 128 64 3 jpeg\nstack\n"
                                       "texture 128 128 3\nstack\ntexture 128 128 3\n"},
    };
    for (const mismatch &c : cases) {
        load(c.terrain);
        clear_error();
        EXPECT_FALSE(build_mesh_subsections()) << c.what;
        EXPECT_EQ(get_pending_error_kind(), error_data_mismatch) << c.what;
        clear_error();
        EXPECT_EQ(get_subsection_texture(0, 0, nullptr), nullptr) << c.what;
        EXPECT_EQ(get_subsection_grid_width(), 2) << c.what;
        TearDown();
    }
}

// Marks land centred on their point, turned and mirrored by their rotation,
// in every subsection they overlap.
TEST_F(SubsectionTextureTest, MarksAreStampedTurnedAndMirrored)
{
    load("texture 128 128 3 fill 0\nstack\ntexture 128 128 3 fill 0\nstack\ntexture 128 128 3 fill 0\nstack\n"
         "texture 128 128 3 fill 0\n");
    const u16 red = rgb_565(255, 0, 0), green = rgb_565(0, 255, 0), black = 0;
    struct mark_case {
        u8 rotation;
        i32 x, y;  // texels of subsection (0, 0)
        std::vector<std::pair<i32, i32>> red_at, green_at;
    };
    // A 2 × 1 mark at texel (20, 30) covers x 19 and 20 of row 30.
    const mark_case cases[] = {
        {0, 20, 30, {{19, 30}}, {{20, 30}}},
        {2, 20, 30, {{20, 30}}, {{19, 30}}},
        {1, 20, 30, {{20, 29}}, {{20, 30}}},  // turned to 1 × 2: rows 29 and 30
        {3, 20, 30, {{20, 30}}, {{20, 29}}},
    };
    for (const mark_case &c : cases) {
        mark_subsection_for_retexture(0);
        const i32 before = get_terrain_mark_count();
        add_terrain_mark(mark_stack(), 0, c.rotation, world_point3d{texel_middle(c.x), texel_middle(c.y), 0});
        ASSERT_EQ(get_terrain_mark_count(), before + 1);
        const u16 *texture = get_subsection_texture(0, 0, nullptr);
        for (const auto &[x, y] : c.red_at) EXPECT_EQ(texture[y * 128 + x], red) << int(c.rotation);
        for (const auto &[x, y] : c.green_at) EXPECT_EQ(texture[y * 128 + x], green) << int(c.rotation);
        // Clear the texture for the next case: a fresh map.
        TearDown();
        load("texture 128 128 3 fill 0\nstack\ntexture 128 128 3 fill 0\nstack\ntexture 128 128 3 fill 0\nstack\n"
             "texture 128 128 3 fill 0\n");
    }
    // Across the edge between (0, 0) and (1, 0): listed in both, each showing
    // it whole, as each draws the texels on either side of the edge (the
    // first's 126 and 127 are the second's 0 and 1).
    get_subsection_texture(0, 0, nullptr);
    get_subsection_texture(1, 0, nullptr);
    add_terrain_mark(mark_stack(), 0, 0, world_point3d{texel_middle(127), texel_middle(10), 0});
    EXPECT_EQ(get_terrain_mark_count(), 2);
    u8 rectangle[4];
    const u16 *west = get_subsection_texture(0, 0, rectangle);
    EXPECT_EQ(west[10 * 128 + 126], red);
    EXPECT_EQ(west[10 * 128 + 127], green);
    EXPECT_EQ(west[10 * 128 + 125], black);
    EXPECT_EQ(rectangle[0] % 2, 0);  // rectangles go by even texels
    EXPECT_EQ(rectangle[1] % 2, 0);
    const u16 *east = get_subsection_texture(1, 0, nullptr);
    EXPECT_EQ(east[10 * 128 + 0], red);
    EXPECT_EQ(east[10 * 128 + 1], green);
    EXPECT_EQ(east[10 * 128 + 2], black);
    // A mark whose texels lie within one subsection, a texel from the edge, is
    // listed there alone.
    add_terrain_mark(mark_stack(), 0, 0, world_point3d{texel_middle(124), texel_middle(20), 0});
    EXPECT_EQ(get_terrain_mark_count(), 3);
}

// Marks that cannot land are not listed: off the map, under standing media,
// too wide, a missing texture; the pool holds 8192.
TEST_F(SubsectionTextureTest, MarksThatCannotLandAreNotListed)
{
    load();
    const i16 stack = mark_stack();
    add_terrain_mark(stack, 0, 0, world_point3d{-1, 100, 0});
    add_terrain_mark(stack, 0, 0, world_point3d{100, 32 * 512, 0});
    add_terrain_mark(stack, 0, 0, world_point3d{20 * 512 + 100, 20 * 512 + 100, 0});  // media above the ground
    add_terrain_mark(stack, 1, 0, world_point3d{1000, 1000, 0});                        // 65 texels wide
    add_terrain_mark(stack, 2, 0, world_point3d{1000, 1000, 0});                        // no such texture
    add_terrain_mark(NONE, 0, 0, world_point3d{1000, 1000, 0});
    EXPECT_EQ(get_terrain_mark_count(), 0);
    for (i32 i = 0; i < MAXIMUM_TERRAIN_MARKS + 5; i++) add_terrain_mark(stack, 0, 0, world_point3d{4096, 4096, 0});
    EXPECT_EQ(get_terrain_mark_count(), MAXIMUM_TERRAIN_MARKS);

    // The random mark draws twice from the global generator, mark or none.
    for (const i16 which : {stack, i16(NONE)}) {
        const u32 before = get_global_random_seed();
        add_random_terrain_mark(which, nullptr);
        EXPECT_EQ(global_draws_between(before, get_global_random_seed()), 2);
    }
}

// Stains show over the base where the stain grid holds them; a full stain
// is its colour alone.
TEST_F(SubsectionTextureTest, StainsShowWhereTheyLie)
{
    load("texture 128 128 3 fill 0\nstack\ntexture 128 128 3 fill 0\nstack\ntexture 128 128 3 fill 0\nstack\n"
         "texture 128 128 3 fill 0\n");
    get_subsection_texture(0, 0, nullptr);
    const world_point3d point{50 * 64, 60 * 64, 0};
    add_mesh_stain(&point, 248, 0, 0, 255);
    u8 rectangle[4];
    const u16 *texture = get_subsection_texture(0, 0, rectangle);
    EXPECT_LE(rectangle[0], 50);
    EXPECT_GT(rectangle[1], 50);
    EXPECT_LE(rectangle[2], 60);
    EXPECT_GT(rectangle[3], 60);
    EXPECT_LE(rectangle[1] - rectangle[0], 4);
    EXPECT_EQ(texture[60 * 128 + 50], rgb_565(248, 0, 0));
    EXPECT_EQ(texture[60 * 128 + 40], 0);
    EXPECT_EQ(texture[50 * 128 + 50], 0);
}

// In a network game the fog decides: nothing shows in cells never seen; in
// other games everything does.
TEST_F(SubsectionTextureTest, FogHidesMarksAndStainsInCellsNeverSeen)
{
    load("texture 128 128 3 fill 0\nstack\ntexture 128 128 3 fill 0\nstack\ntexture 128 128 3 fill 0\nstack\n"
         "texture 128 128 3 fill 0\n");
    auto game = std::make_unique<test_game>(game_kind_network);
    game->parameter_flags = GAME_PARAMETER_FLAG_4;  // fog of war: with no units, nothing is seen
    initialize_monster_visibility();
    initialize_monster_visibility_for_new_map();
    ASSERT_NE(get_visibility_front_buffer(), nullptr);
    add_terrain_mark(mark_stack(), 0, 0, world_point3d{20 * 64, 30 * 64, 0});
    const world_point3d point{50 * 64, 60 * 64, 0};
    add_mesh_stain(&point, 248, 0, 0, 255);
    const u16 *fogged = get_subsection_texture(0, 0, nullptr);
    EXPECT_EQ(fogged[30 * 128 + 19], 0);
    EXPECT_EQ(fogged[60 * 128 + 50], 0);

    game.reset();
    dispose_monster_visibility();
    const u16 *clear = get_subsection_texture(0, 0, nullptr);
    EXPECT_EQ(clear[30 * 128 + 19], rgb_565(255, 0, 0));
    EXPECT_EQ(clear[60 * 128 + 50], rgb_565(248, 0, 0));
}

// A cell seen once and not now shows a mark at half its strength.
TEST(SubsectionFog, MarksShowAtHalfStrengthInCellsOnlyExplored)
{
    std::string problem;
    kit_tag marks = make_kit_tag('txst', "marks", {}, 'mrks', 1);
    const std::string mark_source = "texture 1 1 colour 255 0 0 255\n";
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(mark_source.begin(), mark_source.end()), ".", &marks, &problem));
    test_map map = unit_map(2, 2, "marker type 3 palette_index 0 position 5376 5376 0\n");
    map.packed_tags.push_back(marks);
    auto world = std::make_unique<test_world>(map, unit_map_object_definitions());
    ASSERT_TRUE(world->loaded) << world->problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    auto game = std::make_unique<test_game>(game_kind_network);
    game->parameter_flags = GAME_PARAMETER_FLAG_4;
    const std::vector<i16> units = place_test_units();
    ASSERT_EQ(units.size(), 1u);
    initialize_monster_visibility();
    initialize_monster_visibility_for_new_map();
    // The unit walks off: its first place stays explored, no longer in sight.
    object_data *body = get_object(get_monster(units[0])->object);
    body->position.x = body->position.y = 55 * 512;
    for (i32 pass = 0; pass < 2; pass++) {
        update_monster_visibility();
        mark_monster_visibility(units[0]);
    }
    update_monster_visibility();
    ASSERT_EQ(get_cell_visibility(10, 10), 0);
    ASSERT_NE(get_cell_explored(10, 10), 0);
    ASSERT_NE(get_cell_visibility(55, 55), 0);

    const i16 stack = get_texture_stack('mrks', false);
    // Texel 84 of subsection (0, 0) lies in cell 10; texel 56 of (3, 3) in cell 55.
    const u16 base = get_subsection_texture(0, 0, nullptr)[84 * 128 + 84];
    const u16 far_base = get_subsection_texture(3, 3, nullptr)[56 * 128 + 56];
    add_terrain_mark(stack, 0, 0, world_point3d{texel_middle(84), texel_middle(84), 0});
    add_terrain_mark(stack, 0, 0, world_point3d{texel_middle(3 * 126 + 56), texel_middle(3 * 126 + 56), 0});
    const u16 half = get_subsection_texture(0, 0, nullptr)[84 * 128 + 84];
    const u16 full = get_subsection_texture(3, 3, nullptr)[56 * 128 + 56];
    EXPECT_EQ(half >> 11, ((base >> 11) * 16 + 31 * 16) >> 5);
    EXPECT_EQ((half >> 5) & 63, (((base >> 5) & 63) * 16) >> 5);
    EXPECT_EQ(full, rgb_565(255, 0, 0));
    EXPECT_NE(far_base, full);

    dispose_monster_visibility();
    game.reset();
    world.reset();
    clear_error();
}

}  // namespace

// ---------------------------------------------------------------- drawing

namespace {

const rgb CLEAR = {255, 0, 255};  // a colour no terrain of these maps makes

kit_tag fields_tag(tag group, tag subgroup, const std::string &name, const std::string &fields)
{
    std::vector<u8> bytes;
    std::string problem;
    EXPECT_TRUE(kit_build_fields_text(fields, group, &bytes, &problem)) << problem;
    return make_kit_tag(group, name, bytes, subgroup);
}

// The 32 × 32 flat map: its four subsections red, green, blue and white,
// one liquid cell at (20, 20) standing 300 over the ground, a light of the
// test's choosing and a cyan liquid.
class TerrainDrawingTest : public gl_test_context {
protected:
    std::unique_ptr<test_world> world;
    std::filesystem::path pictures;
    rgb subsection_colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // Texels darkened in diagonal bands, so that texture coordinates show.
    bool banded = false;
    std::vector<kit_tag> extra_tags;

    void TearDown() override
    {
        world.reset();
        if (!pictures.empty()) std::filesystem::remove_all(pictures);
        gl_test_context::TearDown();
    }

    void load(const std::string &light_fields, const std::string &more_mesh_lines = "", i16 width_blocks = 1)
    {
        pictures = std::filesystem::temp_directory_path() /
                   ("kest-terrain-pictures-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(pictures);
        std::string terrain;
        for (i32 s = 0; s < 4; s++) {
            const std::string name = "s" + std::to_string(s) + ".ppm";
            std::ofstream out(pictures / name, std::ios::binary);
            out << "P6 128 128 255\n";
            for (i32 i = 0; i < 128 * 128; i++) {
                const i32 shade = banded ? 128 + ((i % 128 + i / 128 * 3) & 127) : 255;
                out.put(char(subsection_colors[s].red * shade / 255)).put(char(subsection_colors[s].green * shade / 255))
                    .put(char(subsection_colors[s].blue * shade / 255));
            }
            terrain += (s ? "stack\n" : "") + std::string("texture picture \"") + name + "\"\n";
        }
        {
            std::ofstream mark(pictures / "mark.pgm");
            mark << "P2 16 4 255\n";
            for (i32 i = 0; i < 64; i++) mark << "255 ";
        }
        std::string problem;
        std::vector<kit_tag> stacks;
        ASSERT_TRUE(build_terrain_stacks(terrain, "texture 4 4 4 bytes \"mark.pgm\"\n", pictures, &stacks, &problem))
            << problem;
        test_map map;
        map.width_blocks = map.height_blocks = width_blocks;
        map.mesh_lines = (width_blocks == 1 ? "header full_texture_stack_tag 'xful' pre_collapsed_texture_stack_tag 'xpre'\n"
                                            : std::string()) +
                         "header global_light_tag 'tgli' media_tag 'tliq'\nrect 20 20 20 20 media 1 surface 300\n" +
                         more_mesh_lines;
        map.packed_tags = stacks;
        map.packed_tags.push_back(fields_tag('glli', 'tgli', "test light", light_fields));
        map.packed_tags.push_back(
            fields_tag('medi', 'tliq', "test liquid", "shading_ramp_value 256\nshading_ramp_color 0 65535 65535 0\n"));
        map.packed_tags.insert(map.packed_tags.end(), extra_tags.begin(), extra_tags.end());
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
    }

    // One frame of the terrain as the world frame draws it.
    static void draw(const overhead_camera &camera)
    {
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        opengl_set_depth(GL_TRUE, GL_LEQUAL);
        opengl_commit_state();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        set_camera_projection(camera);
        const render_view view = overhead_view(camera);
        reset_frame_local_lights();
        select_visible_mesh_subsections(&view);
        apply_world_local_lights();
        prepare_visible_mesh_subsections();
        draw_mesh_lighting_pass(&view);
        draw_mesh_texture_pass(&view);
        draw_media_surfaces(&view);
    }
    static rgb ground_at(const overhead_camera &camera, f32 x, f32 y)
    {
        const auto [px, py] = screen_of(camera, x, y);
        return read_pixel(px, py);
    }
};

// An ambient light of grey 128 at every slope, and nothing else.
const char *const GREY_AMBIENT = "ambient_base_color 32768 32768 32768\nambient_top_color 0 0 0\n"
                                 "light_color 0 0 0\nsecond_light_color 0 0 0\n";

// The ground shows its subsection's texture multiplied by the vertex colour
// the global light gives it; the liquid cell shows the liquid's colour.
TEST_F(TerrainDrawingTest, GroundIsItsTextureTimesItsLightAndLiquidItsOwnColour)
{
    struct light_case {
        const char *name;
        std::string fields;
        rgb lit;  // the vertex colour of flat ground
    };
    const light_case cases[] = {
        {"grey ambient", GREY_AMBIENT, {128, 128, 128}},
        // Straight down onto flat ground: the light ramp's top entry, 64 × top / 16384.
        {"a sun overhead",
            "ambient_base_color 0 0 0\nambient_top_color 0 0 0\nlight_color 32768 16384 0\nsecond_light_color 0 0 0\n"
            "direction 0 0 -65536\n",
            {128, 64, 0}},
        // A light that only skims the ground leaves it dark.
        {"a sun on the horizon",
            "ambient_base_color 0 0 0\nambient_top_color 0 0 0\nlight_color 65535 65535 65535\n"
            "second_light_color 0 0 0\ndirection 65536 0 0\n",
            {0, 0, 0}},
    };
    const overhead_camera camera = {16, 16, 20};
    for (const light_case &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.fields, "rect 5 0 5 0 killed\n");  // the first row keeps its kill bit
        draw(camera);
        // The middle of each subsection, away from the liquid.
        const f32 middles[4][2] = {{8, 8}, {24, 8}, {8, 24}, {26, 27}};
        for (i32 s = 0; s < 4; s++) {
            const rgb texture = subsection_colors[s];
            const rgb expected = {texture.red * c.lit.red / 255, texture.green * c.lit.green / 255,
                texture.blue * c.lit.blue / 255};
            const rgb seen = ground_at(camera, middles[s][0], middles[s][1]);
            EXPECT_TRUE(near_color(seen, expected)) << "subsection " << s << ": " << testing::PrintToString(seen)
                                                    << " for " << testing::PrintToString(expected);
        }
        EXPECT_EQ(ground_at(camera, 20.5f, 20.5f), (rgb{0, 255, 255}));
        // Beyond the map's last drawn cell: the clear colour.
        EXPECT_EQ(ground_at(camera, 16.0f, 32.5f), CLEAR);
        // A cell with no ground is not drawn.
        EXPECT_EQ(ground_at(camera, 5.5f, 0.5f), CLEAR);
        EXPECT_NE(ground_at(camera, 6.5f, 0.5f), CLEAR);
        TearDown();
        pictures.clear();
        gl_test_context::SetUp();
    }
}

// Slopes turned toward the light are brighter than flat ground, and those
// turned away darker: the normals lean the right way.
TEST_F(TerrainDrawingTest, SlopesFacingTheLightAreBrighter)
{
    // The light travels west and down: the sun stands in the east.
    load("ambient_base_color 0 0 0\nambient_top_color 0 0 0\nlight_color 65535 65535 65535\n"
         "second_light_color 0 0 0\ndirection -65536 0 -65536\n",
        "hill 8 8 6 1024\n");
    const overhead_camera camera = {16, 16, 20};
    draw(camera);
    // In the red subsection the red channel is the light.
    const i32 slope_east = ground_at(camera, 11.0f, 8.0f).red, slope_west = ground_at(camera, 5.0f, 8.0f).red;
    const i32 flat = ground_at(camera, 14.5f, 2.0f).red;
    EXPECT_GT(slope_east, flat + 10);
    EXPECT_LT(slope_west, flat - 10);
}

// Whatever the tick reads is left as it was by drawing.
TEST_F(TerrainDrawingTest, DrawingLeavesTheSimulationAlone)
{
    load(GREY_AMBIENT);
    const std::vector<mesh_cell> cells(get_mesh_cells(), get_mesh_cells() + get_mesh_width() * get_mesh_height());
    const u32 seed = get_global_random_seed();
    draw({16, 16, 20});
    draw({10, 12, 9});
    EXPECT_EQ(std::memcmp(cells.data(), get_mesh_cells(), cells.size() * sizeof(mesh_cell)), 0);
    EXPECT_EQ(get_global_random_seed(), seed);
}

// Once a texture is on the card, a change sends only the rectangle it
// touched; what the player sees follows.
TEST_F(TerrainDrawingTest, ChangedTexturesUploadOnlyTheirChangedRectangle)
{
    load(GREY_AMBIENT);
    const overhead_camera camera = {16, 16, 20};
    draw(camera);
    // A white mark of 4 × 4 texels (half a cell) in the red subsection.
    const world_point3d point = {8 * 512, 8 * 512, 0};
    add_terrain_mark(get_texture_stack('mrks', false), 0, 0, point);
    start_recording_gl_calls();
    draw(camera);
    stop_recording_gl_calls();
    std::vector<gl_call> uploads;
    for (const gl_call &call : recorded_gl_calls())
        if (call.name == "glTexImage2D" || call.name == "glTexSubImage2D") uploads.push_back(call);
    ASSERT_EQ(uploads.size(), 1u) << testing::PrintToString(uploads);
    EXPECT_EQ(uploads[0].name, "glTexSubImage2D");
    ASSERT_GE(uploads[0].arguments.size(), 6u);
    EXPECT_LE(uploads[0].arguments[4], 6);  // width
    EXPECT_LE(uploads[0].arguments[5], 6);  // height
    EXPECT_TRUE(near_color(ground_at(camera, 8.0f, 8.0f), {128, 128, 128})) << testing::PrintToString(ground_at(camera, 8.0f, 8.0f));
    EXPECT_TRUE(near_color(ground_at(camera, 9.5f, 9.5f), {128, 0, 0}));

    // Nothing changed: nothing is sent.
    start_recording_gl_calls();
    draw(camera);
    stop_recording_gl_calls();
    for (const gl_call &call : recorded_gl_calls())
        EXPECT_TRUE(call.name != "glTexImage2D" && call.name != "glTexSubImage2D") << call.name;
}

// A free-standing light adds its colour to the ground it reaches, brightest
// under it, and nothing beyond its reach.
TEST_F(TerrainDrawingTest, LocalLightsColourTheGroundTheyReach)
{
    extra_tags = {fields_tag('loli', 'lamp', "lamp",
        "fade_in_time 0 on_time -1 fade_out_time 9 radius 4096 first_color 32767 0 0 second_color 32767 0 0")};
    load("ambient_base_color 0 0 0\nambient_top_color 0 0 0\nlight_color 0 0 0\nsecond_light_color 0 0 0\n");
    start_local_lights_once();
    initialize_local_lights_for_new_map();
    const i16 lamp = new_local_light(get_definition_index(&local_light_definitions, 'lamp'));
    ASSERT_GE(lamp, 0);
    local_light *light = static_cast<local_light *>(get_data_array_element(&local_light_data_array, lamp));
    light->x = light->y = 24 * 512;  // over the white subsection, a cell up
    light->z = 512;
    add_local_light_to_world(lamp);
    const overhead_camera camera = {16, 16, 20};
    draw(camera);
    // Under the light: entry 63 of a ramp topping at red 127.
    const rgb under = ground_at(camera, 24.0f, 24.0f);
    EXPECT_GE(under.red, 110);
    EXPECT_LE(under.red, 127);
    EXPECT_EQ(under.green, 0);
    EXPECT_EQ(under.blue, 0);
    // Nearer is brighter.
    EXPECT_GT(under.red, ground_at(camera, 26.0f, 24.0f).red);
    // Nine cells and more away: dark.
    EXPECT_EQ(ground_at(camera, 16.5f, 30.0f), (rgb{0, 0, 0}));
    dispose_local_lights();
}

// A plane keeps every cell with any part inside it and drops cells wholly
// beyond it; a node exactly its own radius outside still counts as across.
TEST_F(TerrainDrawingTest, SelectionFollowsThePlanes)
{
    load(GREY_AMBIENT);
    const overhead_camera camera = {16, 16, 20};
    const render_view open = overhead_view(camera);
    for (i32 boundary : {1835, 1834, 4100, 9000}) {
        SCOPED_TRACE(boundary);
        render_view view = open;
        // The right-hand plane replaced by x <= boundary (world units).
        view.planes[5] = {-2048, 0, 0, -2048 * i64(boundary)};
        select_visible_mesh_subsections(&view);
        for (i32 x = 0; x < 31; x++) {
            const bool inside = x * 512 <= boundary;
            const bool beyond = x * 512 > boundary + 1448;  // a leaf of 2 × 2 cells across
            if (inside) EXPECT_TRUE(subsection_cell_is_visible(x, 3)) << x;
            if (beyond) EXPECT_FALSE(subsection_cell_is_visible(x, 3)) << x;
        }
    }
    // The leaf of cells 4 and 5 has its centre at 2560 and a radius of 725:
    // exactly one radius out it is drawn, one unit further it is not.
    render_view view = open;
    view.planes[5] = {-2048, 0, 0, -2048 * i64(2560 - 725)};
    select_visible_mesh_subsections(&view);
    EXPECT_TRUE(subsection_cell_is_visible(4, 3));
    view.planes[5].d += 2048;  // the plane one unit further in
    select_visible_mesh_subsections(&view);
    EXPECT_FALSE(subsection_cell_is_visible(4, 3));
    EXPECT_TRUE(subsection_cell_is_visible(3, 3));
    // No view: nothing.
    select_visible_mesh_subsections(nullptr);
    EXPECT_FALSE(subsection_cell_is_visible(3, 3));
}

// With 36 subsections in view, far more than the 20 slots, every one is drawn.
TEST_F(TerrainDrawingTest, EverySubsectionInViewDrawsWhateverTheirNumber)
{
    load(GREY_AMBIENT, "", 3);  // 96 × 96 cells: 6 × 6 subsections
    ASSERT_EQ(get_subsection_grid_width() * get_subsection_grid_height(), 36);
    overhead_camera camera = {48, 48, 60};
    camera.t = 1.8f;
    draw(camera);
    for (i32 row = 0; row < 6; row++)
        for (i32 column = 0; column < 6; column++) {
            const f32 x = column * 16 + 6.5f, y = row * 16 + 6.5f;
            EXPECT_TRUE(subsection_cell_is_visible(i32(x), i32(y))) << column << "," << row;
            const rgb seen = ground_at(camera, x, y);
            EXPECT_NE(seen, CLEAR) << column << "," << row;
            EXPECT_EQ(seen.red, seen.blue) << column << "," << row;  // the grey of the stacks, lit grey
        }
}

// A model's shadow darkens the ground it lies on and is itself seen through
// that ground's texture, as the light it takes away is; the ground around it
// is its texture times its light as ever.
TEST_F(TerrainDrawingTest, ShadowsLieUnderTheGroundsTexture)
{
    std::string problem;
    kit_tag shadow = make_kit_tag('txst', "ground shadow", {}, 'shbl');
    const std::string source = "texture 4 4 1 fill 0\nstack\ntexture 8 8 2 fill 255\n";
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &shadow, &problem)) << problem;
    extra_tags = {shadow};
    // Grey ambient 64 under a sun overhead: the ground is lit far brighter
    // than the shadow's own colour, the ambient grey.
    load("ambient_base_color 16384 16384 16384\nambient_top_color 0 0 0\nlight_color 32768 32768 32768\n"
         "second_light_color 0 0 0\ndirection 0 0 -65536\n");
    initialize_mesh_decals();
    initialize_mesh_decals_for_new_map();
    initialize_shbl_decal();
    initialize_shbl_decal_for_new_map();

    const overhead_camera camera = {16, 16, 20};
    const auto frame = [&](bool with_shadows) {
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        opengl_set_depth(GL_TRUE, GL_LEQUAL);
        opengl_commit_state();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        set_camera_projection(camera);
        const render_view view = overhead_view(camera);
        reset_frame_local_lights();
        select_visible_mesh_subsections(&view);
        apply_world_local_lights();
        prepare_visible_mesh_subsections();
        // Models add their shadows before the ground is drawn.
        if (with_shadows) {
            ASSERT_NE(add_shbl_decal_strip({8 * 512, 8 * 512}, {8 * 512, 8 * 512}, 1024), NONE);
            ASSERT_NE(add_shbl_decal_strip({26 * 512, 26 * 512}, {26 * 512, 26 * 512}, 1024), NONE);
        }
        draw_mesh_lighting_pass(&view);
        draw_shbl_decals();
        draw_mesh_texture_pass(&view);
    };
    frame(false);
    const rgb red_lit = ground_at(camera, 8.5f, 8.5f), white_lit = ground_at(camera, 26.5f, 26.5f);
    const rgb red_away = ground_at(camera, 3.5f, 12.5f), green_away = ground_at(camera, 24.5f, 4.5f);
    frame(true);
    const rgb red_shadowed = ground_at(camera, 8.5f, 8.5f), white_shadowed = ground_at(camera, 26.5f, 26.5f);
    // The shadow's grey, multiplied by the red texture, keeps no green or blue.
    EXPECT_TRUE(near_color(red_shadowed, {64, 0, 0})) << testing::PrintToString(red_shadowed);
    EXPECT_TRUE(near_color(white_shadowed, {64, 64, 64})) << testing::PrintToString(white_shadowed);
    EXPECT_GT(red_lit.red, 150);
    EXPECT_GT(white_lit.green, 150);
    EXPECT_EQ(ground_at(camera, 3.5f, 12.5f), red_away);
    EXPECT_EQ(ground_at(camera, 24.5f, 4.5f), green_away);
    EXPECT_TRUE(near_color(green_away, {0, white_lit.green, 0})) << testing::PrintToString(green_away);

    dispose_shbl_decal();
    dispose_mesh_decals();
}

// Where the driver lets the lighting pass take the detail too, the ground
// looks as it does with the detail in a pass of its own, up to rounding: in
// light and in shadow, over hills and flat ground, with the demo's one-channel
// detail and with a detail that has colour of its own. Even ground drawn by
// that pass alone goes in larger triangles, and shows no crack where they
// meet the cells around them, from wherever the camera looks.
TEST_F(TerrainDrawingTest, DetailTakenWithTheLightLooksAsInAPassOfItsOwn)
{
    struct detail_case {
        const char *name;
        const char *source;
    };
    const detail_case cases[] = {
        {"one channel, as the demo's", "texture 32 32 1 fill 128 kind 3\n"},
        {"luminance and alpha", "texture 4 4 2 bytes \"detail.pgm\" kind 3\n"},
    };
    const overhead_camera cameras[] = {{16, 16, 20}, {15.3f, 16.7f, 13.1f}, {17.13f, 15.21f, 9.37f, 1.3f}};
    for (const detail_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const auto folder = std::filesystem::temp_directory_path() / ("kest-detail-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        {
            std::ofstream detail(folder / "detail.pgm");
            detail << "P2 32 1 255\n";
            for (i32 i = 0; i < 32; i++) detail << (i % 2 ? 40 + i * 6 : 255 - i * 5) << " ";
        }
        kit_tag detail = make_kit_tag('txst', "detail", {}, 'xdet', 1);
        ASSERT_TRUE(kit_build_txst(std::vector<u8>(c.source, c.source + std::strlen(c.source)), folder.string(), &detail,
            &problem)) << problem;
        std::filesystem::remove_all(folder);
        kit_tag shadow = make_kit_tag('txst', "ground shadow", {}, 'shbl');
        const std::string shadow_source = "texture 4 4 1 fill 0\nstack\ntexture 8 8 2 fill 255\n";
        ASSERT_TRUE(kit_build_txst(std::vector<u8>(shadow_source.begin(), shadow_source.end()), ".", &shadow, &problem))
            << problem;
        extra_tags = {detail, shadow};
        subsection_colors[0] = {220, 150, 90};
        subsection_colors[1] = {90, 200, 120};
        subsection_colors[2] = {140, 110, 230};
        subsection_colors[3] = {250, 240, 200};
        banded = true;
        load("ambient_base_color 16384 16384 16384\nambient_top_color 8192 8192 8192\nlight_color 40000 36000 30000\n"
             "second_light_color 0 0 0\ndirection -40000 20000 -50000\n",
            "header detail_texture_stack_tag 'xdet'\nhill 10 9 5 1200\nhill 25 22 4 -700\n");
        initialize_mesh_decals();
        initialize_mesh_decals_for_new_map();
        initialize_shbl_decal();
        initialize_shbl_decal_for_new_map();

        // The picture, and the draws and indices the passes sent.
        const auto frame = [&](const overhead_camera &camera, bool folded, std::vector<u8> *pixels, i64 *draws,
                               i64 *indices) {
            allow_terrain_detail_in_lighting_pass(folded);
            glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
            opengl_set_depth(GL_TRUE, GL_LEQUAL);
            opengl_commit_state();
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            set_camera_projection(camera);
            const render_view view = overhead_view(camera);
            reset_frame_local_lights();
            select_visible_mesh_subsections(&view);
            apply_world_local_lights();
            prepare_visible_mesh_subsections();
            ASSERT_NE(add_shbl_decal_strip({9 * 512, 9 * 512}, {12 * 512, 10 * 512}, 1024), NONE);
            ASSERT_NE(add_shbl_decal_strip({24 * 512, 6 * 512}, {24 * 512, 6 * 512}, 1024), NONE);
            start_recording_gl_calls();
            draw_mesh_lighting_pass(&view);
            draw_shbl_decals();
            draw_mesh_texture_pass(&view);
            draw_media_surfaces(&view);
            stop_recording_gl_calls();
            *draws = *indices = 0;
            for (const gl_call &call : recorded_gl_calls()) {
                if (call.name == "glDrawRangeElements" && call.arguments.size() > 3) *indices += call.arguments[3];
                else if (call.name == "glDrawElements" && call.arguments.size() > 1) *indices += call.arguments[1];
                else continue;
                ++*draws;
            }
            pixels->assign(640 * 480 * 4, 0);
            glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, pixels->data());
        };
        const opengl_render_state before = *opengl_get_wanted_state();
        for (const overhead_camera &camera : cameras) {
            SCOPED_TRACE(testing::Message() << "camera " << camera.x << ", " << camera.y << ", " << camera.z);
            std::vector<u8> apart, together;
            i64 draws_apart = 0, draws_together = 0, indices_apart = 0, indices_together = 0;
            frame(camera, false, &apart, &draws_apart, &indices_apart);
            frame(camera, true, &together, &draws_together, &indices_together);
            allow_terrain_detail_in_lighting_pass(true);

            // The driver of the tests has the units: the detail did go in with
            // the light, and even ground in fewer triangles.
            ASSERT_TRUE(opengl_has_env_crossbar() && opengl_texture_unit_usable(3));
            EXPECT_LT(draws_together, draws_apart);
            EXPECT_LT(indices_together * 2, indices_apart);
            i32 worst = 0, worst_at = 0, lit = 0;
            for (i32 i = 0; i < 640 * 480 * 4; i++) {
                if (i % 4 == 3) continue;
                const i32 difference = std::abs(i32(apart[i]) - i32(together[i]));
                if (difference > worst) worst = difference, worst_at = i / 4;
                if (i % 4 == 0 && apart[i] + apart[i + 1] + apart[i + 2] > 30) lit++;
            }
            EXPECT_LE(worst, 2) << "at pixel " << worst_at % 640 << ", " << worst_at / 640;
            // Not a picture of black: the ground shows nearly everywhere.
            EXPECT_GT(lit, 640 * 480 * 9 / 10);
        }
        // The units are handed back as they were found.
        const opengl_render_state &after = *opengl_get_wanted_state();
        for (i32 unit = 0; unit < OPENGL_TEXTURE_UNITS; unit++) {
            EXPECT_EQ(after.units[unit].texture, nullptr) << unit;
            if (unit >= 2) EXPECT_EQ(after.units[unit].env_mode, before.units[unit].env_mode) << unit;
        }

        dispose_shbl_decal();
        dispose_mesh_decals();
        TearDown();
        pictures.clear();
        gl_test_context::SetUp();
    }
}

// The detail texture is a grey grain laid once over every cell: close up it
// shows in each cell of a subsection (it repeats, and as a grey it darkens by
// its own values, not by the ground's colour), and far off its mipmaps average
// it into an even shade instead of a shimmer. White ground under a grey light
// of 128 shows 128 × (1 - detail): a checker of 0 and 255 gives 128 and 0.
TEST_F(TerrainDrawingTest, TheDetailGrainShowsInEveryCellCloseUpAndEvensOutFarOff)
{
    const auto folder = std::filesystem::temp_directory_path() / ("kest-grain-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream checker(folder / "checker.pgm");
        checker << "P2 8 8 255\n";
        for (i32 i = 0; i < 64; i++) checker << (((i % 8) ^ (i / 8)) & 1 ? 255 : 0) << " ";
    }
    kit_tag detail = make_kit_tag('txst', "detail", {}, 'xdet', 1);
    const std::string source = "texture 8 8 1 bytes \"checker.pgm\" kind 3\n";
    std::string problem;
    ASSERT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), folder.string(), &detail, &problem))
        << problem;
    std::filesystem::remove_all(folder);
    extra_tags = {detail};
    for (rgb &colour : subsection_colors) colour = {255, 255, 255};
    load(GREY_AMBIENT, "header detail_texture_stack_tag 'xdet'\n");

    // The spread of the pixels' brightness over a grid of ground points
    // (x0..x1, y0..y1 in cells, away from the liquid cell), and their mean.
    const auto spread = [](const overhead_camera &camera, f32 x0, f32 x1, f32 y0, f32 y1, f32 *mean) {
        draw(camera);
        std::vector<u8> pixels(640 * 480 * 4);
        glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        double sum = 0, squares = 0;
        i32 count = 0;
        for (f32 y = y0; y < y1; y += (y1 - y0) / 37.0f)
            for (f32 x = x0; x < x1; x += (x1 - x0) / 41.0f) {
                const auto [px, py] = screen_of(camera, x, y);
                if (px < 0 || py < 0 || px >= 640 || py >= 480) continue;
                const double v = pixels[std::size_t((py * 640 + px) * 4 + 1)];
                sum += v, squares += v * v, count++;
            }
        *mean = count ? f32(sum / count) : 0.0f;
        return count ? std::sqrt(std::max(0.0, squares / count - (sum / count) * (sum / count))) : 0.0;
    };
    f32 mean = 0;
    // Close: a cell is about a hundred pixels across, a texel of the grain
    // thirteen, filtered smoothly between its light and dark texels (a spread
    // of about 19). The cells sampled are none the first of its subsection:
    // a grain that did not repeat would leave them one even shade (spread 0).
    const double near = spread({11.5f, 12.5f, 3.0f}, 9.2f, 14.8f, 10.3f, 14.7f, &mean);
    EXPECT_GT(near, 12.0) << "the grain does not show close up (mean " << mean << ")";
    EXPECT_GT(mean, 30.0f);
    EXPECT_LT(mean, 100.0f);
    // Far: a texel of the grain is under a pixel; the mipmaps give its mean,
    // 128 × (1 - 0.5).
    const double far = spread({16.0f, 16.0f, 60.0f}, 2.0f, 14.0f, 2.0f, 14.0f, &mean);
    EXPECT_LT(far, 6.0) << "the grain shimmers far off (mean " << mean << ")";
    EXPECT_NEAR(mean, 64.0f, 8.0f);
}

}  // namespace
