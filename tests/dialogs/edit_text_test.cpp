/*
 * Feeds key records, selection calls and control messages to text buffers and checks the text,
 * cursor, selection, caret and drawn pixels that result. The first tests make a buffer on its own;
 * the control tests open a small dialog under a clock they set by hand; the last one compares two
 * drawings of the same field. The text encoding is shared by the whole program, so a test that
 * changes it must put 0 back before the next one runs. Offsets into texts count bytes, not
 * characters.
 */
#include "dialogs/edit_text.h"

#include "dialogs/dialogs.h"
#include "dialogs/bitmaps.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/fonts.h"
#include "interface/interface_definition.h"
#include "dialogs/simple_controls.h"
#include "platform/text_encoding.h"
#include "foundation/system.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

enum : u16 { UP = 72, DOWN = 73, LEFT = 74, RIGHT = 75, BACKSPACE = 29, TAB = 30, DELETE = 79, HOME = 77, END = 80 };

// One key press of a script. Keys that type nothing carry character -1, and `shift` becomes the
// action bit shift_modifier on the record.
struct key {
    u16 code;
    i16 character;
    bool shift;
};
// The cast through u8 keeps characters from 0x80 up positive where char is signed; without it 0xFF
// would turn into -1, which the scripts use for "no character". Code 200 is none of the editing
// keys above, so the character is what counts.
key typed(char c) { return {200, i16(u8(c)), false}; }

// `start` and `end` are the selection before the first key; `cursor` and `selection_end` are the
// one expected after the last. Equal ends mean a bare cursor with nothing selected.
struct key_case {
    const char *name;
    i16 encoding;
    const char *text;
    i32 start, end;
    u32 options;
    i32 limit;
    std::vector<key> keys;
    std::string expected;
    i16 cursor, selection_end;
};

