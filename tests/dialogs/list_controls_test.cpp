/*
 * Checks the string, tag and keyed lists that stand on the plain list box, then a demo dialog and
 * the colour rule for selected text. The fixture opens a dialog with an item of each of these
 * kinds and a plain list; tests fill an item and read its rows back. Rows carry typed data, and
 * string lookups go by the value stored there, because sorting separates a row's number from its
 * string's number. The text encoding is global, so TearDown sets it back to 0.
 */
#include "dialogs/list_controls.h"

#include "dialogs/dialogs.h"
#include "dialogs/control_registry.h"
#include "dialogs/list_box.h"
#include "platform/text_encoding.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr i16 STRINGS = 1, TAGS = 2, KEYED = 3, PLAIN = 4;

std::string numbered_strings(i32 count)
{
    std::string text;
    for (i32 i = 0; i < count; i++) text += (i ? "\r\n" : "") + std::string("line ") + std::to_string(i);
    return text;
}

class ListControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<kit_tag> tags = {
            make_dialog_tag('tlst', "rectangle top 0 left 0 bottom 400 right 400\n"
                                    "item 'slst' id 1 top 0 left 0 bottom 104 right 200\n"
                                    "item 'lstg' id 2 top 110 left 0 bottom 214 right 200\n"
                                    "item 'lstp' id 3 top 220 left 0 bottom 324 right 200\n"
                                    "item 'list' id 4 top 330 left 0 bottom 390 right 200\n"),
            make_kit_text_tag('stli', "five", "alpha\r\nbeta\r\ngamma\r\ndelta\r\nepsilon", 'five'),
            make_kit_text_tag('stli', "forty", numbered_strings(40), 'frty'),
        };
        // A group with more tags than a tag list takes.
        for (i32 i = 0; i < 600; i++) {
            char name[32];
            // Zero padding makes name order match number order and lets the prefix "sound 00" pick
            // exactly 000 to 009. The identifier is the four-character code taken as an integer
            // plus i, so the 600 tags get 600 different ones.
            std::snprintf(name, sizeof(name), "sound %03d", i);
            tags.push_back(make_kit_text_tag('text', name, "x", tag('t000' + i)));
        }
        fixture = std::make_unique<dialog_fixture>(tags);
        ASSERT_TRUE(fixture->mounted);
        window = new_dialog('tlst', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
    }
    void TearDown() override
    {
        if (window) delete_dialog(window);
        fixture.reset();
        set_text_encoding(0);
    }
    std::vector<u32> string_values()
    {
        std::vector<u32> values;
        list_box *list = get_list_item_box(window, STRINGS);
        for (i32 i = 0; list && i < list->row_count; i++) {
            const string_list_row *row = static_cast<const string_list_row *>(list->rows[i].data);
            values.push_back(row->value);
        }
        return values;
    }
    // The item must be a list and the row must exist, since neither is checked here.
    bool selectable(i16 item, i32 row) { return get_list_item_box(window, item)->rows[row].flags & ROW_SELECTABLE; }

    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
};

TEST_F(ListControlsTest, StringListFillsFromTheMaskAndSelectsByValue)
{
    i16 five = get_string_list('five');
    ASSERT_NE(five, NONE);
    EXPECT_EQ(get_string_list_selection(window, STRINGS), NONE);
    // Mask bit n stands for string n: 0b101 takes strings 0 and 2, alpha and gamma, so value 2
    // ends up in row 1.
    fill_string_list_control(window, STRINGS, five, 0b101, false);
    ASSERT_EQ(string_values(), (std::vector<u32>{0, 2}));
    EXPECT_TRUE(selectable(STRINGS, 0));
    EXPECT_TRUE(selectable(STRINGS, 1));
    char text[STRING_LIST_TEXT_SIZE];
    ASSERT_TRUE(get_string_list_row_text(window, STRINGS, 1, text));
    EXPECT_STREQ(text, "gamma");
    EXPECT_FALSE(get_string_list_row_text(window, STRINGS, 2, text));
    EXPECT_EQ(get_string_list_selection(window, STRINGS), NONE);

    EXPECT_TRUE(select_string_list_value(window, STRINGS, 2));
    EXPECT_EQ(get_string_list_selection(window, STRINGS), 2);
    // String 1 has no row, so the call fails and leaves gamma selected, as the search below finds.
    EXPECT_FALSE(select_string_list_value(window, STRINGS, 1));
    // Row is both where the search starts and where it should go on: gamma is in row 1, so it
    // comes back as 2, and the second call finds nothing from there.
    i32 row = 0;
    ASSERT_TRUE(get_next_selected_string_list_text(window, STRINGS, text, &row));
    EXPECT_STREQ(text, "gamma");
    EXPECT_EQ(row, 2);
    EXPECT_FALSE(get_next_selected_string_list_text(window, STRINGS, text, &row));

    // Deleting the selected row leaves no selection; it does not pass to the row that remains.
    delete_string_list_value(window, STRINGS, 2);
    EXPECT_EQ(string_values(), (std::vector<u32>{0}));
    EXPECT_EQ(get_string_list_selection(window, STRINGS), NONE);
}

