/*
 * Checks how a chat list turns messages into rows: where lines break for each kind of message,
 * what is cut, which rows stay when the list is full, and in which colours names are drawn.
 * Messages go in through add_chat_message and are read back as copies of the chat_row records from
 * the list box behind the item. Widths are measured with the list's own font, so the font has to
 * be mounted and set up before the dialog is made.
 */
#include "dialogs/chat_control.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "foundation/system.h"
#include "dialogs/list_box.h"
#include "interface/interface_definition.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Item ids in the dialog below: one list of usual width and one that is a single pixel wide.
constexpr i16 CHAT = 1, NARROW = 2;

// Holds a settled dialog with both lists, and the list box of the wide one for its font, bounds
// and scroll position.
class ChatControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_interface_fonts();
        std::vector<u8> font;
        std::string problem;
        ASSERT_TRUE(build_small_test_font(&font, &problem)) << problem;
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('chts', "rectangle top 0 left 0 bottom 300 right 400\n"
                                    "item 'chat' id 1 top 0 left 0 bottom 200 right 300\n"
                                    "item 'chat' id 2 top 210 left 0 bottom 260 right 1\n"),
            make_kit_tag('font', "interface 10", font, 'k3s1')});
        ASSERT_TRUE(fixture->mounted);
        initialize_fonts();
        initialize_fonts_for_new_map();
        window = new_dialog('chts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
        // Belongs to the dialog; it is not freed here and is gone once the dialog is deleted.
        list = get_list_item_box(window, CHAT);
        ASSERT_NE(list, nullptr);
        // Without a font text has no width, and the checks on where lines break would pass without
        // testing anything.
        ASSERT_NE(list->font, NONE);
    }
    void TearDown() override
    {
        // SetUp may have failed before the dialog existed. The dialog is deleted before the fonts
        // and tags that it uses.
        if (window) delete_dialog(window);
        dispose_fonts();
        fixture.reset();
        reset_interface_fonts();
    }
    // Copies the rows out, so the result stays good when the list changes afterwards. The size
    // check comes before the cast is relied on.
    std::vector<chat_row> rows(i16 item)
    {
        std::vector<chat_row> out;
        for (i32 i = 0; i < get_list_item_row_count(window, item); i++) {
            const void *data = nullptr;
            u16 size = 0;
            EXPECT_TRUE(get_list_item_row(window, item, i, &data, &size));
            EXPECT_EQ(size, sizeof(chat_row));
            out.push_back(*static_cast<const chat_row *>(data));
        }
        return out;
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
    list_box *list = nullptr;
};

// Gives "word0 word1 word2" and so on with single spaces. 60 words make 409 characters, less than
// one row can store, so it is the width that breaks them.
std::string words(i32 count)
{
    std::string text;
    for (i32 i = 0; i < count; i++) text += (i ? " " : "") + std::string("word") + std::to_string(i);
    return text;
}

TEST_F(ChatControlTest, MessagesWrapIntoTheirKindsColumnsKeepingEveryByte)
{
    EXPECT_EQ(list->default_row_height, get_font_line_height(list->font) + 2);
    // The name columns are measured in widths of "M": a column takes 9 of them and 6 pixels more.
    i32 m = get_text_width(list->font, 1, "M");
    // What is left for text in a row without names: the list's width less its scroll bar and 8
    // pixels.
    i32 full = list->bounds.right - list->bounds.left - list->scroll_bar_width - 8;
    // A private message gives up two name columns in its first row (18 M and 12 pixels) but just
    // one in the rows after it. The other named kinds give up one throughout, and a plain line
    // none.
    struct {
        i16 kind;
        i16 continued;
        i32 first_width, later_width;
    } cases[] = {
        {CHAT_MESSAGE, CHAT_MESSAGE_CONTINUED, full - 9 * m - 6, full - 9 * m - 6},
        {CHAT_PRIVATE_MESSAGE, CHAT_TWO_NAMES_CONTINUED, full - 18 * m - 12, full - 9 * m - 6},
        {CHAT_NAMED_MESSAGE, CHAT_TWO_NAMES_CONTINUED, full - 9 * m - 6, full - 9 * m - 6},
        {CHAT_LINE, CHAT_LINE, full, full},
    };
    const std::string text = words(60);
    rgb_color red = {0xFFFF, 0, 0, 0}, blue = {0, 0, 0xFFFF, 0};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // Empties the list, so that row 0 is the first line of this case's message.
        delete_list_item_rows(window, CHAT, get_list_item_row_count(window, CHAT), 0);
        add_chat_message(window, CHAT, c.kind, "Ann", &red, "Bo", &blue, text.c_str(), nullptr);
        std::vector<chat_row> added = rows(CHAT);
        // At least three rows are needed to see the first row's kind and more than one
        // continuation.
        ASSERT_GE(added.size(), 3u);
        std::string joined;
        for (std::size_t i = 0; i < added.size(); i++) {
            EXPECT_EQ(added[i].kind, i == 0 ? c.kind : c.continued) << i;
            EXPECT_LT(get_text_width(list->font, -1, added[i].text), i == 0 ? c.first_width : c.later_width) << i;
            EXPECT_STREQ(added[i].sender, "Ann");
            EXPECT_EQ(added[i].receiver_color.blue, 0xFFFF);
            EXPECT_EQ(added[i].text_color.red, 0xFFFF);  // white when none is given
            EXPECT_EQ(added[i].text_color.green, 0xFFFF);
            joined += added[i].text;
        }
        // The joined rows must equal the message, so the space at a break has to stay in one of
        // the two rows.
        EXPECT_EQ(joined, text);
    }
}

