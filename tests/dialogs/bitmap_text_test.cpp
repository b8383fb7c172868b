// Text on the OpenGL screen through the glyph cache, read back from the
// offscreen context and compared with the same text in a 32-bit bitmap.
#include "dialogs/bitmap_text.h"

#include "dialogs/bitmaps.h"
#include "dialogs/fonts.h"
#include "dialogs/rectangles.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "render/opengl_text.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class TextOnScreenTest : public gl_test_context {
protected:
    std::unique_ptr<temporary_tag_folder> folder;
    i16 font = NONE;

    // An ASSERT that fails here skips the test body, but gtest still runs TearDown. The base goes
    // first so the OpenGL context exists before the glyph cache is made.
    void SetUp() override
    {
        gl_test_context::SetUp();
        folder = std::make_unique<temporary_tag_folder>("kest-text-on-screen");
        std::vector<u8> data;
        std::string problem, error;
        ASSERT_TRUE(kit_build_font_text(
            "face dejavu/DejaVuSans.ttf\npixels 14\nencoding mac-roman\ncodes 32-126\n", &data, &problem))
            << problem;
        std::vector<u8> big;
        ASSERT_TRUE(kit_build_font_text(
            "face dejavu/DejaVuSans.ttf\npixels 40\nencoding mac-roman\ncodes 32-126\n", &big, &problem))
            << problem;
        ASSERT_TRUE(folder->write_local(
            {make_kit_tag('font', "sans 14", data, 'k3s3'), make_kit_tag('font', "sans 40", big, 'big ')}, &error))
            << error;
        // The fonts are found as tags, so the folder has to be written and mounted before the
        // modules start and before 'k3s3' is looked up.
        ASSERT_TRUE(folder->mount());
        initialize_definitions();
        initialize_shapes();
        initialize_string_lists();
        initialize_fonts();
        initialize_fonts_for_new_map();
        font = get_font_index('k3s3');
        ASSERT_NE(font, NONE);
        ASSERT_TRUE(new_glyph_cache(0));
    }

    // The glyph texture is released first, while the base class still holds the context it belongs
    // to; the tag folder goes once the modules that used it are closed.
    void TearDown() override
    {
        opengl_dispose_glyph_texture();
        dispose_fonts();
        dispose_string_lists();
        folder.reset();
        gl_test_context::TearDown();
    }

    // The red channel of the back buffer, top row first.
    std::vector<u8> read_screen_red()
    {
        std::vector<u8> rgba(640 * 480 * 4);
        glFinish();
        glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<u8> red(640 * 480);
        // OpenGL returns the bottom row first, so screen row y is read from row 479 - y, and the
        // factor 4 steps over whole RGBA pixels to the red byte: y = 0, x = 2 reads byte (479 *
        // 640 + 2) * 4.
        for (i32 y = 0; y < 480; y++)
            for (i32 x = 0; x < 640; x++) red[std::size_t(y * 640 + x)] = rgba[std::size_t(((479 - y) * 640 + x) * 4)];
        return red;
    }

    void clear_screen_black()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

