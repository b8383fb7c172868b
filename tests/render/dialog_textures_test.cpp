/*
 * Draws dialogs through the OpenGL overlay and reads the frame buffer back to see where they land,
 * in which colours, and how many texels each frame uploads. The drawing tests write tags to a
 * temporary folder, mount it, start definitions and string lists, and then create dialogs. A frame
 * goes from redraw_dirty_dialogs, which refreshes changed surfaces, to draw_dialog_bitmaps.
 * Dialogs, control types and the upload switch are global, so what one test leaves behind reaches
 * the next. Other tests cover tile sizes, the 32-slot bitmap texture cache and rectangles that get
 * no surface.
 */
#include "render/dialog_textures.h"

#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "world/collections.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "render/opengl_frame.h"
#include "render/opengl_state.h"
#include "kit/data_kinds.h"
#include "render/screen.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/gl_test_context.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

// Cases follow one extent as it is cut up: 640 gives 256 and leaves 384, which gives 256 and
// leaves 128. Likewise 150 gives 128 and leaves 22, which goes whole into a 32 texture. The pair
// 160 and 161 marks the switch: 160 is split at 128, while 161 is kept whole in a 256 texture.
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

// Keeps one opaque red dialog, 300 by 60 with its corner at (200, 100), on a 640 by 480 screen.
// The pixel positions, tile counts and texel counts in the tests all follow from that rectangle.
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
        // The overlay size in frame() and the row flip in pixel() are fixed for 640 by 480, so
        // another mode would shift what the tests read.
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
        // Full opacity and no hold make the dialog solid from its first frame, so the tests can
        // compare exact colours instead of blended ones.
        window->opacity = 1.0f;
        window->fade_on_hold = 0;
    }
    void TearDown() override
    {
        // Dialogs go before the control types, string lists and shapes they were built with, and
        // the base class tear-down comes last.
        dispose_all_dialogs();
        clear_control_types();
        dispose_string_lists();
        dispose_shapes();
        // The two-path test ends with this switch on, so it is put back for later tests.
        dialog_textures_without_packed_pixels = false;
        folder.reset();
        gl_test_context::TearDown();
    }
    // Clears to blue first, so a pixel the dialog does not cover reads 0x0000FFFF. Surfaces are
    // redrawn before the overlay draws them; in the other order a change would show one frame
    // late.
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
        // OpenGL counts rows from the bottom and the tests count from the top, so row 0 is read at
        // 479. The result is packed red first, making opaque red 0xFF0000FF.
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
        // Dropping the dialog's textures makes the next frame build them again through the path
        // just chosen; otherwise the second pass would look at the first pass's upload.
        opengl_dispose_dialog(window);
        invalidate_dialog(window);
        frame();
        // Two tiles across (256 + 44), one band.
        ASSERT_NE(window->tiles, nullptr);
        i32 tiles = 0;
        // The tile array ends at an entry whose window is null.
        for (opengl_dialog_tile *tile = window->tiles; tile->window; tile++) tiles++;
        EXPECT_EQ(tiles, 2);
        // Right and bottom are exclusive, so (499, 159) is the last covered pixel. The second tile
        // starts at 200 + 256 = 456, which puts (460, 130) just past the seam.
        for (auto [x, y] : {std::pair{200, 100}, {499, 159}, {460, 130}, {300, 130}})
            EXPECT_EQ(pixel(x, y), 0xFF0000FFu) << without << " at " << x << "," << y;
        // One pixel beyond the left, right, top and bottom edges in turn.
        for (auto [x, y] : {std::pair{199, 130}, {500, 130}, {300, 99}, {300, 160}})
            EXPECT_EQ(pixel(x, y), 0x0000FFFFu) << without << " at " << x << "," << y;
    }
}

