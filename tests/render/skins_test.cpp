// Skins: one texture per stack, colours and logo; the recolouring and the
// logo as a player sees them, read back from the texture; the loading bar.
#include "render/skins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dialogs/bitmaps.h"
#include "interface/game_preferences.h"
#include "kit/data_kinds.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "world/skelmodel_instances.h"
#include "world/texture_stacks.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"

namespace {

// A plain PGM of 4 x 4 samples, rows top first.
std::string pgm(const std::vector<i32> &samples)
{
    std::string text = "P2\n4 4\n255\n";
    for (i32 s : samples) text += std::to_string(s) + " ";
    return text + "\n";
}

const std::string column_2 = pgm({0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0});
const std::string row_3 = pgm({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 200, 200, 200});

class skin_folder {
public:
    skin_folder() : folder("kest-skins")
    {
        std::ofstream(folder.root / "column2.pgm") << column_2;
        std::ofstream(folder.root / "row3.pgm") << row_3;
    }
    kit_tag stack(tag subgroup, const std::string &source)
    {
        kit_tag result = make_kit_tag('txst', std::string("skin ") + char(subgroup >> 24) + char(subgroup >> 16) +
                                                  char(subgroup >> 8) + char(subgroup), {}, subgroup, 1);
        std::string problem;
        EXPECT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), folder.root.string(), &result,
                                   &problem)) << problem;
        return result;
    }
    void mount(const std::vector<kit_tag> &tags)
    {
        std::string error;
        ASSERT_TRUE(folder.write_monolithic("tags/small.tag", 3, tags, &error)) << error;
        ASSERT_TRUE(folder.mount());
        initialize_texture_stacks();
        initialize_texture_stacks_for_new_map();
        initialize_skins();
        initialize_skins_for_new_map();
    }
    ~skin_folder()
    {
        dispose_skins();
        dispose_texture_stacks();
    }
    temporary_tag_folder folder;
};

// A green 4 x 4 base with mask 0 on column 2, mask 1 on row 3 and a logo
// place over the left half (origin 0, edges half the width and the height).
const std::string soldier_like =
    "texture 4 4 colour 0 255 0 kind 0 logo 0 0 8192 0 0 16384\n"
    "texture 4 4 1 bytes \"column2.pgm\" kind 3 number 0\n"
    "texture 4 4 1 bytes \"row3.pgm\" kind 3 number 1\n";

rgb_color colour(u16 red, u16 green, u16 blue) { return {red, green, blue, 0}; }

TEST(Skins, EqualKeysShareOneSlotAndTexture)
{
    skin_folder folder;
    folder.mount({folder.stack('sold', soldier_like + "stack\n" + soldier_like),
                  folder.stack('plai', "texture 4 4 colour 9 9 9\n")});
    const i16 soldier = get_texture_stack('sold', false), plain = get_texture_stack('plai', false);
    const rgb_color blue = colour(0, 0, 65535), red = colour(65535, 0, 0);
    // Differing only below the top five bits: the same RGB555 key.
    const rgb_color nearly_blue = colour(100, 1000, 65000);

    const i16 a = get_skin_slot(soldier, 0, &blue, &red, 7);
    ASSERT_NE(a, NONE);
    EXPECT_EQ(get_skin_slot(soldier, 0, &nearly_blue, &red, 7), a);
    EXPECT_EQ(get_skin_texture(a), get_skin_texture(get_skin_slot(soldier, 0, &blue, &red, 7)));
    EXPECT_NE(get_skin_texture(a), nullptr);
    EXPECT_NE(get_skin_slot(soldier, 0, &red, &red, 7), a);
    EXPECT_NE(get_skin_slot(soldier, 0, &blue, &red, 8), a);
    EXPECT_NE(get_skin_slot(soldier, 1, &blue, &red, 7), a);
    i16 key_1, key_2;
    i32 logo;
    ASSERT_TRUE(get_skin_keys(a, &key_1, &key_2, &logo));
    EXPECT_EQ(key_1, 0x1F);
    EXPECT_EQ(key_2, 0x7C00);
    EXPECT_EQ(logo, 7);

    // Without masks or a logo place, colours and logo do not tell skins apart.
    const i16 p = get_skin_slot(plain, 0, &blue, &red, 7);
    ASSERT_TRUE(get_skin_keys(p, &key_1, &key_2, &logo));
    EXPECT_EQ(key_1, NONE);
    EXPECT_EQ(key_2, NONE);
    EXPECT_EQ(logo, NONE);
    EXPECT_EQ(get_skin_slot(plain, 0, &red, nullptr, 3), p);

    // A model's colour record; none means no colours and no logo.
    skelmodel_colors colors = {0, 7, {0, 0, 65535, 0}, {65535, 0, 0, 0}};
    EXPECT_EQ(get_skin(soldier, 0, &colors), a);
    const i16 bare = get_skin(soldier, 0, nullptr);
    ASSERT_TRUE(get_skin_keys(bare, &key_1, &key_2, &logo));
    EXPECT_EQ(key_1, NONE);
    EXPECT_EQ(logo, NONE);
    // Not a stack, or no such stack number.
    EXPECT_EQ(get_skin_slot(NONE, 0, &blue, &red, 7), NONE);
    EXPECT_EQ(get_skin_slot(soldier, 2, &blue, &red, 7), NONE);
}