TEST_F(TextOnScreenTest, ALineLightsTheSamePixelsAsInABitmap)
{
    const char *text = "Kest: the quick brown fox jumps";
    rectangle area = {100, 40, 140, 600};
    rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};

    // Drawing into a format 9 bitmap with no row bytes goes to the OpenGL back buffer, so the
    // result is read from there and not from the bitmap.
    bitmap *screen = new_bitmap(640, 480, 0, 9, 0);
    ASSERT_NE(screen, nullptr);
    clear_screen_black();
    draw_text(screen, nullptr, &area, nullptr, font, -1, &white, text, 0, 0);
    std::vector<u8> red = read_screen_red();

    bitmap *deep = new_bitmap(640, 480, 640 * 4, PIXEL_FORMAT_8888, 0);
    draw_text(deep, nullptr, &area, nullptr, font, -1, &white, text, 0, 0);

    // A pixel lights in the bitmap below level 15 (coverage 16 and up), on the
    // screen by its coverage; the edge of that rule may round either way.
    i32 lit = 0, mismatched = 0;
    for (i32 y = 0; y < 480; y++)
        for (i32 x = 0; x < 640; x++) {
            // Byte 2 is red in a little-endian 8888 pixel; the new bitmap starts at zero, so
            // anything else was drawn.
            bool in_bitmap = (get_bitmap_row_address(deep, x, y)[2] != 0);
            u8 on_screen = red[std::size_t(y * 640 + x)];
            lit += in_bitmap;
            // Levels 14 to 17 are left out. A pixel of 13 must be dark in the bitmap and one of 18
            // lit.
            if (on_screen >= 14 && on_screen <= 17) continue;
            if (in_bitmap != (on_screen >= 16)) mismatched++;
        }
    // Two blank pictures would also agree, so a least number of lit pixels is asked for.
    EXPECT_GT(lit, 100);
    EXPECT_EQ(mismatched, 0);
    EXPECT_FALSE(get_glyph_cache_bitmap()->flags & BITMAP_NEEDS_UPLOAD);  // sent, and the flag cleared

    // Translucency lowers the alpha: a solid pixel lands at about half.
    clear_screen_black();
    // 0x8000 is half of 0x10000, which leaves about 255 / 2 over black. The brightest pixel is the
    // one checked, since glyph edges are dimmer still.
    draw_text(screen, nullptr, &area, nullptr, font, -1, &white, text, 0, 0x8000);
    std::vector<u8> half = read_screen_red();
    u8 brightest = 0;
    for (u8 v : half) brightest = v > brightest ? v : brightest;
    EXPECT_NEAR(brightest, 127, 3);
    dispose_pointer(deep);
    dispose_pointer(screen);
}

TEST_F(TextOnScreenTest, ATextOverflowingTheCacheIsDrawnInParts)
{
    // Large glyphs: the atlas holds about half of them at once.
    i16 big = get_font_index('big ');
    ASSERT_NE(big, NONE);
    std::string text;
    // '!' to '~' is codes 33 to 126, 94 characters, the number the cache count is held against
    // below.
    for (char c = '!'; c <= '~'; c++) text += c;
    rectangle area = {0, 0, 480, 640};
    rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    bitmap *screen = new_bitmap(640, 480, 0, 9, 0);
    bitmap *deep = new_bitmap(640, 480, 640 * 4, PIXEL_FORMAT_8888, 0);
    clear_screen_black();
    draw_text(screen, nullptr, &area, nullptr, big, -1, &white, text.c_str(), TEXT_WRAP, 0);
    draw_text(deep, nullptr, &area, nullptr, big, -1, &white, text.c_str(), TEXT_WRAP, 0);
    // Every glyph went through the cache, which could not keep them all.
    EXPECT_LT(get_glyph_cache_count(), 94);
    // '!' is drawn first, so its slot is expected to have been given up to a later glyph.
    EXPECT_EQ(get_character_record(big, -1, '!')->cache_slot, -1);
    // Glyphs replaced in the atlas before they reached the screen would show up here as mismatches
    // in the early letters.
    std::vector<u8> red = read_screen_red();
    i32 mismatched = 0, lit = 0;
    for (i32 y = 0; y < 480; y++)
        for (i32 x = 0; x < 640; x++) {
            u8 on_screen = red[std::size_t(y * 640 + x)];
            bool in_bitmap = get_bitmap_row_address(deep, x, y)[2] != 0;
            lit += in_bitmap;
            if (on_screen >= 14 && on_screen <= 17) continue;
            mismatched += in_bitmap != (on_screen >= 16);
        }
    EXPECT_GT(lit, 1000);
    EXPECT_EQ(mismatched, 0);
    dispose_pointer(deep);
    dispose_pointer(screen);
}

}  // namespace