TEST_F(ListControlsTest, RowsPastTheMasksThirtyTwoBitsAreNotSelectable)
{
    i16 forty = get_string_list('frty');
    ASSERT_EQ(string_list_count(forty), 40);
    // The mask has no bit for strings 32 to 39. With the last argument true they still get rows,
    // which can be seen but not chosen.
    fill_string_list_control(window, STRINGS, forty, 0xFFFFFFFFu, true);
    std::vector<u32> values = string_values();
    ASSERT_EQ(values.size(), 40u);
    // Rows are kept in text order ("line 10" before "line 2"); each keeps its value.
    std::vector<bool> seen(40);
    // Selectability is checked by value, as row and value differ here. Forty rows holding 40
    // different values below 40 mean that each string has exactly one row. The range assertion
    // must come before value is used as an index.
    for (i32 i = 0; i < 40; i++) {
        u32 value = values[std::size_t(i)];
        ASSERT_LT(value, 40u);
        seen[value] = true;
        EXPECT_EQ(selectable(STRINGS, i), value < 32) << value;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 40);
    // Their rows keep their wrapped heights.
    EXPECT_TRUE(get_list_item_flags(window, STRINGS) & LIST_OWN_HEIGHTS);
    EXPECT_FALSE(select_string_list_value(window, STRINGS, 35));
}

TEST_F(ListControlsTest, LongTextsAreCutBeforeAWholeCharacter)
{
    // A row keeps at most 255 bytes. A two-byte unit that starts after 254 others would lose its
    // second half at that limit, so the cut falls at 254; one that starts after 253 ends exactly
    // at 255 and stays whole.
    struct {
        const char *name;
        i16 encoding;
        std::string text;
        std::size_t kept;
    } cases[] = {
        {"plain", 0, std::string(300, 'a'), 255},
        {"style code across the end", 0, std::string(254, 'a') + "|b" + std::string(40, 'c'), 254},
        {"two-byte character across the end", 1, std::string(254, 'a') + "\x82\xA0" + "zz", 254},
        {"two-byte character that fits", 1, std::string(253, 'a') + "\x82\xA0" + "zz", 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The encoding decides whether two bytes form one character, so it is set before the row
        // is made. The old row is then deleted, so that the new one is row 0.
        set_text_encoding(c.encoding);
        delete_list_item_rows(window, STRINGS, get_list_item_row_count(window, STRINGS), 0);
        ASSERT_EQ(add_string_list_row(window, STRINGS, c.text.c_str(), 7, true), 0);
        char text[STRING_LIST_TEXT_SIZE];
        ASSERT_TRUE(get_string_list_row_text(window, STRINGS, 0, text));
        EXPECT_EQ(std::string(text), c.text.substr(0, c.kept));
    }
}

TEST_F(ListControlsTest, TagListTakesAtMostFiveHundredTagsAndFindsItsSelectionAgain)
{
    fill_tag_list(window, TAGS, 'text', nullptr, nullptr, true);
    EXPECT_EQ(get_list_item_row_count(window, TAGS), TAG_LIST_MAXIMUM_ROWS);
    EXPECT_EQ(get_tag_list_selection(window, TAGS), NONE);
    // Rows in name order: the first is the lowest name found.
    const void *data = nullptr;
    u16 size = 0;
    ASSERT_TRUE(get_list_item_row(window, TAGS, 0, &data, &size));
    ASSERT_EQ(size, sizeof(tag_list_row));
    const tag_list_row *first = static_cast<const tag_list_row *>(data);
    EXPECT_EQ(first->group_tag, tag('text'));
    EXPECT_TRUE(tag_list_contains_name(window, TAGS, first->name));
    EXPECT_FALSE(tag_list_contains_name(window, TAGS, "no such tag"));
    select_list_item_row(window, TAGS, 0);
    // The selected row leads back to the same tag handle that a direct lookup by its group and
    // identifier gives.
    EXPECT_EQ(get_tag_list_selection(window, TAGS), find_tag('text', first->identifier));

    delete_list_item_rows(window, TAGS, get_list_item_row_count(window, TAGS), 0);
    // Capturing nothing, the lambda can serve as a plain function pointer. The name is compared
    // only after get_tag_info succeeds, since info has no contents before that.
    auto only_first_ten = [](tag_handle handle, void *) {
        tag_info info;
        return get_tag_info(handle, &info) && std::strncmp(info.name, "sound 00", 8) == 0;
    };
    fill_tag_list(window, TAGS, 'text', only_first_ten, nullptr, false);
    EXPECT_EQ(get_list_item_row_count(window, TAGS), 10);
}

TEST_F(ListControlsTest, KeyedRowsStayInKeyOrder)
{
    // The key -2 has to come first, which shows that keys are compared as signed numbers; read as
    // unsigned it would be 65534 and come last.
    for (i16 key : {5, 1, 3, -2}) {
        keyed_text_row row = {};
        row.key = key;
        std::snprintf(row.text, sizeof(row.text), "key %d", key);
        // The size covers the 2-byte key, the text and its ending zero, not the whole struct: "key
        // -2" makes 2 + 6 + 1 = 9.
        add_list_item_row(window, KEYED, &row, u16(2 + std::strlen(row.text) + 1), 12, true);
    }
    std::vector<i16> keys;
    for (i32 i = 0; i < get_list_item_row_count(window, KEYED); i++) {
        const void *data = nullptr;
        u16 size = 0;
        ASSERT_TRUE(get_list_item_row(window, KEYED, i, &data, &size));
        i16 key;
        // Copying the bytes out makes no demand on the alignment of the row data.
        std::memcpy(&key, data, sizeof(key));
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<i16>{-2, 1, 3, 5}));
}