// An entry holds 17 slots; the cache 2048 entries. Past either, the model
// gets no skin (and draws untextured) instead of the probe running for ever.
TEST(Skins, FullEntriesAndAFullCacheGiveNoSkin)
{
    skin_folder folder;
    std::string many;
    for (i32 i = 0; i < SKIN_CACHE_ENTRIES + 1; i++) many += "stack\ntexture 1 1 3 fill 1\n";
    folder.mount({folder.stack('sold', soldier_like), folder.stack('many', many)});
    const i16 soldier = get_texture_stack('sold', false), stacks = get_texture_stack('many', false);
    for (i32 k = 0; k < SKIN_SLOTS_PER_ENTRY; k++) {
        const rgb_color c = colour(u16(k << 11), 0, 0);
        EXPECT_NE(get_skin_slot(soldier, 0, &c, nullptr, NONE), NONE) << k;
    }
    const rgb_color eighteenth = colour(65535, 65535, 65535);
    EXPECT_EQ(get_skin_slot(soldier, 0, &eighteenth, nullptr, NONE), NONE);
    const rgb_color first = colour(0, 0, 0);
    EXPECT_NE(get_skin_slot(soldier, 0, &first, nullptr, NONE), NONE) << "existing slots are still found";

    i32 made = 1;  // the soldier's entry
    for (i16 n = 0; n < SKIN_CACHE_ENTRIES + 1; n++)
        if (get_skin_slot(stacks, n, nullptr, nullptr, NONE) != NONE) made++;
    EXPECT_EQ(made, SKIN_CACHE_ENTRIES);
}

TEST(Skins, TheNinthColourEvictsTheLeastRecentlyUsedTable)
{
    initialize_skins();
    std::vector<const u16 *> tables;
    for (u16 k = 0; k < RECOLOUR_TABLES; k++) tables.push_back(get_recolour_table(u16(k * 0x421)));
    for (i32 i = 0; i < RECOLOUR_TABLES; i++)
        for (i32 j = i + 1; j < RECOLOUR_TABLES; j++) ASSERT_NE(tables[i], tables[j]);
    // Asking for colour 0 again makes colour 1 the least recent.
    EXPECT_EQ(get_recolour_table(0), tables[0]);
    const u16 *ninth = get_recolour_table(0x7C00);
    EXPECT_EQ(ninth, tables[1]);
    // Rebuilt for red: pure green (the masks' reference hue) becomes red.
    EXPECT_EQ(ninth[0x3E0], 0xF800);
    EXPECT_EQ(get_recolour_table(0), tables[0]);
    EXPECT_EQ(get_recolour_table(2 * 0x421), tables[2]);
}

// Uncompressed and at full size, so that each texel reads back as built.
class skin_pixels : public gl_test_context {
protected:
    void SetUp() override
    {
        gl_test_context::SetUp();
        options = const_cast<display_options *>(get_display_options());
        saved = *options;
        options->options &= u16(~0x1);
        options->texture_reduction = 0;
    }
    void TearDown() override
    {
        *options = saved;
        gl_test_context::TearDown();
    }
    display_options *options = nullptr;
    display_options saved = {};

