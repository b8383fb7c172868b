#include <gtest/gtest.h>

#include "foundation/random.h"
#include "interface/game_preferences.h"
#include "kit/data_kinds.h"
#include "render/frame.h"
#include "render/jpeg.h"
#include "render/sprite_drawing.h"
#include "world/sprites.h"
#include "support/demo_valley.h"
#include "world/mesh_subsections.h"
#include "render/mesh_drawing.h"
#include "support/overhead_camera.h"
#include "support/tag_folder.h"
#include "support/world_fixture.h"
#include "render/ground_sprites.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// 32 × 32 cells: the west half bare, the east half dense in the north rows and
// half as dense in the south. Flat 8 × 8 blocks survive the JPEG coding exactly.
std::string density_picture(i32 size = 32)
{
    std::string text = "P2\n" + std::to_string(size) + " " + std::to_string(size) + "\n255\n";
    for (i32 y = 0; y < size; y++) {
        for (i32 x = 0; x < size; x++) text += std::to_string(x < size / 2 ? 0 : y < size / 2 ? 255 : 128) + " ";
        text += "\n";
    }
    return text;
}

constexpr i32 SLOT_OFFSET_FIELD = 4;  // the density offset within a slot

class GroundSpritesTest : public ::testing::Test {
protected:
    std::unique_ptr<test_world> world;
    std::filesystem::path pictures;

    void SetUp() override
    {
        pictures = std::filesystem::temp_directory_path() / ("kest-grsp-" + std::to_string(::getpid()));
        std::filesystem::create_directories(pictures);
        std::ofstream(pictures / "tufts.pgm") << density_picture();
        std::ofstream(pictures / "small.pgm") << density_picture(16);
    }
    void TearDown() override
    {
        world.reset();
        dispose_ground_sprites();
        dispose_sprites();
        std::filesystem::remove_all(pictures);
    }
    std::vector<u8> build(const std::string &source)
    {
        std::vector<u8> bytes;
        std::string problem;
        EXPECT_TRUE(kit_build_ground_sprites_text(source, pictures.string(), &bytes, &problem)) << problem;
        return bytes;
    }
    // Loads the 1 × 1-block map (32 × 32 cells) with the bytes as its ground sprites.
    void load(const std::vector<u8> &bytes)
    {
        test_map map;
        map.packed_tags.push_back(make_kit_tag('grsp', "test sprites", bytes, 'tmap', 1));
        map.packed_tags.push_back(make_kit_tag('spri', "tuft", plain_sprite_data(), 'tuft', 1));
        world.reset();
        initialize_sprites_for_new_map();
        world = std::make_unique<test_world>(map);
        ASSERT_TRUE(world->loaded) << world->problem;
    }
    static void set_u32(std::vector<u8> *bytes, std::size_t at, u32 value)
    {
        for (i32 i = 0; i < 4; i++) (*bytes)[at + i] = u8(value >> (24 - 8 * i));
    }
};

// The kit stores the picture mirrored; the game's lookup mirrors it back, so a
// cell reads the density drawn at its place.
TEST_F(GroundSpritesTest, DensityLookupIsMirroredAgainstTheCells)
{
    const std::vector<u8> bytes = build("slot 'tuft' tries 2 density \"tufts.pgm\"\n");
    load(bytes);
    const ground_sprite_slot *slot = get_ground_sprite_slot(0);
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(slot->sprite_type, 0xFFFF);
    EXPECT_EQ(slot->tries_per_cell, 2);
    const struct {
        i32 x, y, density;
    } cases[] = {{0, 0, 0}, {15, 31, 0}, {16, 0, 255}, {31, 15, 255}, {20, 16, 128}, {31, 31, 128}, {32, 0, -1},
        {-1, 0, -1}, {0, 32, -1}};
    for (const auto &c : cases) EXPECT_EQ(get_ground_sprite_density(0, c.x, c.y), c.density) << c.x << "," << c.y;
    for (i32 s = 1; s < GROUND_SPRITE_SLOT_COUNT; s++) EXPECT_EQ(get_ground_sprite_density(s, 20, 0), -1);

    // The stored picture itself runs east to west: its first column is the map's last.
    std::vector<u8> stored(32 * 32);
    const u32 offset = u32(bytes[4]) << 24 | u32(bytes[5]) << 16 | u32(bytes[6]) << 8 | bytes[7];
    ASSERT_TRUE(decompress_jpeg(stored.data(), bytes.data() + offset, i32(bytes.size() - offset), 32, 32, 1, false));
    EXPECT_EQ(stored[0], 255);
    EXPECT_EQ(stored[31], 0);
}