TEST(TextBuffer, KeyScriptsGiveTextCursorAndSelection)
{
    // The literal is split because "\xA0b" would take the 'b' as another hex digit. The pair fills
    // bytes 1 and 2 and 'b' is byte 3, so 0, 1, 3 and 4 are the legal cursor positions and 2 would
    // cut the character in half.
    const std::string jis = "a\x82\xA0" "b";  // 'a', one two-byte character, 'b'
    // Two rules hide in the rows. Shift widens the selection from either end without a fixed
    // anchor: from a cursor at 2 in "abcd", shift+END gives 2..4 and shift+HOME then gives 0..4,
    // not 0..2. A limit of n leaves room for n - 2 typed characters, so with 5 the 'd' is refused
    // after "abc", and with 3 typing 'z' over a selected "abc" still leaves "z".
    const key_case cases[] = {
        {"type at the cursor", 0, "ac", 1, 1, 0, 256, {typed('b')}, "abc", 2, 2},
        {"typing replaces the selection", 0, "hello", 1, 4, 0, 256, {typed('X')}, "hXo", 2, 2},
        {"backspace at 0 does nothing", 0, "abc", 0, 0, 0, 256, {{BACKSPACE, -1, false}}, "abc", 0, 0},
        {"backspace deletes the selection", 0, "abcd", 1, 3, 0, 256, {{BACKSPACE, -1, false}}, "ad", 1, 1},
        {"delete at the end does nothing", 0, "ab", 2, 2, 0, 256, {{DELETE, -1, false}}, "ab", 2, 2},
        {"delete before the cursor's character", 0, "abc", 1, 1, 0, 256, {{DELETE, -1, false}}, "ac", 1, 1},
        {"left and right step", 0, "abc", 1, 1, 0, 256, {{RIGHT, -1, false}, {RIGHT, -1, false}, {RIGHT, -1, false}, {LEFT, -1, false}}, "abc", 2, 2},
        {"shift extends", 0, "abcd", 1, 1, 0, 256, {{RIGHT, -1, true}, {RIGHT, -1, true}}, "abcd", 1, 3},
        {"up and down", 0, "abcd", 2, 2, 0, 256, {{DOWN, -1, true}, {UP, -1, true}}, "abcd", 0, 4},
        {"end after the whole text adds to it", 0, "Ford film", 0, 9, 0, 256, {{END, -1, false}, typed('!')}, "Ford film!", 10, 10},
        {"home before the whole text adds to it", 0, "film", 0, 4, 0, 256, {{HOME, -1, false}, typed('A')}, "Afilm", 1, 1},
        {"shift with home and end selects", 0, "abcd", 2, 2, 0, 256, {{END, -1, true}, {HOME, -1, true}}, "abcd", 0, 4},
        {"home and end ignored with the cursor keys", 0, "abcd", 2, 2, TEXT_BUFFER_NO_CURSOR_KEYS, 256, {{HOME, -1, false}, {END, -1, false}}, "abcd", 2, 2},
        {"cursor keys ignored", 0, "abcd", 2, 2, TEXT_BUFFER_NO_CURSOR_KEYS, 256, {{LEFT, -1, false}}, "abcd", 2, 2},
        {"digits only", 0, "", 0, 0, TEXT_BUFFER_DIGITS_ONLY, 256, {typed('1'), typed('x'), typed('-'), typed(' ')}, "1-", 2, 2},
        {"the limit keeps limit - 2 characters", 0, "", 0, 0, 0, 5, {typed('a'), typed('b'), typed('c'), typed('d')}, "abc", 3, 3},
        {"a refused character still deletes the selection", 0, "abc", 0, 3, 0, 3, {typed('z')}, "z", 1, 1},
        {"a limit of 0 is taken as 2", 0, "", 0, 0, 0, 0, {typed('a')}, "", 0, 0},
        {"two-byte left steps over both bytes", 1, jis.c_str(), 4, 4, 0, 256, {{LEFT, -1, false}, {LEFT, -1, false}}, jis, 1, 1},
        {"two-byte backspace removes both bytes", 1, jis.c_str(), 3, 3, 0, 256, {{BACKSPACE, -1, false}}, "ab", 1, 1},
        {"two-byte delete and right", 1, jis.c_str(), 1, 1, 0, 256, {{RIGHT, -1, true}, {DELETE, -1, false}}, "ab", 1, 1},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case before any text goes in, because the encoding decides which bytes pair
        // up when the cursor steps or deletes.
        set_text_encoding(c.encoding);
        rectangle bounds = {0, 0, 20, 400};
        text_buffer *buffer = new_text_buffer(&bounds, c.options);
        ASSERT_NE(buffer, nullptr);
        // Text first, then limit, then selection. The row with limit 3 thus starts from three
        // characters, more than typing could reach under it, and the selection needs the text in
        // place because its ends are clamped to the text's length.
        set_text_buffer_text(buffer, c.text);
        set_text_buffer_max_length(buffer, c.limit);
        set_text_buffer_selection(buffer, c.start, c.end);
        for (const key &k : c.keys) {
            action_queue_record record = make_input(0, 0, k.code, k.character, {});
            if (k.shift) set_action_bit(&record, shift_modifier);
            text_buffer_handle_key(buffer, &record);
        }
        // Wrapped in a std::string so that the contents are compared and not two pointers.
        EXPECT_EQ(std::string(get_text_buffer_text(buffer)), c.expected);
        i16 start, end;
        get_text_buffer_selection(buffer, &start, &end);
        EXPECT_EQ(start, c.cursor);
        EXPECT_EQ(end, c.selection_end);
        delete_text_buffer(buffer);
    }
    set_text_encoding(0);
}

