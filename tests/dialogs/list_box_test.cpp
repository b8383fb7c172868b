/*
 * Exercises a list box at two levels. ListBoxTest works on a free-standing box and calls its row,
 * click, scroll, sort and draw functions directly; ListControlTest also opens a dialog and sends
 * key and click messages to a control with a box of its own. Both use a fake clock that a test
 * moves by hand, and one test swaps in a draw procedure that records rows instead of painting
 * them. The clock hook is global, so SetUp installs it and TearDown takes it out.
 */
#include "dialogs/list_box.h"

#include "dialogs/dialogs.h"
#include "foundation/system.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

u32 fake_time = 0;
u32 fake_clock() { return fake_time; }

struct drawn_row {
    std::string text;
    i16 top;
    u16 flags;
};
std::vector<drawn_row> drawn;
// Row data is raw bytes with a size, so the text ends at a zero byte or at size, whichever comes
// first. The string is a copy and outlives the draw call.
void record_row(bitmap *, const rectangle *area, const rectangle *, const void *data, u16 size, i16, u16 flags)
{
    drawn.push_back({std::string(static_cast<const char *>(data), strnlen(static_cast<const char *>(data), size)),
                     area->top, flags});
}

// Rows that share a first byte tie, as "b1" and "b2" do, which lets the sort test see whether
// equal rows keep their order. The bytes are widened first, so the difference stays within -255 to
// 255.
i32 compare_first_byte(const void *a, u16, const void *b, u16)
{
    return i32(*static_cast<const u8 *>(a)) - i32(*static_cast<const u8 *>(b));
}

class ListBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_time = 1000;
        drawn.clear();
        list_box_clock = fake_clock;
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{make_dialog_tag('lsts',
            "rectangle top 0 left 0 bottom 300 right 300\n"
            "item 'list' id 1 top 0 left 0 bottom 104 right 200\n"
            "item 'logc' id 2 top 200 left 0 bottom 220 right 50\n")});
        ASSERT_TRUE(fixture->mounted);
        // View 100 pixels high (margins of 2), scroll bar 14 wide at 640 × 480.
        rectangle bounds = {0, 0, 104, 200};
        list = new_list_box(&bounds, 0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->scroll_bar_width, 14);
    }
    void TearDown() override
    {
        delete_list_box(list);
        fixture.reset();
        list_box_clock = nullptr;
    }
    void add_rows(const std::vector<std::string> &texts, u16 height = 20, bool selectable = true)
    {
        for (const std::string &text : texts) add_list_row(text.c_str(), u16(text.size() + 1), list, height, selectable);
    }
    i32 selected()
    {
        // Row 0 is a valid answer, so the return value, not the index, tells that nothing is
        // selected.
        i32 index = 0;
        return find_selected_row(false, &index, list) ? index : NONE;
    }
    bool key(u16 code, i16 character = -1)
    {
        action_queue_record record = make_input(0, 0, code, character, {});
        return list_control_proc(control_message_key, window, 1, &pointer_to(record)) != 0;
    }
    // The control procedure takes the address of a pointer, so the pointer needs storage of its
    // own. One static serves each call: a new call redirects the earlier result, and the record
    // must live until the control returns.
    static const action_queue_record *&pointer_to(const action_queue_record &record)
    {
        static const action_queue_record *pointer;
        pointer = &record;
        return pointer;
    }
    std::unique_ptr<dialog_fixture> fixture;
    list_box *list = nullptr;
    dialog *window = nullptr;
};

