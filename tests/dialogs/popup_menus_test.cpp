#include "dialogs/popup_menus.h"

#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "render/screen.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr i16 POPUP = 1, LIST_BELOW = 2;
std::vector<i16> hits;
void record_hit(dialog *, i16 item) { hits.push_back(item); }

const char *const names[] = {"zero", "one", "two", "three", "four", "five",
                             "six", "seven", "eight", "nine", "ten", "eleven"};

class PopupMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hits.clear();
        reset_interface_fonts();
        std::vector<u8> font;
        std::string problem;
        ASSERT_TRUE(build_small_test_font(&font, &problem)) << problem;
        // Items are drawn from the last to the first: the pop-up comes before
        // the list it opens over, so it is drawn over it.
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('popt', "rectangle top 0 left 0 bottom 200 right 300\n"
                                    "item 'popu' id 1 top 20 left 10 bottom 40 right 150 text \"Choose\"\n"
                                    "item 'list' id 2 top 40 left 10 bottom 190 right 150\n"),
            make_kit_tag('font', "interface 10", font, 'k3s1')});
        ASSERT_TRUE(fixture->mounted);
        initialize_fonts();
        initialize_fonts_for_new_map();
        window = new_dialog('popt', record_hit, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
        menu = get_popup_menu(window, POPUP);
        ASSERT_NE(menu, nullptr);
        rectangle view;
        get_screen_view_rectangle(&view);
        origin_x = i16(view.left + window->bounds.left);
        origin_y = i16(view.top + window->bounds.top);
    }
    void TearDown() override
    {
        if (window) delete_dialog(window);
        dispose_fonts();
        fixture.reset();
        reset_interface_fonts();
    }
    void fill(i32 count)
    {
        void *grown = resize_pointer(menu->entries, sizeof(popup_menu_entry) * std::size_t(count > 0 ? count : 1));
        ASSERT_NE(grown, nullptr);
        menu->entries = static_cast<popup_menu_entry *>(grown);
        menu->entry_capacity = count;
        for (i32 i = 0; i < count; i++) menu->entries[i] = {names[i], u32(i)};
        menu->entry_count = count;
    }
    // y within the item, x in its middle.
    void pointer(i16 y, bool held, bool click = false)
    {
        rectangle r;
        get_dialog_item_rectangle(window, POPUP, &r);
        std::vector<i32> bits;
        action_queue_record record =
            make_input(i16(origin_x + 60), i16(origin_y + y), NO_KEY_CODE, -1, {});
        if (held) set_action_bit(&record, primary_button);
        if (click) set_action_bit(&record, primary_click);
        dispatch_dialog_event(&record);
        // An activated item is reported once its flash has run, at the next event.
        if (!held) {
            action_queue_record idle = make_input(0, 0, NO_KEY_CODE, -1, {});
            dispatch_dialog_event(&idle);
        }
    }
    rectangle item_rectangle()
    {
        rectangle r;
        get_dialog_item_rectangle(window, POPUP, &r);
        return r;
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
    popup_menu *menu = nullptr;
    i16 origin_x = 0, origin_y = 0;
};

TEST_F(PopupMenuTest, ClosedItIsOneLineAndShowsTheLabelOrTheSelection)
{
    ASSERT_GE(menu->line_height, 1);
    rectangle closed = item_rectangle();
    EXPECT_EQ(closed.top, 20);
    EXPECT_EQ(closed.bottom, 20 + menu->line_height + 2);
    EXPECT_STREQ(menu->label, "Choose");
    // No entries: a click opens nothing and does not activate.
    pointer(i16(closed.top + 2), true, true);
    EXPECT_FALSE(menu->open);
    pointer(i16(closed.top + 2), false);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(get_popup_menu_entry(window, POPUP, 0), nullptr);
}

TEST_F(PopupMenuTest, TwelveEntriesShowFiveAndScrollAtTheEdges)
{
    fill(12);
    menu->selected = 10;
    i32 h = menu->line_height;
    pointer(22, true, true);
    ASSERT_TRUE(menu->open);
    // Opened with the selection first, clamped so five rows are full (7..11);
    // the pointer already lies on the top row, so it scrolls up one at once.
    rectangle open = item_rectangle();
    EXPECT_EQ(open.bottom - open.top, 5 * h + 2);
    EXPECT_EQ(menu->highlighted, 7);
    EXPECT_EQ(menu->first_visible, 6);

    struct {
        const char *what;
        i32 row;  // pointer on this visible row; -1 the item's last pixel row
        i32 highlighted, first_after;
    } steps[] = {
        {"middle row", 2, 8, 6},
        {"top row scrolls up one", 0, 6, 5},
        {"again", 0, 5, 4},
        {"bottom row scrolls down one", 4, 8, 5},
        {"last pixel row", -1, 9, 6},
        {"last pixel row again", -1, 10, 7},
        {"last pixel row at the end", -1, 11, 7},
        {"middle row", 2, 9, 7},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        rectangle r = item_rectangle();
        i16 y = s.row < 0 ? i16(r.bottom - 1) : i16(r.top + 1 + s.row * h + h / 2);
        pointer(y, true);
        EXPECT_EQ(menu->highlighted, s.highlighted);
        EXPECT_EQ(menu->first_visible, s.first_after);
        EXPECT_EQ(menu->last_visible, s.first_after + 4);
    }
    // Released inside: the highlighted entry is chosen, the menu closes, the item activates.
    rectangle r = item_rectangle();
    pointer(i16(r.top + 1 + 2 * h + h / 2), false);
    EXPECT_EQ(menu->selected, 9);
    EXPECT_FALSE(menu->open);
    EXPECT_EQ(item_rectangle().bottom, 20 + h + 2);
    EXPECT_EQ(hits, (std::vector<i16>{POPUP}));
}

