/*
 * Builds a dialog with one tab strip from generated artwork, then checks the order its tabs are
 * stacked in, the pixels they leave and what clicks do to them. The fixture paints ordinary tabs
 * red and the current one blue, so a single pixel tells which tab lies on top. Clicks go through
 * the dialog's event dispatch, and the dialog's hit callback collects the item ids in a list
 * shared by the whole file. The stacking order is also checked alone, without a dialog.
 */
#include "dialogs/tabbed_button_control.h"

#include "dialogs/dialogs.h"
#include "foundation/system.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "render/screen.h"
#include "support/dialog_fixture.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr i16 TABS = 1;
constexpr i32 TAB_WIDTH = 20, TAB_HEIGHT = 10;
std::vector<i16> hits;
void record_hit(dialog *, i16 item) { hits.push_back(item); }

// An interface collection whose tab sequence (16) has a red frame and a blue one.
kit_tag tab_collection(const std::filesystem::path &folder)
{
    // Writes a plain-text greyscale picture whose every pixel is a palette index, not a shade: 1
    // picks the red entry of the colour list below and 2 the blue, with 0 left for black.
    auto picture = [&](const char *name, i32 index) {
        std::ofstream out(folder / name);
        out << "P2\n" << TAB_WIDTH << " " << TAB_HEIGHT << "\n255\n";
        for (i32 i = 0; i < TAB_WIDTH * TAB_HEIGHT; i++) out << index << "\n";
    };
    picture("red.pgm", 1);
    picture("blue.pgm", 2);
    std::string text = "color 0 0 0\ncolor 65535 0 0\ncolor 0 0 65535\n"
                       "bitmap \"red\" \"red.pgm\"\nbitmap \"blue\" \"blue.pgm\"\n"
                       "instance origin 0 0 key_point 0 0 bitmap 0\ninstance origin 0 0 key_point 0 0 bitmap 1\n";
    // Sixteen one-frame fillers take indices 0 to 15, so the sequence appended after them gets
    // index 16.
    for (i32 s = 0; s < 16; s++) text += "sequence \"sequence " + std::to_string(s) + "\" ticks_per_frame 1\nframe 0\n";
    text += "sequence \"tabs\" ticks_per_frame 1\nframe 0\nframe 1\n";
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text(text, folder.string(), &data, &problem)) << problem;
    return make_kit_tag('.256', "interface", data, 'baie', 4);
}

class TabbedButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hits.clear();
        // The process id keeps test processes running at the same time out of each other's folder.
        art = std::filesystem::temp_directory_path() / ("kest-tabs-" + std::to_string(getpid()));
        std::filesystem::create_directories(art);
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('tabt', "rectangle top 0 left 0 bottom 100 right 200\n"
                                    "item 'tabc' id 1 top 10 left 10 bottom 30 right 190\n"),
            tab_collection(art)});
        ASSERT_TRUE(fixture->mounted);
        window = new_dialog('tabt', record_hit, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
        tabs = get_tabbed_buttons(window, TABS);
        ASSERT_NE(tabs, nullptr);
        // Two frames show that the generated collection was found; the colour checks need both.
        ASSERT_EQ(tabs->frame_count, 2);
        tabs->tab_count = 4;
        tabs->current_tab = 1;
        for (i32 i = 0; i < 4; i++) {
            std::snprintf(tabs->tabs[i].label, TAB_LABEL_SIZE, "tab %d", i + 1);
            // Only the third tab (index 2) is disabled.
            tabs->tabs[i].enabled = i != 2;
        }
        rectangle view;
        get_screen_view_rectangle(&view);
        // Pointer input is in screen coordinates, so the view's corner and the window's corner are
        // both added.
        origin_x = i16(view.left + window->bounds.left);
        origin_y = i16(view.top + window->bounds.top);
    }
    void TearDown() override
    {
        if (window) delete_dialog(window);
        fixture.reset();
        // With an error code passed, a failed removal is not thrown out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(art, ignored);
    }
    // Here x counts from the item's left edge, which is 10 inside the window; y 15 lies within the
    // item's 10 to 30. The press carries both the button and the click bit, the release neither.
    void click_at(i32 x)
    {
        for (bool held : {true, false}) {
            action_queue_record record = make_input(i16(origin_x + 10 + x), i16(origin_y + 15), NO_KEY_CODE, -1, {});
            if (held) set_action_bit(&record, primary_button), set_action_bit(&record, primary_click);
            dispatch_dialog_event(&record);
        }
        // The flash runs out and the hit is reported.
        for (i32 i = 0; i < 12; i++) {
            action_queue_record idle = make_input(0, 0, NO_KEY_CODE, -1, {});
            dispatch_dialog_event(&idle);
        }
    }
    std::filesystem::path art;
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
    tabbed_buttons *tabs = nullptr;
    i16 origin_x = 0, origin_y = 0;
};