TEST_F(ListBoxTest, MaximumRowsDropRowZeroAndNoMaximumHasNoLimit)
{
    // The list starts with a maximum of 100. The 101st row pushes out row "0", so it lands at
    // index 99 and the tops are laid out again: row 99 starts at 99 × 10 = 990.
    for (i32 i = 0; i < 101; i++) {
        std::string text = std::to_string(i);
        EXPECT_EQ(add_list_row(text.c_str(), u16(text.size() + 1), list, 10, true), i < 100 ? i : 99);
    }
    EXPECT_EQ(list->row_count, 100);
    const void *data;
    ASSERT_TRUE(get_list_row(list, 0, &data, nullptr));
    EXPECT_STREQ(static_cast<const char *>(data), "1");
    EXPECT_EQ(list->rows[99].top, 990);

    list->maximum_rows = 0;
    for (i32 i = 0; i < 50; i++) add_list_row("x", 2, list, 10, true);
    EXPECT_EQ(list->row_count, 150);
    // Tall content: tops and scrolling past 32767 pixels.
    set_list_row_heights(list, 400);
    // 150 rows of 400 pixels make 60000. Scrolling stops at the content less the view, 59900,
    // however large the request.
    EXPECT_EQ(get_list_content_height(list), 60000);
    scroll_list_to(list, 1 << 20);
    EXPECT_EQ(list->scroll, 60000 - 100);

    // The count comes first, then the starting row: 200 is cut to the 140 rows that follow row 9.
    delete_list_rows(200, 10, list);
    EXPECT_EQ(list->row_count, 10);
}

TEST_F(ListBoxTest, ScrollBarOnlyWhenContentIsTallerAndScrollingClamps)
{
    add_rows({"a", "b", "c", "d", "e"});  // exactly the view's 100 pixels
    EXPECT_FALSE(list->flags & LIST_SCROLL_BAR_SHOWN);
    scroll_list_step(list, LIST_PART_DOWN);
    scroll_list_to(list, 50);
    EXPECT_EQ(list->scroll, 0);

    add_rows({"f", "g"});
    EXPECT_TRUE(list->flags & LIST_SCROLL_BAR_SHOWN);
    // Seven rows make 140 pixels, so the scroll runs from 0 to 40. An arrow moves 4 and a page 25:
    // 29 + 25 stops at 40, and 11 - 25 stops at 0.
    struct {
        i16 step;
        i32 scroll;
    } const steps[] = {{LIST_PART_DOWN, 4}, {LIST_PART_PAGE_DOWN, 29}, {LIST_PART_PAGE_DOWN, 40}, {LIST_PART_UP, 36},
                       {LIST_PART_PAGE_UP, 11}, {LIST_PART_PAGE_UP, 0}};
    for (const auto &s : steps) {
        scroll_list_step(list, s.step);
        EXPECT_EQ(list->scroll, s.scroll) << s.step;
    }
    // The list scrolls just far enough. Row 6 ends at 140, so 140 - 100 = 40 brings in its bottom
    // edge; row 1 starts at 20, above that view, so its top becomes the scroll position.
    scroll_list_to_row(6, list);
    EXPECT_EQ(list->scroll, 40);
    scroll_list_to_row(1, list);
    EXPECT_EQ(list->scroll, 20);

    // Rows go to the draw procedure from the scroll position, less the bar.
    list->draw = record_row;
    list->rows[3].flags |= ROW_SELECTED;
    drawn.clear();
    bitmap *target = new_bitmap(200, 104, 400, PIXEL_FORMAT_1555, 0);
    draw_list_box(target, list, false, false);
    dispose_pointer(target);
    ASSERT_EQ(drawn.size(), 5u);  // rows 1..5 (row 1 from y 2)
    EXPECT_EQ(drawn[0].text, "b");
    EXPECT_EQ(drawn[0].top, 2);
    EXPECT_EQ(drawn[2].flags, ROW_SELECTED);  // selectable cleared: the list is disabled
}

