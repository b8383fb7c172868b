/*
 * Takes the offscreen window through its whole life in one test: start-up at 640 x 480, a switch
 * to 800 x 600, then shutdown. Each step needs the window and context left by the one before, so
 * the order matters. What reached the screen is judged by reading pixels back, and upload_count
 * shows that a texture is sent again once the context has been replaced.
 */
#include "render/main_window.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <memory>
#include <string>

#include "foundation/errors.h"
#include "platform/window.h"
#include "render/display_devices.h"
#include "render/opengl_frame.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "render/screen.h"
#include "support/tag_folder.h"

namespace {

int upload_count = 0;
const u8 green_texels[4 * 4 * 3] = {
    0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0,
    0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0};

// Upload callback of the test texture. It reads texture->source again on each call, so that memory
// must last as long as the texture; green_texels is static and does.
void upload_green(opengl_texture *texture)
{
    upload_count++;
    opengl_upload_texture(texture, texture->source, 4, 4, GL_RGB, 8, 0, false, false, false, false, 0);
}

struct pixel {
    u8 red, green, blue;
};

pixel read_pixel(i32 x, i32 y)
{
    // Zeroed first, so a read that fails returns black. OpenGL counts y from the bottom of the
    // window.
    u8 bytes[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
    return {bytes[0], bytes[1], bytes[2]};
}

// A textured quad over the middle half of the screen, through the render-state cache.
void draw_quad(opengl_texture *texture, i32 width, i32 height)
{
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Giving height as the bottom and 0 as the top makes y run downwards. At 640 x 480 the quad
    // covers 160 to 480 by 120 to 360, so (320, 240) is inside and (20, 20) outside.
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    opengl_set_depth(0, GL_ALWAYS);
    opengl_set_texture(0, texture);
    opengl_set_texture_env(0, GL_REPLACE);
    // Texture, environment and depth settings go through the cache and must be committed before
    // glBegin, or the quad could be drawn with earlier state.
    opengl_commit_state();
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2i(width / 4, height / 4);
    glTexCoord2f(1, 0);
    glVertex2i(width * 3 / 4, height / 4);
    glTexCoord2f(1, 1);
    glVertex2i(width * 3 / 4, height * 3 / 4);
    glTexCoord2f(0, 1);
    glVertex2i(width / 4, height * 3 / 4);
    glEnd();
    glFinish();
}

} // namespace

TEST(main_window, start_up_shows_the_window_and_a_mode_switch_brings_the_textures_back)
{
    // Held by pointer so that it can be released at the very end, after the window is gone.
    auto folder = std::make_unique<temporary_tag_folder>("kest-main-window");
    ASSERT_TRUE(folder->mount());
    initialize_screen();
    ASSERT_TRUE(main_window_exists()) << folder->log();
    ASSERT_TRUE(opengl_context_exists()) << folder->log();
    EXPECT_TRUE(window_context_current());
    i32 width = 0, height = 0;
    ASSERT_TRUE(get_game_window_size(&width, &height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_NE(folder->log().find("\nRunning offscreen - 0 at 640 x 480, 32 bit\n"), std::string::npos)
        << folder->log();
    EXPECT_NE(folder->log().find("glVendor: "), std::string::npos) << folder->log();

    // A new context starts black; a red clear reads back red.
    EXPECT_EQ(read_pixel(320, 240).red, 0);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(read_pixel(320, 240).red, 255);
    EXPECT_EQ(read_pixel(320, 240).green, 0);
    opengl_end_frame();

    upload_count = 0;
    opengl_texture *texture = opengl_new_texture(4, 4, const_cast<u8 *>(green_texels), upload_green, nullptr);
    ASSERT_NE(texture, nullptr);
    draw_quad(texture, 640, 480);
    EXPECT_EQ(upload_count, 1);
    EXPECT_EQ(read_pixel(320, 240).green, 255);
    EXPECT_EQ(read_pixel(20, 20).green, 0);

    // 800 × 600 is mode 1 of the offscreen display: the shell's switch.
    set_screen_mode(0, 1);
    // The texture is kept across the switch and not created again; the next draw has to bring the
    // upload count to 2.
    create_opengl_context();
    ASSERT_TRUE(opengl_context_exists()) << folder->log();
    ASSERT_TRUE(get_game_window_size(&width, &height));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(get_screen_width(), 800);
    EXPECT_EQ(get_screen_size_index(), 1);
    EXPECT_NE(folder->log().find("\nRunning offscreen - 0 at 800 x 600, 32 bit\n"), std::string::npos);
    draw_quad(texture, 800, 600);
    EXPECT_EQ(upload_count, 2);
    EXPECT_EQ(read_pixel(400, 300).green, 255);
    EXPECT_EQ(read_pixel(790, 590).green, 0);
    opengl_end_frame();

    // The texture is deleted while its context still exists, and the context is disposed of before
    // its window.
    opengl_delete_texture(texture);
    dispose_opengl_context();
    EXPECT_FALSE(opengl_context_exists());
    EXPECT_FALSE(window_context_current());
    swap_screen_buffers();  // nothing to show, nothing fails
    destroy_main_window();
    EXPECT_FALSE(main_window_exists());
    folder.reset();
}