TEST_F(ChatControlTest, KindsBeyondFourAndLongNamesAreHandled)
{
    // These kinds are outside the ones a message may be added with and must leave the list empty.
    for (i16 kind : {i16(-1), i16(5), i16(6), i16(7)}) add_chat_message(window, CHAT, kind, "a", nullptr, nullptr, nullptr, "x", nullptr);
    EXPECT_EQ(get_list_item_row_count(window, CHAT), 0);
    std::string name(40, 'n');
    add_chat_message(window, CHAT, CHAT_PRIVATE_MESSAGE, name.c_str(), nullptr, name.c_str(), nullptr, "hi", nullptr);
    std::vector<chat_row> added = rows(CHAT);
    ASSERT_EQ(added.size(), 1u);
    // A name of 40 characters keeps 31, which leaves a byte for the NUL.
    EXPECT_EQ(std::string(added[0].sender), name.substr(0, 31));
    EXPECT_EQ(std::string(added[0].receiver), name.substr(0, 31));
}

TEST_F(ChatControlTest, TheNewestSixtyFourLinesStayWithTheBottomShown)
{
    for (i32 i = 0; i < 65; i++)
        add_chat_message(window, CHAT, CHAT_LINE, nullptr, nullptr, nullptr, nullptr, ("line " + std::to_string(i)).c_str(), nullptr);
    std::vector<chat_row> added = rows(CHAT);
    ASSERT_EQ(added.size(), 64u);
    EXPECT_STREQ(added.front().text, "line 1");
    EXPECT_STREQ(added.back().text, "line 64");
    // Needed for the next check: if the rows fitted into the view, there would be no bottom to
    // scroll to.
    EXPECT_GT(get_list_content_height(list), get_list_view_height(list));
    EXPECT_EQ(list->scroll, get_list_content_height(list) - get_list_view_height(list));
}

TEST_F(ChatControlTest, UnbreakableTextsAndNarrowListsStillEndInLinesThatFit)
{
    // Without a font nothing has width: only the line's own size cuts it.
    set_chat_font(window, CHAT, NONE);
    std::string text(2000, 'x');
    add_chat_message(window, CHAT, CHAT_LINE, nullptr, nullptr, nullptr, nullptr, text.c_str(), nullptr);
    std::vector<chat_row> added = rows(CHAT);
    // A row stores up to 511 characters: three full rows take 1533 of the 2000 and the fourth the
    // other 467.
    ASSERT_EQ(added.size(), 4u);
    std::string joined;
    for (const chat_row &row : added) {
        EXPECT_LE(std::strlen(row.text), 511u);
        joined += row.text;
    }
    EXPECT_EQ(joined, text);

    // A list one pixel wide: one character a line, the oldest falling off.
    add_chat_message(window, NARROW, CHAT_MESSAGE, "Ann", nullptr, nullptr, nullptr, words(30).c_str(), nullptr);
    std::vector<chat_row> narrow = rows(NARROW);
    // 30 words make 199 characters and so 199 rows, of which the newest 64 stay. Names and margins
    // leave no room at all here, yet each row must take a character, or the breaking would not
    // come to an end.
    ASSERT_EQ(narrow.size(), 64u);
    for (const chat_row &row : narrow) EXPECT_EQ(std::strlen(row.text), 1u);
}

TEST_F(ChatControlTest, NamesAreDrawnInTheirColours)
{
    rgb_color green = {0, 0xFFFF, 0, 0};
    // The text is given no colour and so is white; green pixels can come from the name alone.
    add_chat_message(window, CHAT, CHAT_MESSAGE, "WWWW", &green, nullptr, nullptr, "....", nullptr);
    bitmap *target = new_bitmap(400, 300, 800, PIXEL_FORMAT_1555, 0);  // cleared to black
    ASSERT_NE(target, nullptr);
    invalidate_dialog(window);
    draw_dialog(target, window);
    i32 m = get_text_width(list->font, 1, "M");
    // Green is counted apart on both sides of the name column's right edge, which lies 9 M and 6
    // pixels from the list's left.
    i32 green_in_name = 0, green_elsewhere = 0;
    for (i32 y = 0; y < 200; y++)
        for (i32 x = 0; x < 300; x++) {
            u16 pixel;
            std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 2);
            // Green must be high and red and blue low, each out of 31. White text is high in all
            // three and is not counted.
            bool is_green = ((pixel >> 5) & 0x1F) > 20 && ((pixel >> 10) & 0x1F) < 8 && (pixel & 0x1F) < 8;
            if (!is_green) continue;
            (x < list->bounds.left + 9 * m + 6 ? green_in_name : green_elsewhere)++;
        }
    EXPECT_GT(green_in_name, 0);
    EXPECT_EQ(green_elsewhere, 0);
    dispose_pointer(target);
}

}  // namespace
