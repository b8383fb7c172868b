#include "render/dialog_textures.h"

#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "render/collections.h"
#include "render/opengl_frame.h"
#include "render/screen.h"
#include "support/dialog_fixture.h"
#include "support/gl_test_context.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(DialogTiles, SizesFollowTheRemainingExtent)
{
    struct tile_case {
        i32 remaining, used, texture;
    };
    const tile_case cases[] = {
        {640, 256, 256}, {384, 256, 256}, {128, 128, 128}, {150, 128, 128}, {22, 22, 32},
        {161, 161, 256}, {160, 128, 128}, {5, 5, 8}, {16, 16, 16}, {17, 16, 16},
    };
    for (const tile_case &c : cases) {
        i32 used, texture;
        texture_tile_size(c.remaining, &used, &texture);
        EXPECT_EQ(used, c.used) << c.remaining;
        EXPECT_EQ(texture, c.texture) << c.remaining;
    }
}

class DialogTexturesTest : public gl_test_context {
protected:
    void SetUp() override
    {
        gl_test_context::SetUp();
        folder = std::make_unique<temporary_tag_folder>("kest-dialog-textures");
        std::string error;
        ASSERT_TRUE(folder->write_local({make_dialog_tag('surf', "rectangle top 100 left 200 bottom 160 right 500\n")},
                                        &error))
            << error;
        ASSERT_TRUE(folder->mount());
        choose_screen_mode(NONE, NONE);
        ASSERT_EQ(get_screen_width(), 640);
        initialize_definitions();
        initialize_shapes();
        initialize_string_lists();
        register_custom_control_types();
        window = new_dialog('surf', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND | DIALOG_FULL_BRIGHTNESS);
        ASSERT_NE(window, nullptr);
        rgb_color red = {65535, 0, 0, 0};
        set_dialog_background_color(window, &red);
        window->opacity = 1.0f;
        window->fade_on_hold = 0;
    }
    void TearDown() override
    {
        dispose_all_dialogs();
        clear_control_types();
        dispose_string_lists();
        dispose_shapes();
        dialog_textures_without_packed_pixels = false;
        folder.reset();
        gl_test_context::TearDown();
    }
    void frame()
    {
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        redraw_dirty_dialogs();
        opengl_begin_overlay(640, 480);
        draw_dialog_bitmaps();
        opengl_end_overlay();
        glFinish();
    }
    u32 pixel(i32 x, i32 y)
    {
        u8 rgba[4];
        glReadPixels(x, 479 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return u32(rgba[0]) << 24 | u32(rgba[1]) << 16 | u32(rgba[2]) << 8 | rgba[3];
    }
    std::unique_ptr<temporary_tag_folder> folder;
    dialog *window = nullptr;
};

TEST_F(DialogTexturesTest, DialogShowsAtItsPlaceOnBothUploadPaths)
{
    for (bool without : {false, true}) {
        dialog_textures_without_packed_pixels = without;
        opengl_dispose_dialog(window);
        invalidate_dialog(window);
        frame();
        // Two tiles across (256 + 44), one band.
        ASSERT_NE(window->tiles, nullptr);
        i32 tiles = 0;
        for (opengl_dialog_tile *tile = window->tiles; tile->window; tile++) tiles++;
        EXPECT_EQ(tiles, 2);
        for (auto [x, y] : {std::pair{200, 100}, {499, 159}, {460, 130}, {300, 130}})
            EXPECT_EQ(pixel(x, y), 0xFF0000FFu) << without << " at " << x << "," << y;
        for (auto [x, y] : {std::pair{199, 130}, {500, 130}, {300, 99}, {300, 160}})
            EXPECT_EQ(pixel(x, y), 0x0000FFFFu) << without << " at " << x << "," << y;
    }
}

TEST_F(DialogTexturesTest, OnlyChangedRectanglesAreSent)
{
    frame();
    u64 before = get_dialog_texels_sent();
    EXPECT_GT(before, 0u);
    for (i32 i = 0; i < 10; i++) frame();
    EXPECT_EQ(get_dialog_texels_sent(), before);

    rgb_color green = {0, 65535, 0, 0};
    window->background_color = green;
    rectangle area = {10, 20, 20, 30};  // 10 x 10 inside the first tile
    invalidate_dialog_rectangle(window, &area);
    start_recording_gl_calls();
    frame();
    stop_recording_gl_calls();
    EXPECT_EQ(get_dialog_texels_sent() - before, 100u);
    i32 sub_images = 0;
    for (const gl_call &call : recorded_gl_calls()) sub_images += call.name == "glTexSubImage2D";
    EXPECT_EQ(sub_images, 1);
    EXPECT_EQ(pixel(225, 115), 0x00FF00FFu);
    EXPECT_EQ(pixel(235, 115), 0xFF0000FFu);
}

}  // namespace
