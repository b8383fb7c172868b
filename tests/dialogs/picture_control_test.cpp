/*
 * Draws a dialog with one 'bitm' item into a small bitmap and reads single pixels to see which
 * source shows: a fill colour, a sequence frame or a bitmap handed over. The art is built from
 * text and tiny picture files, so the unblended results are pure red, green or blue. The fixture
 * mounts the tags, opens the dialog and keeps pointers into its item. A test changes the item or
 * the frame counter, then calls pixel_at(), which redraws before it reads.
 */
#include "dialogs/picture_control.h"

#include "dialogs/dialogs.h"
#include "foundation/system.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr u16 RED = 0x7C00, GREEN = 0x03E0, BLUE = 0x001F;

// 'pics': one sequence of two 4 × 4 frames, red then green, by their centres.
kit_tag picture_art()
{
    // The random suffix keeps test processes running at the same time from deleting each other's
    // art.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kest-picture-art-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    for (i32 i = 1; i <= 2; i++) {
        std::ofstream out(folder / ("square" + std::to_string(i) + ".pgm"));
        out << "P2\n4 4\n255\n";
        // Pixels hold colour indices, not brightness: square1 is all 1, the red in the list below,
        // and square2 all 2, the green. Index 0 is black.
        for (i32 p = 0; p < 16; p++) out << i << ' ';
        out << '\n';
    }
    std::string text = "color 0 0 0\ncolor 65535 0 0\ncolor 0 65535 0\n"
                       "bitmap \"red\" \"square1.pgm\"\nbitmap \"green\" \"square2.pgm\"\n"
                       "instance origin 2 2 key_point 0 0 bitmap 0\ninstance origin 2 2 key_point 0 0 bitmap 1\n"
                       "sequence \"fade\" ticks_per_frame 1\nframe 0\nframe 1\n";
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text(text, folder.string(), &data, &problem)) << problem;
    std::filesystem::remove_all(folder);
    return make_kit_tag('.256', "pictures", data, 'pics', 4);
}

u32 frame_now;

class PictureControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(
            std::vector<kit_tag>{picture_art(), make_dialog_tag('picd', "rectangle top 0 left 0 bottom 40 right 40\n"
                                                                         "item 'bitm' id 1 top 0 left 0 bottom 20 right 20\n")});
        ASSERT_TRUE(fixture->mounted);
        frame_now = 0;
        // The lambda captures nothing and reads a global, so moving frame_now is all a test does
        // to let frames pass.
        dialog_frame_counter_source = [] { return frame_now; };
        window = new_dialog('picd', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        item = find_dialog_item(window, 1);
        // Points into the item's own data, so it must not be used once the window is deleted.
        record = reinterpret_cast<picture_record *>(item->data);
    }
    void TearDown() override
    {
        // The window goes while its tags are still mounted. It is null when SetUp stopped early.
        if (window) delete_dialog(window);
        dialog_frame_counter_source = nullptr;
        fixture.reset();
    }
    u16 pixel_at(i16 x, i16 y)
    {
        bitmap *target = new_bitmap(40, 40, 80, PIXEL_FORMAT_1555, 0);
        invalidate_dialog(window);
        draw_dialog(target, window);
        u16 pixel;
        std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 2);
        dispose_pointer(target);
        // The top bit of a 1555 pixel is not colour; without the mask the equality checks against
        // RED, GREEN and BLUE would depend on it.
        return u16(pixel & 0x7FFF);
    }
    static bitmap *square(u16 red, u16 green, u16 blue)
    {
        bitmap *map = new_bitmap(4, 4, 8, PIXEL_FORMAT_1555, 0);
        rgb_color color = {red, green, blue, 0};
        rectangle all = {0, 0, 4, 4};
        fill_bitmap_rectangle(map, &color, &all, &all, 0, nullptr);
        return map;
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
    dialog_item *item = nullptr;
    picture_record *record = nullptr;
};

TEST_F(PictureControl, BitmapFillFrameOrNothing)
{
    EXPECT_EQ(record->magic, PICTURE_MAGIC);
    EXPECT_EQ(pixel_at(10, 10), 0);
    record->fill = 1;
    record->fill_color = {0, 0, 65535, 0};
    // The last pixel inside the 20 × 20 item, so the fill has to reach its far corner.
    EXPECT_EQ(pixel_at(19, 19), BLUE);
    set_picture_item_sequence(window, 1, get_collection('pics'), 0, 0);
    // A 4 × 4 frame centred in a 20 × 20 item lies around (10, 10), well away from the corner
    // where a bitmap goes.
    EXPECT_EQ(pixel_at(10, 10), RED);
    // A bitmap takes over at the item's corner; the same one given again stays,
    // a new one replaces it (the sanitizers see a double or missing free).
    bitmap *first = square(0, 65535, 0);
    // The item owns the bitmap from here on, so the test never disposes of it.
    set_picture_item_bitmap(window, 1, first);
    EXPECT_EQ(pixel_at(1, 1), GREEN);
    set_picture_item_bitmap(window, 1, first);
    EXPECT_EQ(pixel_at(1, 1), GREEN);
    set_picture_item_bitmap(window, 1, square(0, 0, 65535));
    EXPECT_EQ(pixel_at(1, 1), BLUE);
    // The key and focus messages answer the parameter.
    set_picture_item_parameter(window, 1, 77);
    EXPECT_EQ(picture_control_proc(control_message_key, window, 1, nullptr), 77u);
    // A frame drops the bitmap.
    set_picture_item_sequence(window, 1, get_collection('pics'), 0, 1);
    EXPECT_EQ(record->picture, nullptr);
    EXPECT_EQ(pixel_at(10, 10), GREEN);
}

TEST_F(PictureControl, CrossFadeStartedAtCounterZeroRunsThirtyFrames)
{
    set_picture_item_sequence(window, 1, get_collection('pics'), 0, 1);
    set_picture_item_flags(window, 1, 0x10 | PICTURE_CROSS_FADE);
    EXPECT_TRUE(item->flags & ITEM_WANTS_IDLE);
    EXPECT_EQ(pixel_at(10, 10), RED);  // the new frame not drawn at all yet
    // Halfway through the thirty frames both pictures must contribute, so red and green are each
    // non-zero.
    frame_now = 15;
    u16 half = pixel_at(10, 10);
    EXPECT_NE(half & RED, 0);
    EXPECT_NE(half & GREEN, 0);
    frame_now = 30;
    EXPECT_EQ(pixel_at(10, 10), GREEN);
    // At 30 the new frame is already fully shown, but the fade is only closed by the draw at 31,
    // which clears the idle flag and record->fading.
    EXPECT_TRUE(item->flags & ITEM_WANTS_IDLE);
    frame_now = 31;
    EXPECT_EQ(pixel_at(10, 10), GREEN);
    EXPECT_FALSE(item->flags & ITEM_WANTS_IDLE);
    EXPECT_EQ(record->fading, 0u);
    // Frame 0 has nothing to fade from.
    set_picture_item_sequence(window, 1, get_collection('pics'), 0, 0);
    set_picture_item_flags(window, 1, 0x10 | PICTURE_CROSS_FADE);
    EXPECT_FALSE(item->flags & ITEM_WANTS_IDLE);
}

}  // namespace