// A slot whose picture cannot be used is skipped with a log line; the others load.
TEST_F(GroundSpritesTest, BadSlotsAreSkipped)
{
    const std::string two = "slot 'tuft' tries 1 density \"tufts.pgm\"\nslot 'tuft' tries 3 density \"tufts.pgm\"\n";
    struct bad_case {
        const char *name;
        std::string source;
        void (*change)(std::vector<u8> *);
        const char *logged;
    };
    const bad_case cases[] = {
        {"picture of another size", "slot 'tuft' tries 1 density \"small.pgm\"\nslot 'tuft' tries 3 density \"tufts.pgm\"\n",
            nullptr, "a 16 x 16 picture for a 32 x 32 map"},
        {"offset past the data", two, [](std::vector<u8> *b) { set_u32(b, SLOT_OFFSET_FIELD, u32(b->size())); },
            "past the data"},
        {"offset wrapping past 4 GB", two, [](std::vector<u8> *b) { set_u32(b, SLOT_OFFSET_FIELD, 0xFFFFFFF0u); },
            "past the data"},
        {"unknown sprite type", "slot 'none' tries 1 density \"tufts.pgm\"\nslot 'tuft' tries 3 density \"tufts.pgm\"\n",
            nullptr, nullptr},
        {"not a picture", two,
            [](std::vector<u8> *b) {
                const std::size_t at = 400;
                (*b)[at] = 0;
                (*b)[at + 1] = 0;
            },
            nullptr},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bytes = build(c.source);
        if (c.change) c.change(&bytes);
        load(bytes);
        EXPECT_EQ(get_ground_sprite_density(0, 20, 0), -1);
        EXPECT_EQ(get_ground_sprite_slot(0)->sprite_type, 0xFFFF);
        EXPECT_EQ(get_ground_sprite_density(1, 20, 0), 255);
        EXPECT_EQ(get_ground_sprite_slot(1)->tries_per_cell, 3);
        if (c.logged) EXPECT_NE(world->log().find(c.logged), std::string::npos) << world->log();
    }
}

TEST_F(GroundSpritesTest, NothingLoadsWithoutTheOptionOrAWholeHeader)
{
    const std::vector<u8> bytes = build("slot 'tuft' tries -4 density \"tufts.pgm\"\n");
    load(bytes);
    EXPECT_EQ(get_ground_sprite_slot(0)->tries_per_cell, 0);  // fewer than none tries none
    EXPECT_EQ(get_ground_sprite_density(0, 20, 0), 255);

    load(std::vector<u8>(bytes.begin(), bytes.begin() + 399));
    EXPECT_EQ(get_ground_sprite_density(0, 20, 0), -1);

    display_options *options = const_cast<display_options *>(get_display_options());
    const u16 saved = options->options;
    options->options = u16(saved & ~GROUND_SPRITES_DISPLAY_OPTION);
    load(bytes);
    options->options = saved;
    EXPECT_EQ(get_ground_sprite_density(0, 20, 0), -1);
}

// Populating draws from a generator seeded by the subsection and gives the
// caller's sequence back untouched, whatever the densities.
TEST_F(GroundSpritesTest, PopulatingLeavesTheLocalGeneratorWhereItWas)
{
    load(build("slot 'tuft' tries 4 density \"tufts.pgm\"\n"));
    for (i32 s = 0; s < 4; s++) {
        set_local_random_seed(0xBEEF + u32(s));
        const u32 before = get_local_random_seed();
        populate_ground_sprites(s % 2, s / 2);
        EXPECT_EQ(get_local_random_seed(), before);
        clear_ground_sprites(s % 2, s / 2);
    }
}