// Later entries are drawn over earlier ones. Each side is listed from its outer end inward and the
// current tab comes last: with 4 tabs and current 1, the right side gives 3, 2, the left gives 0,
// then 1.
TEST(TabDrawingOrder, TheCurrentTabLiesOverItsNeighbours)
{
    struct {
        i32 count, current;
        std::vector<i16> order;
    } cases[] = {
        {4, 1, {3, 2, 0, 1}},
        {4, 0, {3, 2, 1, 0}},
        {4, 3, {0, 1, 2, 3}},
        {3, -1, {0, 1, 2}},
        {4, 7, {0, 1, 2, 3}},  // a current tab outside the tabs is none
        {0, 0, {}},
        {-5, 0, {}},
        {40, 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},  // room for 16
    };
    for (const auto &c : cases) {
        i16 order[MAXIMUM_TABS];
        i32 n = get_tab_drawing_order(c.count, c.current, order);
        EXPECT_EQ(std::vector<i16>(order, order + n), c.order) << c.count << " tabs, current " << c.current;
    }
}

TEST_F(TabbedButtonTest, TheCurrentTabsFrameCoversBothOverlaps)
{
    bitmap *target = new_bitmap(200, 100, 400, PIXEL_FORMAT_1555, 0);
    ASSERT_NE(target, nullptr);
    invalidate_dialog(window);
    draw_dialog(target, window);
    auto colour_at = [&](i32 x) {
        u16 pixel;
        std::memcpy(&pixel, get_bitmap_row_address(target, 10 + x, 12), 2);
        // In the 1555 format red is bits 10 to 14 and blue the low five, each reaching 31, so
        // above 20 means strongly coloured.
        bool red = ((pixel >> 10) & 0x1F) > 20, blue = (pixel & 0x1F) > 20;
        return red && !blue ? 'r' : blue && !red ? 'b' : '.';
    };
    // Tabs start every 12 pixels (20 wide, overlapping by 8).
    EXPECT_EQ(colour_at(4), 'r');   // the first tab alone
    EXPECT_EQ(colour_at(14), 'b');  // first and current: the current on top
    EXPECT_EQ(colour_at(28), 'b');  // current and third
    EXPECT_EQ(colour_at(40), 'r');  // third and fourth
    EXPECT_EQ(colour_at(60), '.');  // past the last tab
    dispose_pointer(target);

    // A picture without frames draws nothing.
    set_tabbed_button_picture(window, TABS, 99, TAB_SEQUENCE_AT_START);
    EXPECT_EQ(tabs->frame_count, 0);
    bitmap *empty = new_bitmap(200, 100, 400, PIXEL_FORMAT_1555, 0);
    invalidate_dialog(window);
    draw_dialog(empty, window);
    for (i32 x = 0; x < 200; x++) {
        u16 pixel;
        std::memcpy(&pixel, get_bitmap_row_address(empty, x, 12), 2);
        EXPECT_EQ(pixel & 0x7FFF, 0) << x;
    }
    dispose_pointer(empty);
}

TEST_F(TabbedButtonTest, ClicksChooseEnabledTabsAndAlwaysActivate)
{
    // The tabs span 0-20, 12-32, 24-44 and 36-56, so 34 belongs to the third alone. A disabled tab
    // keeps the current one but still reports the hit.
    click_at(34);  // the third tab's own part: disabled
    EXPECT_EQ(tabs->current_tab, 1);
    EXPECT_EQ(hits, (std::vector<i16>{TABS}));
    click_at(40);  // where the third and fourth overlap: the first span found is the third's
    EXPECT_EQ(tabs->current_tab, 1);
    click_at(50);
    EXPECT_EQ(tabs->current_tab, 3);
    click_at(2);
    EXPECT_EQ(tabs->current_tab, 0);
    click_at(150);  // past the tabs, inside the item
    EXPECT_EQ(tabs->current_tab, 0);
    // One hit for each of the five clicks, including those that changed nothing.
    EXPECT_EQ(hits.size(), 5u);
    // Counts from the screen beyond the room are read as 16.
    tabs->tab_count = 300;
    click_at(170);
    // The layout has no item with id 2.
    EXPECT_EQ(get_tabbed_buttons(window, 2), nullptr);
}

}  // namespace
