/*
 * Draws pointer images over a blue screen and reads pixels back to see where they land, and checks
 * which images are accepted at all. One fixture builds the software cursor from a lone texture;
 * the other loads a test map and takes pointer frames from its interface collection. Both keep
 * their tags in a temporary folder that has to be in place before the cursor or interface is set
 * up. Teardown runs the other way: cursor or interface first, then the folder, and the GL context
 * last.
 */
#include "interface/mouse_cursor.h"

#include "foundation/errors.h"
#include "interface/input_devices.h"
#include "kit/data_kinds.h"
#include "render/main_window.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"
#include "core/game_data.h"
#include "interface/interface_definition.h"
#include "support/input_script.h"
#include "support/interface_fixture.h"
#include "support/test_map.h"
#include "support/texture_stack_fixture.h"
#include "render/mesh_decals.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

kit_tag cursor_tag(const std::string &source) { return texture_stack_tag("cursor", 'curs', source); }

class MouseCursorTest : public gl_test_context {
protected:
    // Returns void because the ASSERT macros need it. A failed one leaves only this helper, so the
    // calling test still runs on. The mount has to come before the texture is made from the tag.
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
    // The pointer is wherever the system has it, so the probes follow it: 16 pixels in is the
    // middle of a 32-pixel image, 40 pixels right is past it. Near a screen edge other points are
    // taken, to stay within 640 x 480.
    i32 px = x + 16 < 640 ? x + 16 : 620, py = y + 16 < 480 ? y + 16 : 460;
    glReadPixels(px, 479 - py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside);
    glReadPixels(x + 40 < 640 ? x + 40 : x - 10, 479 - py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside);
    // The background is blue already, so only red tells the white image from it.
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
        // Dropped before the next pass, since make_unique in use() builds the new folder before
        // the assignment destroys the old one.
        folder.reset();
    }
}

// The interface collection's pointer frames during a map.
class CollectionCursorTest : public gl_test_context {
protected:
    void SetUp() override
    {
        gl_test_context::SetUp();
        // The set-up in this block runs once per process, for the first test; the map and its
        // interface are loaded again for each test.
        static bool started = false;
        if (!started) {
            started = true;
            if (!game_globals) allocate_game_data();
            initialize_mesh_decals();
            initialize_interface();
        }
        folder = std::make_unique<temporary_tag_folder>("kest-cursor-map");
        std::vector<kit_tag> stacks, tags;
        std::string error;
        interface_fixture_options options;
        options.cursor_frames = true;
        ASSERT_TRUE(build_interface_fixture_tags(&stacks, &tags, &error, options)) << error;
        ASSERT_TRUE(folder->write_monolithic("tags/small.tag", 3, stacks, &error)) << error;
        // The mesh joins the fixture's tags before the load, which names it as the map to open.
        tags.push_back(make_test_mesh_tag('intm', "interface map"));
        ASSERT_TRUE(load_test_map(folder.get(), tags, 'intm', &error)) << error;
        initialize_mesh_decals_for_new_map();
        ASSERT_TRUE(initialize_interface_for_new_map('stin'));
    }
    void TearDown() override
    {
        dispose_interface();
        unload_test_map();
        folder.reset();
        gl_test_context::TearDown();
    }

    // Draws the cursor over blue with the pointer at (x, y); the pixel at (px, py).
    void draw_at(i32 x, i32 y)
    {
        script_cursor(x, y);
        script_publish();
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        draw_software_cursor();
        draw_mouse_cursor();
        glFinish();
    }
    static std::array<u8, 3> pixel(i32 x, i32 y)
    {
        u8 rgba[4];
        // GL counts rows from the bottom, so on a 480-row screen y = 0 reads row 479.
        glReadPixels(x, 479 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }

    std::unique_ptr<temporary_tag_folder> folder;
};

const std::array<u8, 3> blue = {0, 0, 255}, white = {255, 255, 255}, green = {0, 255, 0};

TEST_F(CollectionCursorTest, ShapesComeFromSequence3AndLoadOnce)
{
    // A new map shows cursor 1: the 16 x 16 shape, kept converted too.
    const mouse_cursor_record *record = get_mouse_cursor_record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->number, 1);
    EXPECT_EQ(record->collection, get_interface_collection());
    EXPECT_EQ(record->sequence, 3);
    EXPECT_EQ(record->frame, 1);
    const u16 *converted = get_converted_mouse_cursor();
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted[0], 0xFFFF);
    // The last pixel of the 16 x 16 image, index 255 when stored row by row.
    EXPECT_EQ(converted[15 * 16 + 15], 0xFFFF);

    // Later counts are compared with this one, so loads made during set-up don't matter.
    const i32 loads = get_mouse_cursor_load_count();
    set_mouse_cursor(1);
    EXPECT_EQ(get_mouse_cursor_load_count(), loads) << "the same number loads nothing";

    // The 17 x 16 shape is taken, but not converted.
    set_mouse_cursor(2);
    EXPECT_EQ(get_mouse_cursor_load_count(), loads + 1);
    // The pointer fetched at the start is read again here, so the record must be updated in place.
    EXPECT_EQ(record->frame, 2);
    EXPECT_EQ(get_converted_mouse_cursor(), nullptr);

    // A number past the sequence's frames shows frame 1.
    set_mouse_cursor(9);
    // The number asked for is kept even though the frame falls back.
    EXPECT_EQ(record->number, 9);
    EXPECT_EQ(record->frame, 1);

    // Refused shapes leave the record as it was: a frame outside the
    // sequence, and the swatches, whose index 9 is past the four colours.
    for (i16 frame : {i16(3), i16(-1), i16(0)}) {
        EXPECT_FALSE(load_mouse_cursor_shape(get_interface_collection(), 3, get_interface_color_table(), frame, 0))
            << frame;
        EXPECT_EQ(record->frame, 1);
    }
    EXPECT_FALSE(load_mouse_cursor_shape(get_interface_collection(), 7, get_interface_color_table(), 1, 0));
    EXPECT_EQ(record->sequence, 3);
}

TEST_F(CollectionCursorTest, ShapeDrawsWithItsHotSpotAtThePointer)
{
    // 200 - 3 = 197 and 100 - 4 = 96 give the top-left corner. The blue probes lie one pixel
    // beyond each side, so a shift of one pixel in any direction fails.
    draw_at(200, 100);
    // The 16 x 16 white shape's hot spot (3, 4) at the pointer: it covers 197..212 x 96..111.
    EXPECT_EQ(pixel(197, 96), white);
    EXPECT_EQ(pixel(212, 111), white);
    EXPECT_EQ(pixel(196, 100), blue);
    EXPECT_EQ(pixel(213, 100), blue);
    EXPECT_EQ(pixel(200, 95), blue);
    EXPECT_EQ(pixel(200, 112), blue);

    // The 17 x 16 shape draws whole, hot spot (0, 0).
    set_mouse_cursor(2);
    draw_at(300, 200);
    EXPECT_EQ(pixel(300, 200), green);
    // Column 316 is the 17th, which would be missing if the width were cut to 16.
    EXPECT_EQ(pixel(316, 215), green);
    EXPECT_EQ(pixel(317, 200), blue);
    EXPECT_EQ(pixel(299, 200), blue);

    // At the end of the map no shape is drawn.
    dispose_mouse_cursor();
    // draw_at clears the screen first, so the green left by the previous draw can't be what is
    // read.
    draw_at(300, 200);
    EXPECT_EQ(pixel(300, 200), blue);
}

}  // namespace
