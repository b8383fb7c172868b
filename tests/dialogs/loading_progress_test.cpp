#include "dialogs/loading_progress.h"

#include "dialogs/dialogs.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/interface_definition.h"
#include "kit/data_kinds.h"
#include "support/dialog_fixture.h"
#include "support/test_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// 'LSBg': sequence 0 a dark 2 × 2 picture, sequence 1 a white one; 'NS04' the
// same pair for the slider's thumb.
kit_tag two_pictures(tag code)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kest-loading-art-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "dark.pgm") << "P2\n2 2\n255\n1 1 1 1\n";
    std::ofstream(folder / "white.pgm") << "P2\n2 2\n255\n2 2 2 2\n";
    std::string text = "color 0 0 0\ncolor 8000 8000 8000\ncolor 65535 65535 65535\n"
                       "bitmap \"dark\" \"dark.pgm\"\nbitmap \"white\" \"white.pgm\"\n"
                       "instance origin 0 0 key_point 0 0 bitmap 0\ninstance origin 0 0 key_point 0 0 bitmap 1\n"
                       "sequence \"background\" ticks_per_frame 1\nframe 0\n"
                       "sequence \"bar\" ticks_per_frame 1\nframe 1\n";
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text(text, folder.string(), &data, &problem)) << problem;
    std::filesystem::remove_all(folder);
    return make_kit_tag('.256', "pictures " + std::string(tag_to_string(code)), data, code, 4);
}

u32 fake_time = 0;
u32 fake_clock() { return fake_time; }
i32 frames_drawn = 0;
void count_frame() { frames_drawn++; }

class LoadingProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_time = 5000;
        frames_drawn = 0;
        loading_progress_clock = fake_clock;
        loading_progress_draw_frame = count_frame;
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('diba', "rectangle top 0 left 0 bottom 1200 right 1600\n"), two_pictures('LSBg'),
            make_kit_text_tag('stli', "loading", "Now loading %s (%d%%)\n", 'in05'),
            make_kit_text_tag('stli', "map names", "Valley\n", 'mstr'),
            make_test_mesh_tag('test', "map", "header string_list_tag 'mstr'\n")}, 800, 600);
        ASSERT_TRUE(fixture->mounted);
    }
    void TearDown() override
    {
        update_loading_progress(LOADING_CLOSE, nullptr, 0);
        fixture.reset();
        loading_progress_clock = nullptr;
        loading_progress_draw_frame = nullptr;
    }
    static std::vector<u8> stored_record()
    {
        std::vector<u8> bytes(8, 0xEE);
        tag_handle handle = find_tag('pref', string_to_tag("progress"));
        if (handle == NONE || !tag_file_read(handle, 0, 8, bytes.data())) return {};
        return bytes;
    }
    // The background's picture at a design-unit point (the screen is 800 × 600).
    static u16 picture_pixel(i32 x, i32 y)
    {
        const bitmap *picture = get_loading_progress_state()->background->background_bitmap;
        u16 pixel;
        std::memcpy(&pixel, get_bitmap_row_address(const_cast<bitmap *>(picture), x / 2, y / 2), 2);
        return pixel & 0x7FFF;
    }
    std::unique_ptr<dialog_fixture> fixture;
};

TEST_F(LoadingProgressTest, FirstLoadHoldsTheBarAndStoresItsCount)
{
    begin_loading_progress('test', true);
    const loading_progress_state *state = get_loading_progress_state();
    ASSERT_TRUE(state->open);
    EXPECT_TRUE(state->held);
    // Only one "%s" is the map's name; every other character stays as it is.
    EXPECT_STREQ(state->title, "Now loading Valley (%d%%)");
    for (i32 i = 0; i < 40; i++) advance_loading_progress();
    EXPECT_EQ(state->bar, 0);
    EXPECT_EQ(frames_drawn, 0);
    advance_loading_progress_full();  // moves even while held
    EXPECT_EQ(state->bar, 41 * 256 / 41);
    fake_time += 1234;
    end_loading_progress();
    EXPECT_FALSE(state->open);
    EXPECT_EQ(get_first_dialog(), nullptr);
    EXPECT_EQ(stored_record(), (std::vector<u8>{0, 41, 0, 0, 0, 0, 0x04, 0xD2}));

    advance_loading_progress();  // no load: nothing
    EXPECT_EQ(state->steps, 41);
}

TEST_F(LoadingProgressTest, StoredCountMovesTheBarWhichOnlyGrowsBetweenRedraws)
{
    begin_loading_progress('none', false);
    for (i32 i = 0; i < 64; i++) advance_loading_progress();
    end_loading_progress();
    ASSERT_EQ(stored_record()[1], 64);

    begin_loading_progress('none', false);
    const loading_progress_state *state = get_loading_progress_state();
    EXPECT_FALSE(state->held);
    EXPECT_STREQ(state->title, "");  // no map header, no title
    ASSERT_NE(state->background, nullptr);
    ASSERT_NE(state->bar_dialog, nullptr);
    EXPECT_FALSE(state->bar_dialog->state_flags & DIALOG_STATE_SHOWN);
    // Steps quicker than a frame move the bar but draw nothing, and make no pictures yet.
    for (i32 i = 0; i < 10; i++) advance_loading_progress();
    EXPECT_EQ(state->bar, 20);
    EXPECT_EQ(frames_drawn, 0);
    EXPECT_FALSE(state->pictures_made);
    // The first frame, once due, shows the bar as it stands; then a frame a step while the steps are slow.
    for (i32 i = 10; i < 31; i++) {
        fake_time += 40;
        advance_loading_progress();
    }
    EXPECT_EQ(state->bar, 62);
    EXPECT_EQ(frames_drawn, 21);
    ASSERT_NE(state->background->background_bitmap, nullptr);
    advance_loading_progress();  // the 32nd step, in the same frame's interval
    EXPECT_EQ(state->bar, 64);
    EXPECT_EQ(frames_drawn, 21);
    const i32 dark = picture_pixel(1400, 500);
    const i32 bar_x = 129 + 64 * 1342 / 256;
    EXPECT_NE(picture_pixel(140, 500), dark);
    EXPECT_EQ(picture_pixel(bar_x + 4, 500), dark);
    EXPECT_EQ(picture_pixel(140, 100), dark);  // above the bar

    // A restart empties the bar again.
    restart_loading_progress();
    EXPECT_EQ(state->steps, 0);
    EXPECT_EQ(state->bar, 0);
    EXPECT_EQ(picture_pixel(140, 500), dark);
}

}  // namespace