TEST(TextBuffer, LimitsAndClampsOfTheCalls)
{
    rectangle bounds = {0, 0, 20, 4000};
    text_buffer *buffer = new_text_buffer(&bounds, TEXT_BUFFER_MAY_OVERFLOW);
    // 256 typed: 254 kept.
    action_queue_record record = make_input(0, 0, 200, 'q', {});
    // The same record is sent 300 times; the 46 presses after the 254th must change nothing. 254
    // is again the limit minus 2, with the limit at 256.
    for (i32 i = 0; i < 300; i++) text_buffer_handle_key(buffer, &record);
    EXPECT_EQ(std::strlen(get_text_buffer_text(buffer)), 254u);
    // Texts set are cut at 255 bytes, on a whole character.
    std::string long_text(400, 'x');
    set_text_buffer_text(buffer, long_text.c_str());
    EXPECT_EQ(std::strlen(get_text_buffer_text(buffer)), 255u);
    set_text_encoding(1);
    // 254 + 2 + 1 = 257 bytes. A plain cut at 255 would keep the lead byte 0x82 without its trail
    // byte, so the cut has to fall back to 254.
    std::string pairs = std::string(254, 'y') + "\x82\xA0" "z";
    set_text_buffer_text(buffer, pairs.c_str());
    EXPECT_EQ(std::strlen(get_text_buffer_text(buffer)), 254u);
    set_text_encoding(0);
    // Selections: both ends within the text, then ordered.
    set_text_buffer_text(buffer, "abcdef");
    // The text is 6 bytes long, so {2, 99} becomes 2..6 and {-3, 2} becomes 0..2. Reversed ends
    // are not swapped: {5, 1} gives 1..1, the start coming down to the end.
    struct {
        i32 start, end;
        i16 cursor, selection_end;
    } const selections[] = {{-3, 2, 0, 2}, {2, 99, 2, 6}, {5, 1, 1, 1}, {-5, -2, 0, 0}, {9, 9, 6, 6}};
    for (const auto &s : selections) {
        set_text_buffer_selection(buffer, s.start, s.end);
        i16 start, end;
        get_text_buffer_selection(buffer, &start, &end);
        EXPECT_EQ(start, s.cursor) << s.start << ' ' << s.end;
        EXPECT_EQ(end, s.selection_end) << s.start << ' ' << s.end;
    }
    set_text_buffer_cursor(buffer, -7);
    i16 start, end;
    get_text_buffer_selection(buffer, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    // A limit above the ceiling is lowered to 256 rather than refused.
    set_text_buffer_max_length(buffer, 100000);
    EXPECT_EQ(buffer->length_limit, 256);
    delete_text_buffer(buffer);
}

// ---------------------------------------------------------------- the control

u32 fake_time = 0;
// Stands in for the control's clock through the edit_text_clock pointer, so a test moves time by
// writing fake_time and never has to wait.
u32 fake_clock() { return fake_time; }

// Gives each test a newly opened dialog with three fields: 1 holds "first", 2 is a 'pass' item
// holding "secret", and 3 has flags 0x40 and holds "12".
class EditControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes in before the dialog is opened, so times read while it opens or settles
        // already come from fake_time. The tests count from 10000.
        edit_text_clock = fake_clock;
        fake_time = 10000;
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{make_dialog_tag('edts',
            "rectangle top 0 left 0 bottom 200 right 400\n"
            "item 'edit' id 1 top 10 left 10 bottom 30 right 300 text \"first\"\n"
            "item 'pass' id 2 top 40 left 10 bottom 60 right 300 text \"secret\"\n"
            "item 'edit' id 3 top 70 left 10 bottom 90 right 300 flags 0x40 text \"12\"\n")});
        // A fatal failure in SetUp makes GoogleTest skip the test's body but still run TearDown.
        ASSERT_TRUE(fixture->mounted);
        window = new_dialog('edts', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND | DIALOG_TAB_TO_ITEM);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
    }
    void TearDown() override
    {
        // The fixture is destroyed while the fake clock is still installed; after that the pointer
        // is cleared so no later test runs on it.
        fixture.reset();
        edit_text_clock = nullptr;
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
};