TEST_F(ListControlsTest, OperationsOnAnotherKindOfItemDoNothing)
{
    i16 five = get_string_list('five');
    // Tag and keyed items are lists too, but their rows have another layout, so being a list is
    // not enough for a string list call to go ahead. Item 99 is not in the dialog at all.
    for (i16 item : {TAGS, KEYED, PLAIN, i16(99)}) {
        SCOPED_TRACE(item);
        fill_string_list_control(window, item, five, ~0u, true);
        EXPECT_EQ(add_string_list_row(window, item, "x", 1, true), NONE);
        EXPECT_EQ(get_string_list_selection(window, item), NONE);
        char text[STRING_LIST_TEXT_SIZE];
        EXPECT_FALSE(get_string_list_row_text(window, item, 0, text));
    }
    // The same rule the other way round: a tag fill must leave a string list empty.
    fill_tag_list(window, STRINGS, 'text', nullptr, nullptr, true);
    EXPECT_EQ(get_list_item_row_count(window, STRINGS), 0);
    EXPECT_EQ(get_list_item_row_count(window, PLAIN), 0);
    EXPECT_EQ(get_tag_list_selection(window, STRINGS), NONE);
}

}  // namespace

namespace {

// The demo data's dialog of every list-based control, with its five choices.
TEST(ListControlsDemo, TheDemoDialogHoldsEachControlAndItsChoices)
{
    dialog_fixture fixture({make_dialog_tag('tlst', read_content("interface/list_controls.dialog")),
                            make_kit_text_tag('stli', "list choices", read_content("strings/tlst.txt"), 'tlst')});
    ASSERT_TRUE(fixture.mounted);
    dialog *window = new_dialog('tlst', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    settle_dialogs();
    const std::pair<i16, u32> items[] = {{1, 'slst'}, {2, 'popu'}, {3, 'lstg'}, {4, 'lstp'},
                                         {5, 'plli'}, {6, 'chat'}, {7, 'tabc'}, {8, 'ipop'}};
    for (const auto &[id, code] : items) {
        dialog_item *item = find_dialog_item(window, id);
        ASSERT_NE(item, nullptr) << id;
        // The procedure is compared with the one registered for the code, so a wrong id or control
        // kind in the content shows up here.
        EXPECT_EQ(item->procedure, find_control_type(code)) << id;
    }
    i16 choices = get_string_list('tlst');
    EXPECT_EQ(string_list_count(choices), 5);
    // 0x1F sets the five lowest bits, one for each choice.
    fill_string_list_control(window, 1, choices, 0x1F, false);
    EXPECT_EQ(get_list_item_row_count(window, 1), 5);
    // Items are drawn in the order of their index: the pop-up after the list it opens over.
    EXPECT_LT(get_dialog_item_index(window, 1), get_dialog_item_index(window, 2));
    // The fixture is a local here, so the dialog has to go before the end of the scope takes the
    // fixture away.
    delete_dialog(window);
}


// A selected row's text keeps its own colour where it reads on the highlight,
// and otherwise takes black or white, whichever stands further from it.
TEST(ListControlsColours, SelectedTextReadsOnItsHighlight)
{
    const rgb_color white = {65535, 65535, 65535, 0}, black = {0, 0, 0, 0}, grey = {40000, 40000, 40000, 0},
                    navy = {6000, 9000, 22000, 0}, gold = {60000, 47000, 9000, 0};
    struct case_data {
        rgb_color fill, wanted, expected;
    };
    // The first and last cases are the same two colours swapped. Contrast does not depend on which
    // is the text, so both pairs fall short, and black wins both times because both fills are
    // light. Navy text is kept on white but replaced on navy, so the answer depends on the pair,
    // not on the wanted colour alone.
    const case_data cases[] = {
        {white, grey, black},  // grey on white: about 3:1
        {white, navy, navy},   // already reads
        {navy, navy, white},   // the text would vanish
        {navy, gold, gold},
        {grey, white, black},  // white on mid grey: below 4.5:1
    };
    for (const case_data &c : cases) {
        const rgb_color got = readable_text_color(&c.fill, &c.wanted);
        EXPECT_EQ(got.red, c.expected.red);
        EXPECT_EQ(got.green, c.expected.green);
        EXPECT_EQ(got.blue, c.expected.blue);
    }
}

}  // namespace