TEST_F(ListBoxTest, ClicksSelectDeselectAndDoubleClickOnTheSameRowOnly)
{
    add_rows({"a", "b", "c"});
    // Points are filled x, y. Rows start at y 2 and are 20 high: y 30 is in row 1, y 50 in row 2,
    // and y 90 is past the third row's end at 62.
    point2d on_b = {50, 30}, on_c = {50, 50}, below = {50, 90};
    EXPECT_EQ(handle_list_click(list, &on_b, 0, true, false), 0);
    EXPECT_EQ(selected(), 1);
    // Clearing the tracking state stands for letting the button go; otherwise the next call counts
    // as the same press still held.
    list->tracking = LIST_TRACK_NONE;
    EXPECT_EQ(handle_list_click(list, &on_c, 0, true, true), 0);  // a double click on another row
    list->tracking = LIST_TRACK_NONE;
    EXPECT_EQ(handle_list_click(list, &on_c, 0, true, true), 1);
    list->tracking = LIST_TRACK_NONE;

    // Outside the rows: the selection goes, unless flag 0x8.
    list->flags |= LIST_KEEP_SELECTION;
    handle_list_click(list, &below, 0, true, false);
    EXPECT_EQ(selected(), 2);
    list->flags &= u16(~LIST_KEEP_SELECTION);
    handle_list_click(list, &below, 0, true, false);
    EXPECT_EQ(selected(), NONE);

    // Flag 0x80: a click on the selected row deselects it.
    list->flags |= LIST_CLICK_DESELECTS;
    handle_list_click(list, &on_b, 0, true, false);
    list->tracking = LIST_TRACK_NONE;
    handle_list_click(list, &on_b, 0, true, false);
    EXPECT_EQ(selected(), NONE);
    EXPECT_EQ(list->tracking, LIST_TRACK_DESELECTED);
}

TEST_F(ListBoxTest, ScrollBarPartsRepeatOnlyTheirOwnPartAndShortListsHaveNoThumb)
{
    add_rows({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});  // 200 pixels
    point2d down_arrow = {195, 100}, up_arrow = {195, 3};
    // With tracking left alone, the three calls act as one held press: the down arrow moves 4
    // twice, giving 8, and the up arrow is not the part that was pressed.
    handle_list_click(list, &down_arrow, 0, true, false);
    handle_list_click(list, &down_arrow, 0, true, false);
    handle_list_click(list, &up_arrow, 0, true, false);  // slid onto another part: nothing
    EXPECT_EQ(list->scroll, 8);
    list->tracking = LIST_TRACK_NONE;

    // A list no taller than its two arrows: no thumb, no dragging, no division by the track.
    delete_list_box(list);
    rectangle flat = {0, 0, 20, 200};
    // The new box takes the old one's place in the member, so TearDown frees it. Its three rows of
    // 20 pixels are taller than the box, so it has something to scroll.
    list = new_list_box(&flat, 0);
    add_rows({"a", "b", "c"});
    point2d middle = {195, 10};
    handle_list_click(list, &middle, 0, true, false);
    handle_list_click(list, &middle, 0, true, false);
    EXPECT_NE(list->tracking, LIST_PART_THUMB);
    bitmap *target = new_bitmap(200, 20, 400, PIXEL_FORMAT_1555, 0);
    draw_list_box(target, list, true, false);
    dispose_pointer(target);
}

TEST_F(ListBoxTest, SortKeepsEqualRowsInOrder)
{
    list->maximum_rows = 0;
    const char *const rows[] = {"b1", "a1", "b2", "a2", "c1", "b3"};
    for (const char *row : rows) add_list_row(row, 3, list, 20, true);
    // Set after the rows are added: with a compare procedure in place they would be put in order
    // as they arrive, leaving the sort nothing to do.
    list->compare = compare_first_byte;
    sort_list(list);
    std::vector<std::string> order;
    for (i32 i = 0; i < list->row_count; i++) order.push_back(static_cast<const char *>(list->rows[i].data));
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b1", "b2", "b3", "c1"}));
    EXPECT_EQ(list->rows[5].top, 100);
    // With a compare procedure new rows go before the first row not below them.
    EXPECT_EQ(add_list_row("b9", 3, list, 20, true), 2);
}

