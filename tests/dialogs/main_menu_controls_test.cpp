// The main menu's controls from the demo's own sources, drawn in software:
// each button's picture at its rectangle and the version line in font class 4.
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/simple_controls.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "world/collections.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

u16 pixel_of(bitmap *map, i32 x, i32 y)
{
    u16 pixel;
    std::memcpy(&pixel, get_bitmap_row_address(map, x, y), 2);
    return pixel & 0x7FFF;
}

TEST(MainMenuControls, ButtonPicturesAtTheirRectanglesAndTheVersionLine)
{
    reset_interface_fonts();
    std::vector<kit_tag> tags = {make_dialog_tag('main', read_content("interface/main.dialog")),
                                 content_collection_tag('baie', "interface"), content_interface_font_tag()};
    for (i32 b = 1; b <= 7; b++) tags.push_back(content_collection_tag(tag('MB00' + b), "button_" + std::to_string(b)));
    dialog_fixture fixture(tags);
    ASSERT_TRUE(fixture.mounted);
    initialize_fonts();
    initialize_fonts_for_new_map();

    dialog *menu = new_dialog('main', nullptr, nullptr, 1, DIALOG_DESIGN_UNITS | DIALOG_NO_BACKGROUND);
    ASSERT_NE(menu, nullptr);
    set_static_text(menu, 8, "Version 1.0");
    // White shows the glyphs against the cleared surface.
    rgb_color white = {65535, 65535, 65535, 0};
    set_static_text_style(menu, 8, 4, -1, &white);
    for (i16 item = 1; item <= 7; item++) set_button_picture(menu, item, get_collection(tag('MB00' + item)), 0);
    settle_dialogs();
    rectangle bounds;
    get_dialog_rectangle(menu, &bounds);
    bitmap *target = new_bitmap(rectangle_width(&bounds), rectangle_height(&bounds),
                                i16(rectangle_width(&bounds) * 2), PIXEL_FORMAT_1555, 0);
    invalidate_dialog(menu);
    draw_dialog(target, menu);
    // Every picture starts at its item's corner: scaled from colours 2 and 3 of
    // its collection (blues), with nothing just left of it.
    for (i16 item = 1; item <= 7; item++) {
        rectangle r;
        ASSERT_TRUE(get_dialog_item_rectangle(menu, item, &r));
        u16 corner = pixel_of(target, r.left, r.top);
        EXPECT_GE(corner & 31, 38000 >> 11) << item;
        EXPECT_LT((corner >> 10) & 31, corner & 31) << item;
        EXPECT_EQ(pixel_of(target, r.left - 1, r.top), 0) << item;
        EXPECT_EQ(get_button_record(menu, item)->frame_count, 1);
        EXPECT_TRUE(find_dialog_item(menu, item)->flags & ITEM_FLASHES);
    }
    // The version line leaves glyph pixels in item 8.
    rectangle r;
    ASSERT_TRUE(get_dialog_item_rectangle(menu, 8, &r));
    i32 inked = 0;
    for (i32 y = r.top; y < r.bottom && y < target->height; y++)
        for (i32 x = r.left; x < r.right && x < target->width; x++) inked += pixel_of(target, x, y) != 0;
    EXPECT_GT(inked, 20);

    // Faded out entirely, the buttons leave nothing behind.
    for (i16 item = 1; item <= 7; item++) set_button_fade(menu, item, 65535);
    invalidate_dialog(menu);
    draw_dialog(target, menu);
    rectangle first;
    get_dialog_item_rectangle(menu, 1, &first);
    EXPECT_EQ(pixel_of(target, first.left, first.top), 0);
    dispose_pointer(target);
    dispose_all_dialogs();
    dispose_fonts();
    reset_interface_fonts();
}

}  // namespace
