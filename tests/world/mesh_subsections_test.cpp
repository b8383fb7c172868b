#include <gtest/gtest.h>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "kit/data_kinds.h"
#include "render/jpeg.h"
#include "render/texture_stacks.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/mesh.h"
#include "world/mesh_stains.h"
#include "world/mesh_subsections.h"
#include "world/objects.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace {

class MeshSubsectionsTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    i16 ball = -1;

    void SetUp() override
    {
        test_map map;
        map.width_blocks = 2;  // 64 × 32 cells: 4 × 2 subsections
        world = std::make_unique<test_world>(map, std::vector<test_object_definition>{
                                                      {"ball", "gravity 0 elasticity 128 base_vitality 100\n"}});
        ASSERT_TRUE(world->loaded) << world->problem;
        ball = world->object_definition_index("ball");
    }
    void TearDown() override { world.reset(); }

    i16 place(i32 x, i32 y, i16 radius)
    {
        const object_creation creation = test_object_creation(ball, x, y, 0);
        const i16 index = new_object(&creation);
        EXPECT_GE(index, 0);
        get_object(index)->radius = radius;
        add_object_to_subsections(index);
        return index;
    }
    static std::vector<i16> listed(i32 column, i32 row)
    {
        const i16 *objects = nullptr;
        const i32 count = get_subsection_objects(column, row, &objects);
        return objects ? std::vector<i16>(objects, objects + count) : std::vector<i16>{};
    }
};

TEST_F(MeshSubsectionsTest, GridFollowsTheMapSize)
{
    EXPECT_EQ(get_subsection_grid_width(), 4);
    EXPECT_EQ(get_subsection_grid_height(), 2);
    EXPECT_TRUE(listed(4, 0).empty());
    EXPECT_TRUE(listed(-1, 0).empty());
}

// An object is listed wherever its radius reaches, once per subsection, and
// removed from every list even after it moved.
TEST_F(MeshSubsectionsTest, ObjectsAreListedWhereTheirRadiusReaches)
{
    const i16 middle = place(8192, 8192, 100);      // on the corner of four subsections
    const i16 inside = place(4096, 12288, 100);     // well inside (0, 1)
    EXPECT_EQ(listed(0, 0), (std::vector<i16>{middle}));
    EXPECT_EQ(listed(1, 0), (std::vector<i16>{middle}));
    EXPECT_EQ(listed(0, 1), (std::vector<i16>{middle, inside}));
    EXPECT_EQ(listed(1, 1), (std::vector<i16>{middle}));
    EXPECT_TRUE(listed(2, 0).empty());

    add_object_to_subsections(middle);  // again: not listed twice
    EXPECT_EQ(listed(0, 1).size(), 2u);

    get_object(middle)->position = {30000, 1000, 0};
    remove_object_from_subsections(middle);
    for (i32 row = 0; row < 2; row++)
        for (i32 column = 0; column < 4; column++)
            for (i16 index : listed(column, row)) EXPECT_NE(index, middle) << column << "," << row;
    EXPECT_EQ(listed(0, 1), (std::vector<i16>{inside}));

    // A deleted object's index may come back for another: no list keeps it.
    delete_object(inside);
    EXPECT_TRUE(listed(0, 1).empty());
}

TEST_F(MeshSubsectionsTest, AFullListLeavesFurtherObjectsOut)
{
    std::vector<i16> placed;
    for (i32 i = 0; i < MAXIMUM_SUBSECTION_OBJECTS + 1; i++) placed.push_back(place(1000 + i * 100, 1000, 10));
    const std::vector<i16> list = listed(0, 0);
    EXPECT_EQ(list, std::vector<i16>(placed.begin(), placed.begin() + MAXIMUM_SUBSECTION_OBJECTS));
    remove_object_from_subsections(placed[0]);
    add_object_to_subsections(placed.back());
    EXPECT_EQ(listed(0, 0).back(), placed.back());
}

std::vector<i16> tested_objects;
bool hits_object_two(const world_point3d *, world_point3d *end, i32, world_vector3d *normal, i16 object)
{
    tested_objects.push_back(object);
    if (object != 2) return false;
    end->x -= 10;
    *normal = {0, 0, 16384};
    return true;
}

// Objects near either end of the segment, other than the mover, are tested
// once each; a hit anywhere is the answer.
TEST_F(MeshSubsectionsTest, SegmentQueryTestsObjectsNearEitherEnd)
{
    const i16 near_start = place(8000, 1000, 100);    // listed in (0, 0) and (1, 0)
    const i16 mover = place(8100, 1100, 50);
    const i16 near_end = place(12000, 1000, 100);
    const i16 far = place(10000, 6000, 100);          // in the box but far from both ends
    const i16 away = place(30000, 1000, 100);         // outside the box
    ASSERT_EQ(near_end, 2);
    (void)far;
    (void)away;

    struct query_case {
        world_point3d from, to;
        i32 radius;
        std::vector<i16> tested;
        bool hit;
    };
    const query_case cases[] = {
        {{8100, 1100, 0}, {11900, 1000, 0}, 50, {near_start, near_end}, true},
        {{8100, 1100, 0}, {9000, 1000, 0}, 50, {near_start}, false},
        {{8100, 1100, 0}, {9000, 1000, 0}, 3000, {near_start, near_end}, true},
    };
    for (const query_case &c : cases) {
        tested_objects.clear();
        world_point3d end = c.to;
        world_vector3d normal{0, 0, 0};
        EXPECT_EQ(query_subsection_objects_near_segment(c.from, &end, c.radius, &normal, mover, hits_object_two), c.hit);
        EXPECT_EQ(tested_objects, c.tested);
        if (c.hit) {
            EXPECT_EQ(end.x, c.to.x - 10);
            EXPECT_EQ(normal.k, 16384);
        } else {
            EXPECT_EQ(end.x, c.to.x);
        }
    }
}