TEST_F(EditControlTest, FocusSelectsAllAndLeavingPutsTheCursorAtTheEnd)
{
    set_dialog_focus(window, 1);
    i16 start, end;
    get_text_buffer_selection(get_edit_text_buffer(window, 1), &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 5);
    // Moving on from field 1 reduces its selection to a cursor at 5, the end of "first", while
    // field 2 gets all 6 bytes of "secret" selected.
    ASSERT_TRUE(focus_next_dialog_item(window, true));
    EXPECT_EQ(get_dialog_focus(window), 2);
    get_text_buffer_selection(get_edit_text_buffer(window, 1), &start, &end);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(end, 5);
    get_text_buffer_selection(get_edit_text_buffer(window, 2), &start, &end);
    EXPECT_EQ(end, 6);

    // A disabled field refuses the focus.
    set_dialog_item_enabled(window, 3, false);
    // The focus message takes the address of a u32, here 1 for gaining the focus; the result 0 is
    // the refusal.
    u32 on = 1;
    EXPECT_EQ(edit_text_control_proc(control_message_focus, window, 3, &on), 0u);

    // The digits-only option comes with the definition's flags; 'pass' hides its text.
    EXPECT_TRUE(test_text_buffer_flags(get_edit_text_buffer(window, 3), TEXT_BUFFER_DIGITS_ONLY));
    EXPECT_TRUE(test_text_buffer_flags(get_edit_text_buffer(window, 2), TEXT_BUFFER_HIDDEN));
    EXPECT_FALSE(test_text_buffer_flags(get_edit_text_buffer(window, 1), TEXT_BUFFER_HIDDEN));
    char text[8];
    // Hiding does not alter the stored text: it reads back in full, and its 6 bytes and terminator
    // fit the 8-byte array.
    get_edit_text(window, 2, text, sizeof(text));
    EXPECT_STREQ(text, "secret");
    // The size counts the terminator, so 3 leaves two characters of "first".
    get_edit_text(window, 1, text, 3);
    EXPECT_STREQ(text, "fi");
}

TEST_F(EditControlTest, CaretIsOnForTheFirstHalfOfEachSecondAfterAKey)
{
    set_dialog_focus(window, 1);
    // Focus has selected the whole text, and a typed 'z' would replace it; this makes the
    // selection a bare cursor at 2 first.
    set_edit_text_selection(window, 1, 2, 2);
    action_queue_record record = make_input(0, 0, 200, 'z', {});
    // The key message takes the address of a pointer to the record, not of the record, hence the
    // extra variable.
    const action_queue_record *pointer = &record;
    ASSERT_EQ(edit_text_control_proc(control_message_key, window, 1, &pointer), 1u);
    text_buffer *buffer = get_edit_text_buffer(window, 1);
    std::vector<bool> shown;
    // Samples on both sides of each half second counted from the key at 10000: 499 is still on,
    // 500 is off, and 1000 starts the next second with the caret on again.
    for (u32 after : {0u, 499u, 500u, 999u, 1000u, 1499u, 1500u}) {
        fake_time = 10000 + after;
        u8 scratch[64] = {};
        edit_text_control_proc(control_message_idle, window, 1, scratch);
        shown.push_back(test_text_buffer_flags(buffer, TEXT_BUFFER_CARET_SHOWN));
    }
    EXPECT_EQ(shown, (std::vector<bool>{true, true, false, false, true, true, false}));
    // The clock wrapping past zero keeps the count.
    buffer->key_time = 0xFFFFFF80u;  // 384 ms before
    // 0x100 - 0xFFFFFF80 in 32-bit unsigned arithmetic is 0x180, or 384, which lies in the first
    // half second. The last sample left the caret off, so finding it on shows that this idle
    // message worked it out anew.
    fake_time = 0x100;
    u8 scratch[64] = {};
    edit_text_control_proc(control_message_idle, window, 1, scratch);
    EXPECT_TRUE(test_text_buffer_flags(buffer, TEXT_BUFFER_CARET_SHOWN));
    // Not the focused item: no blinking.
    EXPECT_EQ(edit_text_control_proc(control_message_idle, window, 3, scratch), 0u);
}