// A subsection built again gets the same sprites at the same places; bare
// cells get none, full ones a sprite for each try; clearing takes only its own.
TEST_F(GroundSpritesTest, ASubsectionPopulatedTwiceGetsTheSameSprites)
{
    load(build("slot 'tuft' tries 4 density \"tufts.pgm\"\n"));
    auto placed = [] {
        std::vector<std::tuple<i32, i32, i32>> points;
        for (i32 i = 0; i < MAXIMUM_SPRITES; i++)
            if (const sprite *placed_sprite = get_sprite(i16(u16(i))))
                points.emplace_back(placed_sprite->x, placed_sprite->y, placed_sprite->z);
        std::sort(points.begin(), points.end());  // the pool hands records back in any order
        return points;
    };
    populate_ground_sprites(0, 0);  // the bare west half
    EXPECT_EQ(count_sprites_with_flags(0), 0);
    populate_ground_sprites(1, 0);  // density 255: every try
    EXPECT_EQ(count_sprites_with_flags(GROUND_SPRITE_FLAGS | SPRITE_PLACED), 16 * 16 * 4);
    const auto first = placed();
    for (const auto &[x, y, z] : first) {
        EXPECT_GE(x, 16 * 512);
        EXPECT_LT(x, 32 * 512);
        EXPECT_LT(y, 16 * 512);
    }
    const i16 other = new_sprite(get_sprite_index('tuft'), NONE);
    place_sprite(other, world_point3d{20 * 512, 512, 0}, 0);
    clear_ground_sprites(1, 0);
    EXPECT_EQ(count_sprites_with_flags(0), 1);
    delete_sprite(other);
    populate_ground_sprites(1, 0);
    EXPECT_EQ(placed(), first);

    // Half as dense in the south: some tries fail, never more than all.
    populate_ground_sprites(1, 1);
    const i32 south = count_sprites_with_flags(GROUND_SPRITE_FLAGS) - 16 * 16 * 4;
    EXPECT_GT(south, 16 * 16);
    EXPECT_LT(south, 16 * 16 * 4);
}

// The demo valley's grass: its tufts load with the map and stand in the
// grassy subsections, drawn (not animated) where they stand; none in the lake.
TEST(DemoValleyTufts, TuftsGrowOnTheGrassAndNotInTheLake)
{
    temporary_tag_folder folder("kest-valley-tufts");
    std::string problem;
    ASSERT_TRUE(load_demo_valley_for_units(&folder, false, &problem)) << problem;
    const ground_sprite_slot *slot = get_ground_sprite_slot(0);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->sprite_type, 0xFFFF);
    const i32 before = get_sprite_count();
    populate_ground_sprites(0, 3);  // the western slope, cells 0-15 x 48-63
    const i32 grown = get_sprite_count() - before;
    EXPECT_GT(grown, 50);
    EXPECT_EQ(get_sprite_draw_list_count(), 0);
    render_view view = {};
    view.camera = {8 * 512, 40 * 512, 3000};
    view.forward = {0, 16384, 0};
    prepare_sprite_frame(&view);
    collect_ground_sprites(0, 48, 16, 64);
    EXPECT_EQ(get_sprite_batch_count(), grown);
    clear_ground_sprites(0, 3);
    EXPECT_EQ(get_sprite_count(), before);
    // The lake fills cells 22-34 x 8-20: its middle subsection's lake cells stay bare.
    populate_ground_sprites(1, 0);
    for (i32 i = 0; i < MAXIMUM_SPRITES; i++) {
        const sprite *s = get_sprite(i16(u16(i)));
        if (s && (s->flags & SPRITE_GROUND)) {
            const i32 cx = s->x >> 9, cy = s->y >> 9;
            EXPECT_FALSE(cx >= 23 && cx <= 31 && cy >= 9 && cy <= 15) << cx << ", " << cy;
        }
    }
    clear_ground_sprites(1, 0);

    // The first frame's subsections bring their tufts with them, once.
    const i32 bare = get_sprite_count();
    const render_view over_the_valley = overhead_view(overhead_camera{32.0f, 32.0f, 40.0f});
    select_visible_mesh_subsections(&over_the_valley);
    const i32 first_frame = get_sprite_count();
    EXPECT_GT(first_frame, bare + 200);
    select_visible_mesh_subsections(&over_the_valley);
    EXPECT_EQ(get_sprite_count(), first_frame) << "a built subsection is not populated again";
}

}  // namespace