// Ten unchanged frames must add nothing to the texel count, and a small change must send just its
// own rectangle.
TEST_F(DialogTexturesTest, OnlyChangedRectanglesAreSent)
{
    frame();
    u64 before = get_dialog_texels_sent();
    EXPECT_GT(before, 0u);
    for (i32 i = 0; i < 10; i++) frame();
    EXPECT_EQ(get_dialog_texels_sent(), before);

    rgb_color green = {0, 65535, 0, 0};
    // Set directly in the field, so just the rectangle invalidated below is repainted and the rest
    // stays red.
    window->background_color = green;
    // The order is top, left, bottom, right: on screen this covers 220 to 230 across and 110 to
    // 120 down. Hence (225, 115) turns green and (235, 115) does not.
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

namespace {

TEST_F(DialogTexturesTest, BitmapTextureCacheProbesEverySlotThenEvictsTheHomeSlot)
{
    std::vector<bitmap *> maps;
    color_table table = {};
    table.color_count = 2;
    table.colors[1] = {65535, 32768, 0, 0};
    for (i32 i = 0; i < 33; i++) maps.push_back(new_bitmap(4, 4, 4, PIXEL_FORMAT_INDEXED, 0));
    // One bitmap under 32 keys fills the cache: the odd step visits every slot.
    for (u32 key = 0; key < 32; key++) opengl_bind_bitmap_texture(maps[0], &table, key, false);
    // Each key must be found in a slot no other key holds, which shows that filling the cache
    // evicted nothing.
    std::vector<bool> used(32, false);
    for (u32 key = 0; key < 32; key++) {
        i32 slot = find_bitmap_texture_slot(maps[0], key);
        ASSERT_GE(slot, 0) << key;
        EXPECT_FALSE(used[std::size_t(slot)]) << key;
        used[std::size_t(slot)] = true;
    }
    // A 33rd pair takes its home slot, and binding is still found afterwards.
    opengl_bind_bitmap_texture(maps[1], &table, 7, false);
    EXPECT_GE(find_bitmap_texture_slot(maps[1], 7), 0);
    // The cache was full, so the extra pair must have displaced at least one of the 32.
    i32 lost = 0;
    for (u32 key = 0; key < 32; key++) lost += find_bitmap_texture_slot(maps[0], key) < 0;
    EXPECT_GE(lost, 1);
    EXPECT_NE(folder->log().find("More than 32 bitmaps"), std::string::npos);
    // The first bind uploads through the owner's colour table.
    opengl_commit_state();
    EXPECT_EQ(maps[1]->flags & BITMAP_NEEDS_UPLOAD, 0);
    // The cache is emptied before the bitmaps are disposed of, since its entries are looked up by
    // bitmap pointer.
    opengl_clear_bitmap_textures();
    EXPECT_LT(find_bitmap_texture_slot(maps[1], 7), 0);
    for (bitmap *map : maps) dispose_pointer(map);
}

}  // namespace

namespace {

// A 16-bit colour channel as the 5-bit surfaces show it.
i32 shown(u16 channel)
{
    // Keeps the top five bits and repeats the highest three below them, so full scale stays full:
    // 65535 gives 31 and then 255, while 22000 gives 10 and then 82.
    i32 c = channel >> 11;
    return (c << 3) | (c >> 2);
}

class MainMenuOnScreen : public gl_test_context {};

// Builds the menu from its content sources, lets the title fade in, and samples the panel, the
// empty frame and the title.
TEST_F(MainMenuOnScreen, PanelAndHalfOpaqueTitleFromTheDemoSources)
{
    auto folder = std::make_unique<temporary_tag_folder>("kest-main-menu");
    const std::string content = std::string(KEST_SOURCE_DIR) + "/content/interface";
    std::vector<kit_tag> dialogs = {make_dialog_tag('main', read_content("interface/main.dialog")),
                                    make_dialog_tag('maio', read_content("interface/title.dialog"))};
    std::vector<kit_tag> shapes;
    std::string problem, error;
    for (auto [code, name] : {std::pair{tag('MBG1'), "main_background"}, {tag('MTit'), "title"}, {tag('baie'), "interface"}}) {
        std::vector<u8> data;
        ASSERT_TRUE(kit_build_collection_text(read_content(std::string("interface/") + name + ".collection"), content,
                                              &data, &problem))
            << problem;
        shapes.push_back(make_kit_tag('.256', name, data, code, 4));
    }
    ASSERT_TRUE(folder->write_local(dialogs, &error)) << error;
    ASSERT_TRUE(folder->write_monolithic("tags/small.tag", 3, shapes, &error)) << error;
    ASSERT_TRUE(folder->mount());
    choose_screen_mode(NONE, NONE);
    initialize_definitions();
    initialize_shapes();
    initialize_string_lists();
    initialize_shapes_for_new_map(false);
    register_custom_control_types();
    // Being static, the counter can be read by a lambda without captures, and the test moves
    // dialog time by hand.
    static u32 counter = 1000;
    dialog_frame_counter_source = [] { return counter; };

    dialog *menu = new_dialog('main', nullptr, nullptr, 1, DIALOG_DESIGN_UNITS);
    dialog *title = new_dialog('maio', nullptr, nullptr, NONE, DIALOG_DESIGN_UNITS);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(title, nullptr);
    set_dialog_background(menu, get_collection('MBG1'), 0);
    set_dialog_background(title, get_collection('MTit'), 0);
    set_dialog_fade(title, 30.0f, 0.5f);
    auto frame = [] {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        update_dialog_animations();
        redraw_dirty_dialogs();
        opengl_begin_overlay(640, 480);
        draw_dialog_bitmaps();
        opengl_end_overlay();
        glFinish();
    };
    frame();
    // Each step advances the counter by 10; the limit of 20 steps ends the loop even if the fade
    // never finishes.
    for (i32 i = 0; i < 20 && (dialogs_are_animating() || title->opacity < 1.0f); i++) {
        counter += 10;
        frame();
    }
    EXPECT_EQ(title->opacity, 1.0f);
    auto pixel = [](i32 x, i32 y) {
        std::array<u8, 4> rgba;
        glReadPixels(x, 479 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    };
    // The panel (design 480..1120 x 300..900 is 192..448 x 120..360 here); its
    // inside beside the bands has colour 1 of 'MBG1'.
    auto panel = pixel(192 + 10, 120 + 100);
    EXPECT_NEAR(panel[0], shown(6000), 8);
    EXPECT_NEAR(panel[1], shown(9000), 8);
    EXPECT_NEAR(panel[2], shown(22000), 8);
    auto outside = pixel(100, 300);
    EXPECT_EQ(outside[0] + outside[1] + outside[2], 0);
    // The title's ground, colour 5, at half opacity over the black frame.
    auto ground = pixel(160 + 5, 24 + 5);
    // 30000 shows as 115, so about 57 is expected at half strength. The title's own opacity is
    // already 1.0 here, so the halving comes from the 0.5 given to set_dialog_fade.
    EXPECT_NEAR(ground[0], shown(30000) / 2, 8);
    EXPECT_NEAR(ground[2], shown(8000) / 2, 8);

    // The interface colours: pixel n of sequence 13's first frame of 'baie'
    // names its colour; 2, the buttons' labels, is white.
    rgb_color color;
    get_interface_color(&color, 2);
    EXPECT_EQ(color.red, 65535);
    EXPECT_EQ(color.blue, 65535);

    dispose_all_dialogs();
    // The counter source is global and would otherwise stay in place for later tests.
    dialog_frame_counter_source = nullptr;
    clear_control_types();
    dispose_string_lists();
    dispose_shapes();
}

}  // namespace

namespace {

class DialogSurfaceLimits : public gl_test_context {};

// 'invr' has its right edge left of its left edge and 'huge' is 60000 wide, so neither gets a
// surface; 'edge', 4096 wide and one row high, does. The hold must be zero in all three cases, so
// a dialog without a surface does not keep waiting for one.
TEST_F(DialogSurfaceLimits, InvertedOrHugeDialogsGetNoSurfaceAndDropTheirHold)
{
    auto folder = std::make_unique<temporary_tag_folder>("kest-dialog-limits");
    std::string error;
    ASSERT_TRUE(folder->write_local({make_dialog_tag('invr', "rectangle top 10 left 50 bottom 20 right 40\n"),
                                     make_dialog_tag('huge', "rectangle top 0 left -30000 bottom 10 right 30000\n"),
                                     make_dialog_tag('edge', "rectangle top 0 left 0 bottom 1 right 4096\n")},
                                    &error))
        << error;
    ASSERT_TRUE(folder->mount());
    choose_screen_mode(NONE, NONE);
    initialize_definitions();
    initialize_string_lists();
    register_custom_control_types();
    for (auto [code, made] : {std::pair{tag('invr'), false}, {tag('huge'), false}, {tag('edge'), true}}) {
        dialog *window = new_dialog(code, nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        redraw_dirty_dialogs();
        draw_dialog_bitmaps();
        EXPECT_EQ(window->offscreen != nullptr, made) << tag_to_string(code);
        EXPECT_EQ(window->fade_on_hold, 0u) << tag_to_string(code);
        delete_dialog(window);
    }
    clear_control_types();
    dispose_string_lists();
}

}  // namespace