TEST_F(MeshSubsectionsTest, NoCellIsVisibleBeforeTheRendererDraws)
{
    for (const auto &[x, y] : std::vector<std::pair<i32, i32>>{{0, 0}, {17, 5}, {63, 31}, {-1, 0}, {64, 0}})
        EXPECT_FALSE(subsection_cell_is_visible(x, y)) << x << "," << y;
}

// ---------------------------------------------------------------- textures

u16 rgb_565(u32 red, u32 green, u32 blue) { return u16((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3)); }

// The base map of subsection s: a gradient across and down, its blue telling the subsection.
u8 base_channel(i32 s, i32 x, i32 y, i32 channel) { return u8(channel == 0 ? x * 2 : channel == 1 ? y * 2 : 40 * s); }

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
        kit_tag stack = make_kit_tag('txst', "terrain", {}, 'xful', 1);
        kit_tag other = make_kit_tag('txst', "terrain pre", {}, 'xpre', 1);
        kit_tag marks = make_kit_tag('txst', "marks", {}, 'mrks', 1);
        const std::string mark_source = "texture 2 1 4 bytes \"mark.pgm\"\nstack\ntexture 65 1 4 bytes \"wide.pgm\"\n";
        ASSERT_TRUE(kit_build_txst(std::vector<u8>(terrain.begin(), terrain.end()), pictures.string(), &stack, &problem))
            << problem;
        ASSERT_TRUE(kit_build_txst(std::vector<u8>(terrain.begin(), terrain.end()), pictures.string(), &other, &problem))
            << problem;
        ASSERT_TRUE(kit_build_txst(std::vector<u8>(mark_source.begin(), mark_source.end()), pictures.string(), &marks,
            &problem)) << problem;
        test_map map;
        map.width_blocks = width_blocks;
        map.mesh_lines = "header full_texture_stack_tag 'xful' pre_collapsed_texture_stack_tag 'xpre'\n"
                         "rect 20 20 20 20 media 1 surface 300\n";
        map.packed_tags = {stack, other, marks};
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
        add_terrain_mark(mark_stack(), 0, c.rotation, world_point3d{c.x * 64, c.y * 64, 0});
        ASSERT_EQ(get_terrain_mark_count(), before + 1);
        const u16 *texture = get_subsection_texture(0, 0, nullptr);
        for (const auto &[x, y] : c.red_at) EXPECT_EQ(texture[y * 128 + x], red) << int(c.rotation);
        for (const auto &[x, y] : c.green_at) EXPECT_EQ(texture[y * 128 + x], green) << int(c.rotation);
        // Clear the texture for the next case: a fresh map.
        TearDown();
        load("texture 128 128 3 fill 0\nstack\ntexture 128 128 3 fill 0\nstack\ntexture 128 128 3 fill 0\nstack\n"
             "texture 128 128 3 fill 0\n");
    }
    // Across the edge between (0, 0) and (1, 0): listed in both, each showing its half.
    get_subsection_texture(0, 0, nullptr);
    get_subsection_texture(1, 0, nullptr);
    add_terrain_mark(mark_stack(), 0, 0, world_point3d{128 * 64, 10 * 64, 0});
    EXPECT_EQ(get_terrain_mark_count(), 2);
    u8 rectangle[4];
    EXPECT_EQ(get_subsection_texture(0, 0, rectangle)[10 * 128 + 127], red);
    EXPECT_EQ(rectangle[0] % 2, 0);  // rectangles go by even texels
    EXPECT_EQ(rectangle[1] % 2, 0);
    EXPECT_EQ(get_subsection_texture(1, 0, nullptr)[10 * 128 + 0], green);
    EXPECT_EQ(get_subsection_texture(1, 0, nullptr)[10 * 128 + 1], black);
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
    const u16 base = get_subsection_texture(0, 0, nullptr)[84 * 128 + 84];
    const u16 far_base = get_subsection_texture(3, 3, nullptr)[(55 * 8 - 384) * 128 + 55 * 8 - 384];
    add_terrain_mark(stack, 0, 0, world_point3d{84 * 64, 84 * 64, 0});
    add_terrain_mark(stack, 0, 0, world_point3d{55 * 512, 55 * 512, 0});
    const u16 half = get_subsection_texture(0, 0, nullptr)[84 * 128 + 84];
    const u16 full = get_subsection_texture(3, 3, nullptr)[(55 * 8 - 384) * 128 + 55 * 8 - 384];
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