// ---------------------------------------------------------------- drawing

// The field's text starts the font's inset in from its left: the selection's
// band and the caret stand at the letters, not an inset to their left (where
// the band would leave a selected letter's right edge black on black).
TEST(TextBufferDrawing, TheBandAndTheCaretStandAtTheLettersPenPositions)
{
    reset_interface_fonts();
    std::vector<u8> font_data;
    std::string problem;
    ASSERT_TRUE(build_small_test_font(&font_data, &problem)) << problem;
    dialog_fixture fixture({make_kit_tag('font', "interface 10", font_data, 'k3s1')});
    ASSERT_TRUE(fixture.mounted);
    // The fonts come up after the fixture has mounted the tag, since the interface font looked up
    // below is loaded from it.
    initialize_fonts();
    initialize_fonts_for_new_map();
    const rectangle field = {10, 20, 30, 180};
    text_buffer *buffer = new_text_buffer(&field, 0);
    ASSERT_NE(buffer, nullptr);
    const i16 font = get_interface_font(i16(buffer->font));
    const font_definition *definition = get_font(font);
    ASSERT_NE(definition, nullptr);
    // With an inset of 0 the letters would start at the field's left edge, and the test could not
    // tell the right position from the wrong one.
    ASSERT_GT(definition->inset, 0);
    // Spaces draw no letter: only the band or the caret changes the field.
    set_text_buffer_text(buffer, "    ");
    const i32 pen = field.left + definition->inset;
    const i32 width = get_text_width(font, -1, "    ");

    // The columns of row `y` that differ between two drawings of the field.
    auto changed_columns = [&](bool focused, u32 options_on) {
        std::vector<i32> columns;
        bitmap *plain = new_bitmap(200, 40, 400, PIXEL_FORMAT_1555, 0);
        bitmap *shown = new_bitmap(200, 40, 400, PIXEL_FORMAT_1555, 0);
        // The extra options are set on the shared buffer itself, so the old value is kept and put
        // back; otherwise the caret flag would leak into the next drawing.
        const u32 options = buffer->options;
        draw_text_buffer(buffer, plain, false);
        buffer->options |= options_on;
        draw_text_buffer(buffer, shown, focused);
        buffer->options = options;
        // Row 20, the middle of the field's 10..30, stands for the whole height. A pixel is 2
        // bytes, so the comparison below covers exactly one column at a time.
        const i32 y = (field.top + field.bottom) / 2;
        for (i32 x = 0; x < 200; x++)
            if (std::memcmp(get_bitmap_row_address(plain, i16(x), i16(y)), get_bitmap_row_address(shown, i16(x), i16(y)), 2))
                columns.push_back(x);
        dispose_pointer(plain);
        dispose_pointer(shown);
        return columns;
    };

    set_text_buffer_selection(buffer, 0, 4);
    const std::vector<i32> band = changed_columns(true, 0);
    // Must stop here on an empty list, because front() and back() of an empty vector are
    // undefined.
    ASSERT_FALSE(band.empty()) << "no band drawn";
    EXPECT_EQ(band.front(), pen);
    // The band covers `width` columns starting at the pen, so its last column is one short of pen
    // + width.
    EXPECT_EQ(band.back(), pen + width - 1);

    set_text_buffer_selection(buffer, 4, 4);
    // The caret is a single column just after the fourth space. It is drawn with `focused` false,
    // so the flag alone brings it out.
    EXPECT_EQ(changed_columns(false, TEXT_BUFFER_CARET_SHOWN), std::vector<i32>{pen + width});

    delete_text_buffer(buffer);
    dispose_fonts();
    reset_interface_fonts();
}

}  // namespace
