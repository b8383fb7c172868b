#include "interface/mouse_cursor.h"

#include "foundation/errors.h"
#include "interface/input_devices.h"
#include "kit/data_kinds.h"
#include "render/main_window.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

kit_tag cursor_tag(const std::string &source)
{
    kit_tag tag = make_kit_tag('txst', "cursor", {}, 'curs');
    std::string problem;
    EXPECT_TRUE(kit_build_txst(std::vector<u8>(source.begin(), source.end()), ".", &tag, &problem)) << problem;
    return tag;
}

class MouseCursorTest : public gl_test_context {
protected:
    void use(const std::string &source)
    {
        folder = std::make_unique<temporary_tag_folder>("kest-cursor");
        std::string error;
        ASSERT_TRUE(folder->write_monolithic("tags/small.tag", 3, {cursor_tag(source)}, &error)) << error;
        ASSERT_TRUE(folder->mount()) << folder->log();
        make_software_cursor_texture();
        show_software_cursor();
    }
    void TearDown() override
    {
        hide_software_cursor();
        delete_software_cursor_texture();
        folder.reset();
        gl_test_context::TearDown();
    }
    std::unique_ptr<temporary_tag_folder> folder;
};

TEST_F(MouseCursorTest, CursorDrawsAtThePointer)
{
    use("texture 32 32 4 fill 255\n");
    ASSERT_TRUE(software_cursor_exists());
    u16 x = 0, y = 0;
    get_mouse_position(&x, &y);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_software_cursor();
    glFinish();
    u8 inside[4], outside[4];
    i32 px = x + 16 < 640 ? x + 16 : 620, py = y + 16 < 480 ? y + 16 : 460;
    glReadPixels(px, 479 - py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside);
    glReadPixels(x + 40 < 640 ? x + 40 : x - 10, 479 - py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside);
    EXPECT_EQ(inside[0], 255);
    EXPECT_EQ(inside[2], 255);
    EXPECT_EQ(outside[0], 0);
}

TEST_F(MouseCursorTest, OnlyA32By32TextureWithBothPlanesMakesACursor)
{
    for (const char *source : {"texture 16 16 4 fill 255\n", "texture 32 32 3 fill 255\n", "texture 32 32 1\n"}) {
        use(source);
        EXPECT_FALSE(software_cursor_exists()) << source;
        delete_software_cursor_texture();
        folder.reset();
    }
}

}  // namespace