    // The skin read back as RGBA, rows top first (as the texture holds them).
    static std::vector<u8> read_back(opengl_texture *texture)
    {
        opengl_bind_texture(texture, 0);
        std::vector<u8> pixels(std::size_t(texture->width) * texture->height * 4, 0x11);
        EXPECT_NE(texture->gl_name, 0u);
        if (texture->gl_name) glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    static std::vector<u8> pixel(const std::vector<u8> &pixels, i32 x, i32 y)
    {
        const std::size_t at = std::size_t(y * 4 + x) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }
};

// Mask 0 turns column 2 blue, then mask 1 turns row 3 red (the blue texel on
// it turns a third of the hue circle further, to green); the logo covers
// column 0 in opaque red and leaves column 1, under its clear half, alone.
TEST_F(skin_pixels, RecolourAndLogoByHand)
{
    skin_folder folder;
    folder.mount({folder.stack('sold', soldier_like)});
    std::vector<u8> logo(64 * 64 * 4, 0);
    for (i32 y = 0; y < 64; y++)
        for (i32 x = 0; x < 32; x++) logo[(y * 64 + x) * 4] = 255, logo[(y * 64 + x) * 4 + 3] = 255;
    static const u8 *logo_pixels;
    logo_pixels = logo.data();
    const auto saved = skin_logo_pixels;
    skin_logo_pixels = [](i32 index) { return index == 5 ? logo_pixels : nullptr; };

    const rgb_color blue = colour(0, 0, 65535), red = colour(65535, 0, 0);
    const i16 slot = get_skin_slot(get_texture_stack('sold', false), 0, &blue, &red, 5);
    ASSERT_NE(slot, NONE);
    const std::vector<u8> pixels = read_back(get_skin_texture(slot));
    skin_logo_pixels = saved;
    const std::vector<u8> green = {0, 255, 0, 255}, blue8 = {0, 0, 255, 255}, red8 = {255, 0, 0, 255};
    for (i32 y = 0; y < 4; y++)
        for (i32 x = 0; x < 4; x++) {
            const std::vector<u8> &wanted = x == 0 ? red8 : (y == 3 && x != 2) ? red8 : x == 2 && y != 3 ? blue8 : green;
            EXPECT_EQ(pixel(pixels, x, y), wanted) << x << ", " << y;
        }

    // A half-value blue: V = 15 × 33825 >> 4, so the value becomes 65535 ×
    // (3V/4 + 16385) >> 16 = 40166, 19 of 31.
    const rgb_color dark_blue = colour(0, 0, 15 * 33825 >> 4);
    const std::vector<u8> dark = read_back(get_skin_texture(get_skin_slot(get_texture_stack('sold', false), 0,
                                                                          &dark_blue, nullptr, NONE)));
    EXPECT_EQ(pixel(dark, 2, 0), (std::vector<u8>{0, 0, 19 << 3 | 19 >> 2, 255}));
    EXPECT_EQ(pixel(dark, 2, 3), (std::vector<u8>{0, 0, 19 << 3 | 19 >> 2, 255})) << "no second colour";
    EXPECT_EQ(pixel(dark, 0, 0), green) << "no logo";
}

// What the data gets wrong draws a plain skin rather than reading past a
// table or dividing by zero.
TEST_F(skin_pixels, BadMasksAndLogoPlacesAreSkipped)
{
    skin_folder folder;
    folder.mount({
        folder.stack('wide', "texture 4 4 colour 0 255 0 kind 0\ntexture 2 2 1 fill 255 kind 3 number 0\n"),
        folder.stack('para', "texture 4 4 colour 0 255 0 kind 0 logo 0 0 8192 0 16384 0\n"),
        folder.stack('alph', "texture 4 4 colour 0 255 0 100 kind 0\ntexture 4 4 1 fill 255 kind 3\n"),
    });
    std::vector<u8> logo(64 * 64 * 4, 255);
    static const u8 *logo_pixels;
    logo_pixels = logo.data();
    const auto saved = skin_logo_pixels;
    skin_logo_pixels = [](i32) { return logo_pixels; };
    const rgb_color blue = colour(0, 0, 65535);
    const std::vector<u8> green = {0, 255, 0, 255};

    const std::vector<u8> wide = read_back(get_skin_texture(get_skin_slot(get_texture_stack('wide', false), 0, &blue,
                                                                          nullptr, NONE)));
    EXPECT_EQ(pixel(wide, 0, 0), green) << "a mask of another size is skipped";
    const std::vector<u8> parallel = read_back(get_skin_texture(get_skin_slot(get_texture_stack('para', false), 0,
                                                                              nullptr, nullptr, 3)));
    for (i32 x = 0; x < 4; x++) EXPECT_EQ(pixel(parallel, x, 0), green) << "edges along one line paint no logo";
    // Four channels keep their alpha through the recolouring.
    const std::vector<u8> alpha = read_back(get_skin_texture(get_skin_slot(get_texture_stack('alph', false), 0, &blue,
                                                                           nullptr, NONE)));
    EXPECT_EQ(pixel(alpha, 1, 1), (std::vector<u8>{0, 0, 255, 0}));
    skin_logo_pixels = saved;
}

// A JPEG-coded base decodes to nearly its colour; a raw one is converted and
// logged at each build.
TEST_F(skin_pixels, JpegAndRawBases)
{
    skin_folder folder;
    folder.mount({folder.stack('jpeg', "texture 8 8 colour 200 40 40 jpeg kind 0\n"),
                  folder.stack('rawb', "texture 4 4 colour 200 40 40 kind 0\n")});
    const std::vector<u8> jpeg = read_back(get_skin_texture(get_skin_slot(get_texture_stack('jpeg', false), 0, nullptr,
                                                                          nullptr, NONE)));
    EXPECT_NEAR(jpeg[0], 200, 12);
    EXPECT_NEAR(jpeg[1], 40, 12);
    EXPECT_EQ(folder.folder.log().find("is not jpeg-compressed"), std::string::npos);
    read_back(get_skin_texture(get_skin_slot(get_texture_stack('rawb', false), 0, nullptr, nullptr, NONE)));
    EXPECT_NE(folder.folder.log().find("skin texture 'rawb' is not jpeg-compressed"), std::string::npos);
}

TEST_F(skin_pixels, BuildingEverySkinMovesTheLoadingBarFrom128To256)
{
    skin_folder folder;
    std::string source;
    for (i32 i = 0; i < 40; i++) source += "stack\ntexture 16 16 colour 0 255 0 kind 0\n";
    folder.mount({folder.stack('army', source)});
    const i16 army = get_texture_stack('army', false);
    for (i16 n = 0; n < 40; n++) ASSERT_NE(get_skin_slot(army, n, nullptr, nullptr, NONE), NONE);
    static std::vector<i32> bars;
    bars.clear();
    const auto saved = skin_progress_report;
    skin_progress_report = [](i32 bar) { bars.push_back(bar); };
    count_skin_texels(false);
    EXPECT_TRUE(bars.empty());
    EXPECT_EQ(opengl_get_texture_cache_figures().resident_bytes > 0, true);
    opengl_unload_all_textures();
    count_skin_texels(true);
    skin_progress_report = saved;
    ASSERT_FALSE(bars.empty());
    // 40 equal skins, a report whenever more than a 32nd has been built.
    EXPECT_EQ(bars.size(), 20u);
    for (std::size_t i = 1; i < bars.size(); i++) EXPECT_GT(bars[i], bars[i - 1]);
    EXPECT_GT(bars.front(), 128);
    EXPECT_EQ(bars.back(), 256);
}

TEST(Skins, TheFrameListGroupsItemsByEntryAndSlot)
{
    skin_folder folder;
    folder.mount({folder.stack('sold', soldier_like + "stack\n" + soldier_like)});
    const i16 stack = get_texture_stack('sold', false);
    const rgb_color blue = colour(0, 0, 65535), red = colour(65535, 0, 0);
    const i16 a = get_skin_slot(stack, 0, &blue, nullptr, NONE), b = get_skin_slot(stack, 0, &red, nullptr, NONE);
    const i16 c = get_skin_slot(stack, 1, &red, nullptr, NONE);
    start_skin_frame();
    add_skin_draw_item(b, 10, 255, 0);
    add_skin_draw_item(c, 11, 255, 0);
    add_skin_draw_item(b, 12, 128, 1);
    i16 slots[8];
    ASSERT_EQ(get_skin_draw_slots(slots, 8), 2);
    EXPECT_EQ(slots[0], c) << "the entry used last comes first";
    EXPECT_EQ(slots[1], b) << "a has no items";
    std::vector<i16> items;
    for (i32 i = first_skin_draw_item(b); i != NONE; i = get_skin_draw_item(i)->next)
        items.push_back(get_skin_draw_item(i)->instance);
    EXPECT_EQ(items, (std::vector<i16>{12, 10}));
    start_skin_frame();
    EXPECT_EQ(get_skin_draw_slots(slots, 8), 0);
    EXPECT_EQ(first_skin_draw_item(b), NONE);
    add_skin_draw_item(a, 13, 255, 0);
    EXPECT_EQ(get_skin_draw_slots(slots, 8), 1);
    EXPECT_EQ(first_skin_draw_item(b), NONE);
}

}  // namespace