class ListControlTest : public ListBoxTest {
protected:
    void SetUp() override
    {
        ListBoxTest::SetUp();
        window = new_dialog('lsts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
    }
};

TEST_F(ListControlTest, KeysAndTypeAheadChooseRows)
{
    // This box belongs to the dialog item and is separate from the list member made by the base
    // fixture.
    list_box *box = get_list_item_box(window, 1);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(key(72));  // no rows: nothing
    for (const char *text : {"Alpha", "beta", "Bravo", "charlie", "delta", "Echo"})
        add_list_item_row(window, 1, text, u16(std::strlen(text) + 1), 20, true);
    // Row 2 can't be chosen now, so code 73 steps from 1 to 3 and 72 goes back from 3 to 1. At the
    // last row 73 stays on 5 and still counts as handled.
    box->rows[2].flags &= u16(~ROW_SELECTABLE);
    struct {
        u16 code;
        i32 selection;
    } const keys[] = {{72, 1}, {73, 3}, {72, 1}, {72, 0}, {77, 1}, {80, 4}, {73, 5}, {73, 5}};
    for (const auto &k : keys) {
        EXPECT_TRUE(key(k.code));
        EXPECT_EQ(get_list_item_selection(window, 1), k.selection) << k.code;
    }
    deselect_list_item_rows(window, 1);
    EXPECT_TRUE(key(73));  // no selection: the row before the last
    EXPECT_EQ(get_list_item_selection(window, 1), 4);

    // Without this the prefix "br" could not land on row 2.
    box->rows[2].flags |= ROW_SELECTABLE;
    // Letters add to a prefix until a long pause starts a new one, and the first row not below the
    // prefix is chosen, ignoring case. "b" gives beta and "br" gives Bravo; after 2100 a new
    // prefix "c" gives charlie, and "cz", which starts no row, moves on to delta.
    struct {
        u32 pause;
        char typed;
        i32 selection;
    } const typing[] = {{0, 'b', 1}, {100, 'r', 2}, {100, 'a', 2}, {2100, 'c', 3}, {100, 'z', 4}, {3000, 'E', 5},
                        {3000, 'z', NONE}};
    for (const auto &t : typing) {
        fake_time += t.pause;
        // NONE in the table means that the selection stays, not that it goes: no row sorts at or
        // after "z".
        if (t.selection == NONE) {
            i32 before = get_list_item_selection(window, 1);
            EXPECT_TRUE(key(200, t.typed));
            EXPECT_EQ(get_list_item_selection(window, 1), before);
            continue;
        }
        EXPECT_TRUE(key(200, t.typed));
        EXPECT_EQ(get_list_item_selection(window, 1), t.selection) << t.typed;
    }
}

TEST_F(ListControlTest, DoubleClickClicksItsItem)
{
    for (const char *text : {"one", "two"}) add_list_item_row(window, 1, text, u16(std::strlen(text) + 1), 20, true);
    set_list_item_double_click_item(window, 1, 2);
    logged_control_messages.clear();
    // The release ends the press, so the next click starts fresh. The lambda returns the press's
    // result alone, 1 when the selection changed.
    auto click = [&](i16 y, bool twice) {
        action_queue_record press = make_input(50, y, NO_KEY_CODE, -1, {primary_button, primary_click});
        if (twice) set_action_bit(&press, primary_double_click);
        action_queue_record release = make_input(50, y);
        uintptr_t changed = list_control_proc(control_message_click, window, 1, &pointer_to(press));
        list_control_proc(control_message_click, window, 1, &pointer_to(release));
        return changed;
    };
    EXPECT_EQ(click(10, false), 1u);
    EXPECT_EQ(click(30, true), 1u);  // another row: no double click
    EXPECT_EQ(std::count(logged_control_messages.begin(), logged_control_messages.end(), "3:2"), 0);
    // Row 1 was selected by the click before, so this double click counts and reaches item 2,
    // while the unchanged selection gives 0.
    EXPECT_EQ(click(30, true), 0u);
    EXPECT_EQ(std::count(logged_control_messages.begin(), logged_control_messages.end(), "3:2"), 1);
    EXPECT_EQ(get_list_item_row_count(window, 1), 2);
    EXPECT_EQ(get_list_item_row_count(window, 2), 0);  // not a list
}

}  // namespace