TEST_F(PopupMenuTest, ReleaseOutsideKeepsTheSelectionAndStillActivates)
{
    fill(3);
    menu->selected = 1;
    pointer(22, true, true);
    ASSERT_TRUE(menu->open);
    EXPECT_EQ(menu->first_visible, 0);  // three entries: the window holds them all
    pointer(22, true);
    EXPECT_EQ(menu->highlighted, 0);
    pointer(190, true);  // dragged outside
    EXPECT_EQ(menu->highlighted, NONE);
    pointer(190, false);
    EXPECT_EQ(menu->selected, 1);
    EXPECT_FALSE(menu->open);
    EXPECT_EQ(hits, (std::vector<i16>{POPUP}));
}

TEST_F(PopupMenuTest, CountsBeyondTheEntriesAndAFontWithoutHeightAreSafe)
{
    fill(3);
    menu->entry_count = 50;  // the screen wrote more than the array holds
    menu->line_height = 0;
    EXPECT_EQ(get_popup_menu_entry(window, POPUP, 2)->value, 2u);
    EXPECT_EQ(get_popup_menu_entry(window, POPUP, 3), nullptr);
    EXPECT_EQ(get_popup_menu_entry(window, POPUP, -1), nullptr);
    pointer(21, true, true);
    ASSERT_TRUE(menu->open);
    for (i16 y = 0; y < 40; y++) {
        pointer(i16(20 + y), true);
        EXPECT_TRUE(menu->highlighted == NONE || (menu->highlighted >= 0 && menu->highlighted < 3)) << y;
    }
    pointer(21, false);  // the last step was outside: nothing highlighted, nothing chosen
    EXPECT_EQ(menu->selected, NONE);
    pointer(21, true, true);
    pointer(21, true);
    pointer(21, false);
    EXPECT_TRUE(menu->selected >= 0 && menu->selected < 3);
    // Another kind of item answers nothing.
    EXPECT_EQ(get_popup_menu(window, LIST_BELOW), nullptr);
    EXPECT_EQ(get_popup_menu_entry(window, LIST_BELOW, 0), nullptr);
}

TEST_F(PopupMenuTest, TheOpenMenuIsDrawnOverTheListBelow)
{
    fill(12);
    // A list whose rows are solid red.
    set_list_item_draw_proc(window, LIST_BELOW, [](bitmap *target, const rectangle *row, const rectangle *clip,
                                                   const void *, u16, i16, u16) {
        rgb_color red = {0xFFFF, 0, 0, 0};
        fill_bitmap_rectangle(target, &red, row, clip, 0, nullptr);
    });
    for (i32 i = 0; i < 20; i++) add_list_item_row(window, LIST_BELOW, "row", 4, 12, true);
    bitmap *target = new_bitmap(300, 200, 600, PIXEL_FORMAT_1555, 0);
    ASSERT_NE(target, nullptr);
    auto red_pixels = [&](const rectangle &area) {
        invalidate_dialog(window);
        draw_dialog(target, window);
        i32 count = 0;
        for (i32 y = area.top; y < area.bottom; y++)
            for (i32 x = area.left; x < area.right; x++) {
                u16 pixel;
                std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 2);
                if (((pixel >> 10) & 0x1F) > 20 && ((pixel >> 5) & 0x1F) < 8) count++;
            }
        return count;
    };
    pointer(22, true, true);
    ASSERT_TRUE(menu->open);
    rectangle open = item_rectangle();
    // Where the open menu lies over the list, none of the list shows.
    rectangle over_list = {i16(45), i16(open.left + 4), i16(open.bottom - 1), i16(open.right - 4)};
    ASSERT_LT(over_list.top, over_list.bottom);
    EXPECT_EQ(red_pixels(over_list), 0);
    // Closed, the list shows there again.
    pointer(190, false);
    EXPECT_GT(red_pixels(over_list), 0);
    dispose_pointer(target);
}

}  // namespace
