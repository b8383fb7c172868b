/*
 * Exercises the scrolling text control, the picture presentations that run credits with it, and
 * the blending of text into a bitmap. The main fixture replaces the shell's iterate hook and the
 * presentation clock with scripted ones, so a presentation runs without waiting for real time:
 * each pass calls feed_one, which steps the frame counter, runs the fades and delivers one queued
 * record. The script lives in file-level variables that SetUp resets before each test. The last
 * test uses an OpenGL context instead and reads the finished pixels back.
 */
#include "dialogs/scrolling_text.h"

#include "dialogs/banner_colour_number.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/picture_control.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "render/opengl_frame.h"
#include "render/screen.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/gl_test_context.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr u16 TYPED_KEY = 200;

// The script is kept at file level because the shell hook is a plain function pointer and cannot
// carry state of its own.
std::vector<action_queue_record> queued;
i32 shell_passes;
bool frames_frozen;
u32 fake_clock;

// One shell pass: the frame counter steps (unless frozen), the fades run,
// one scripted record goes to the dialogs.
i32 feed_one()
{
    shell_passes++;
    // With the counter frozen, only the clock can let a presentation pass end.
    if (!frames_frozen) dialog_test_frame++;
    draw_dialog_bitmaps();
    update_dialog_animations();
    if (!queued.empty()) {
        // Copied before the erase, which would leave a reference to the front element pointing at
        // the wrong record.
        action_queue_record record = queued.front();
        queued.erase(queued.begin());
        dispatch_dialog_event(&record);
    }
    return 0;
}

// Time moves by one on each read, so a loop that polls the clock comes to an end without any real
// delay.
u32 step_clock()
{
    return fake_clock += 1;
}

std::vector<kit_tag> interface_fonts()
{
    std::vector<u8> data;
    std::string problem;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return its tags. The one font built here is then stored under five codes.
    EXPECT_TRUE(kit_build_font_text("face dejavu/DejaVuSans.ttf\npixels 14\nencoding mac-roman\ncodes 32-126\n", &data,
                                    &problem))
        << problem;
    std::vector<kit_tag> tags;
    for (tag code : {'k3s1', 'k3s2', 'k3s3', 'k3s4', 'k3s5'})
        tags.push_back(make_kit_tag('font', std::string("interface ") + tag_to_string(code), data, code));
    return tags;
}

const char *const presentation_items = "rectangle top 0 left 0 bottom 1200 right 1600\n"
                                       "item 'prol' id 3 top 200 left 200 bottom 1000 right 1400\n"
                                       "item 'stat' id 4 top 0 left 0 bottom 100 right 1600\n"
                                       "item 'bitm' id 6 top 0 left 0 bottom 1200 right 1600\n";

// The parameter is the screen height. 480 goes with a width of 640, any other height with 1024.
// Item 3 is the scrolling text in the 'scro' dialog, while 'note' has no item 3 and serves the
// case of a missing text.
class ScrollingText : public ::testing::TestWithParam<i16> {
protected:
    void SetUp() override
    {
        i16 height = GetParam();
        std::vector<kit_tag> tags = interface_fonts();
        tags.push_back(make_dialog_tag('scro', "rectangle top 0 left 0 bottom 300 right 300\n"
                                               "item 'prol' id 3 top 50 left 10 bottom 250 right 290\n"
                                               "item 'stat' id 4 top 0 left 0 bottom 10 right 10\n"));
        tags.push_back(make_dialog_tag('diba', presentation_items));
        tags.push_back(make_dialog_tag('note', "rectangle top 0 left 0 bottom 100 right 100\n"
                                               "item 'stat' id 4 top 0 left 0 bottom 10 right 10\n"));
        fixture = std::make_unique<dialog_fixture>(tags, i16(height == 480 ? 640 : 1024), height);
        ASSERT_TRUE(fixture->mounted);
        // Fonts are read from the mounted tags, so this has to follow the fixture's mount.
        initialize_fonts();
        initialize_fonts_for_new_map();
        reset_interface_fonts();
        ASSERT_NE(get_interface_font(SCROLLING_TEXT_FONT), NONE);
        queued.clear();
        shell_passes = 0;
        frames_frozen = false;
        fake_clock = 0;
        presentation_clock = step_clock;
        // Kept so that TearDown can put back the hook that was installed before.
        saved_iterate = dialog_shell_iterate;
        dialog_shell_iterate = feed_one;
    }
    void TearDown() override
    {
        dialog_shell_iterate = saved_iterate;
        presentation_clock = nullptr;
        // Dialogs go before the fonts, and the fonts before the tags they were loaded from: the
        // reverse of SetUp.
        dispose_all_dialogs();
        dispose_fonts();
        fixture.reset();
    }
    scrolling_text_record *record(dialog *window)
    {
        // The cast holds only for a dialog whose item 3 is a scrolling text, such as 'scro'.
        return reinterpret_cast<scrolling_text_record *>(get_dialog_item_data(window, 3));
    }
    // Text pixels drawn in the item: pixels that are not the black backdrop.
    static i32 lit_pixels(dialog *window)
    {
        bitmap *target = new_bitmap(300, 300, 600, PIXEL_FORMAT_1555, 0);
        // Each call draws into a new bitmap, so the dialog is marked for drawing even if nothing
        // has changed since the last call.
        invalidate_dialog(window);
        draw_dialog(target, window);
        i32 lit = 0;
        // These bounds repeat item 3's rectangle in 'scro': rows 50 to 249, columns 10 to 289.
        for (i16 y = 50; y < 250; y++)
            for (i16 x = 10; x < 290; x++) {
                u16 value;
                std::memcpy(&value, get_bitmap_row_address(target, x, y), 2);
                // The mask drops the top bit of the 1555 pixel, which is alpha, so opaque black
                // does not count as lit.
                lit += (value & 0x7FFF) != 0;
            }
        dispose_pointer(target);
        return lit;
    }
    std::unique_ptr<dialog_fixture> fixture;
    i32 (*saved_iterate)() = nullptr;
};

TEST_P(ScrollingText, MovesAScreenRowPer768AndCopiesItsText)
{
    dialog *window = new_dialog('scro', nullptr, nullptr, 0, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    std::string text = "Made by the Kest team\rwith thanks";
    rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    set_scrolling_text(window, 3, 7, &white, text.c_str());
    // The length is unchanged, so the characters are overwritten in place and a control that had
    // kept the pointer would now read 'x'.
    text.assign(text.size(), 'x');  // the caller's buffer changes; the control keeps its copy
    scrolling_text_record *r = record(window);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->magic, SCROLLING_TEXT_MAGIC);
    EXPECT_STREQ(r->text, "Made by the Kest team\rwith thanks");
    ASSERT_NE(r->text_bitmap, nullptr);
    // Gives 1536 rows at a height of 480 and 2457 at 768, where integer division drops the .6 of
    // 2457.6.
    EXPECT_EQ(r->text_bitmap->height, 1536 * GetParam() / 480);
    EXPECT_EQ(r->text_bitmap->width, 280);
    // The text starts one item height below the top edge: 250 - 50 = 200 rows.
    EXPECT_EQ(r->position, -200.0f);
    for (i32 i = 0; i < 8; i++) scroll_scrolling_text(window, 3);
    // Eight passes end at -195 on the 480 screen and at -192 on the 768 one.
    EXPECT_FLOAT_EQ(r->position, -200.0f + 8.0f * float(GetParam()) / 768.0f);  // 0.625 or 1 a pass

    rectangle moved = {60, 10, 160, 290};
    set_scrolling_text_rectangle(window, 3, &moved);
    // A new rectangle restarts the scroll from its own height: 160 - 60 = 100.
    EXPECT_EQ(r->position, -100.0f);
    // Accessors of another control's item do nothing.
    set_scrolling_text(window, 4, 0, &white, "no");
    scroll_scrolling_text(window, 4);
    EXPECT_FALSE(is_scrolling_text_finished(window, 4));
}

// A story's text fades in by its level with nothing else on the screen
// moving: each change of the level asks for the item to be drawn again, or the
// screen, which draws only what changed, would keep showing the old level.
TEST_P(ScrollingText, AFadeStepAsksForTheItemToBeDrawn)
{
    dialog *window = new_dialog('scro', nullptr, nullptr, 0, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    set_scrolling_text(window, 3, 7, &white, "Two hosts camp on either bank");
    show_dialog(window, true);
    // Each level differs from the one before it, so every turn of the loop is a real change.
    for (u16 level : {u16(32768), u16(65535), u16(0)}) {
        // The result is dropped here. This call and the clearing after it settle earlier requests,
        // and the assertion then confirms that nothing is pending before the level changes.
        dialogs_want_frame();
        clear_dialogs_dirty_state_without_drawing(window);
        ASSERT_FALSE(dialogs_want_frame());
        set_scrolling_text_fade(window, 3, level);
        // A higher level means fainter text: 32768 gives 255 - 128 = 127, 65535 gives 0, and 0
        // gives 255.
        EXPECT_EQ(record(window)->opacity, u16(255 - level / 256));
        EXPECT_TRUE(dialogs_want_frame()) << level;
        // The same level again changes nothing to draw.
        clear_dialogs_dirty_state_without_drawing(window);
        dialogs_want_frame();
        set_scrolling_text_fade(window, 3, level);
        EXPECT_FALSE(dialogs_want_frame()) << level;
    }
}

// A text far shorter than the item enters from the bottom, crosses it and
// leaves at the top before it counts as finished.
TEST_P(ScrollingText, ShortTextCrossesTheItemBeforeFinishing)
{
    dialog *window = new_dialog('scro', nullptr, nullptr, 0, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    set_scrolling_text(window, 3, 0, &white, "The End");
    scrolling_text_record *r = record(window);
    ASSERT_GT(r->text_height, 0);
    ASSERT_LT(r->text_height, 40);
    // At position -200 the item's rows 0 to 199 map to text rows -200 to -1, all above the text,
    // so nothing is lit.
    EXPECT_EQ(lit_pixels(window), 0);
    bool seen = false;
    i32 passes = 0;
    // Fewer than 240 rows have to pass, which takes less than 384 passes even at 0.625 rows each.
    // The cap of 2000 merely keeps a text that never finishes from hanging the test.
    while (!is_scrolling_text_finished(window, 3) && passes < 2000) {
        scroll_scrolling_text(window, 3);
        passes++;
        // Sampling each 16th pass saves drawing time and cannot miss the text: it moves 10 or 16
        // rows between samples but needs over 200 to cross the item.
        if (passes % 16 == 0 && lit_pixels(window) > 0) seen = true;
    }
    EXPECT_TRUE(seen);
    ASSERT_TRUE(is_scrolling_text_finished(window, 3));
    // Once the position reaches the text height, the item's top row lies just past the last text
    // row.
    EXPECT_GE(r->position, float(r->text_height));
    EXPECT_EQ(lit_pixels(window), 0);
}

TEST_P(ScrollingText, KeyOnTheCreditsEndsThePresentationAtTheNextPass)
{
    std::string credits;
    for (i32 i = 0; i < 60; i++) credits += "A long line of credits " + std::to_string(i) + "\r";
    picture_presentation state = {};
    // The state holds a pointer into credits, so the string must stay unchanged while the
    // presentation is being opened.
    state.text = credits.c_str();
    state.text_color = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    // Forty records without a key come first, so the key arrives on pass 41 and the count below
    // shows that no further pass follows it.
    for (i32 i = 0; i < 40; i++) queued.push_back(make_input());
    queued.push_back(make_input(0, 0, TYPED_KEY, 'q'));
    EXPECT_TRUE(open_picture_presentation(&state));
    EXPECT_EQ(shell_passes, 41);
    // By the time the call returns, the presentation has removed its dialogs and cleared its slot.
    EXPECT_EQ(state.dialogs[0], nullptr);
    EXPECT_EQ(get_first_dialog(), nullptr);
}

std::vector<i32> levels;
// Leaves state.done alone, so a run using this callback ends by its pass count and returns false.
void record_level(picture_presentation *, i32 level)
{
    levels.push_back(level);
}

// A frozen frame counter still lets each pass go after its time; levels rise
// with the passes, and stay 0 without a count. A dialog without a scrolling
// text in item 3 leaves nothing to wait for: the credits end with the music.
TEST_P(ScrollingText, FrozenCounterAndMissingTextStillEnd)
{
    dialog *window = new_dialog('note', nullptr, nullptr, 0, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    picture_presentation state = {};
    state.dialogs[0] = window;
    frames_frozen = true;
    levels.clear();
    EXPECT_FALSE(run_picture_presentation(&state, 3, 5, record_level, true));
    // The level rises by 85 a pass from 0, so the last of three passes stands at 170 and not at
    // the full level.
    EXPECT_EQ(levels, (std::vector<i32>{0, 85, 170}));
    EXPECT_EQ(shell_passes, 3);
    // The counter never moved, so the time of three passes of five frames each must have come from
    // the clock.
    EXPECT_GE(fake_clock, 3u * 5u * PRESENTATION_MS_PER_FRAME);

    state.start_time = fake_clock;
    // A count of -1 sets no limit on the passes. The end comes from run_credits_pass, which sets
    // done at once because there is no text to wait for.
    EXPECT_TRUE(run_picture_presentation(&state, -1, 1, run_credits_pass, true));
    EXPECT_EQ(shell_passes, 4);
    // The credits run left done set; it is cleared so that the next run starts unfinished.
    state.done = 0;
    levels.clear();
    frames_frozen = false;
    EXPECT_FALSE(run_picture_presentation(&state, 1, 1, record_level, false));
    EXPECT_EQ(levels, (std::vector<i32>{0}));
}

// Pictures switch at the ends of the periods: the incoming dialog fades in,
// the outgoing one out; past the table's end nothing more switches.
TEST_P(ScrollingText, CreditsSwitchPicturesByThePeriodTable)
{
    dialog *first = new_dialog('note', nullptr, nullptr, 0, DIALOG_NO_BACKGROUND);
    dialog *second = new_dialog('note', nullptr, nullptr, 0, DIALOG_NO_BACKGROUND | DIALOG_CREATED_HIDDEN);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const u32 periods[] = {100, 200};
    picture_presentation state = {};
    state.dialogs[0] = first;
    state.dialogs[1] = second;
    state.periods = periods;
    state.period_count = 2;
    fake_clock = 1000;
    state.start_time = 1000;
    // Replaces the stepping clock with one that stands still between reads, so each pass sees
    // exactly the time in the table.
    presentation_clock = [] { return fake_clock; };
    struct step {
        u32 time;
        i16 current;
    } const steps[] = {{1050, 0}, {1100, 1}, {1150, 1}, {1250, 0}, {5000, 0}, {9000, 0}};
    // Periods count from start_time, not from the previous switch. The first ends at 1000 + 100 =
    // 1100, and that moment already switches; the second ends at 1000 + 200 = 1200, so 1250 is
    // back on dialog 0. Added end to end they would reach 1300.
    for (const step &s : steps) {
        fake_clock = s.time;
        // Every pass here sets done, so it is cleared to let the check below see this pass's own
        // result.
        state.done = 0;
        run_credits_pass(&state, 0);
        EXPECT_EQ(state.current_dialog, s.current) << s.time;
        EXPECT_EQ(state.dialogs[s.current]->fading_in, 1u) << s.time;
        // Before the first switch no dialog has been sent out, so the other one is checked only
        // from 1100 on. The XOR with 1 turns index 0 into 1 and 1 into 0.
        if (s.time >= 1100) {
            EXPECT_EQ(state.dialogs[s.current ^ 1]->fading_in, 0u) << s.time;
        }
        EXPECT_EQ(state.done, 1u);  // no text to wait for, no music playing
    }
    // Equal to period_count: the table is used up, and the passes at 5000 and 9000 did not advance
    // it.
    EXPECT_EQ(state.next_period, 2);
    // It was created hidden, so the switch must have shown it.
    EXPECT_TRUE(second->state_flags & DIALOG_STATE_SHOWN);
}

// Covers every TEST_P of the suite, including the one defined after this line, because gtest
// expands the parameters when the program starts up.
INSTANTIATE_TEST_SUITE_P(ScreenHeights, ScrollingText, ::testing::Values(i16(480), i16(768)));

// The blend by coverage and by row: full coverage in the middle rows writes
// the colour, the edge rows and the opacity fade it, empty coverage is left.
TEST_P(ScrollingText, EdgesFadeAndCoverageBlends)
{
    scrolling_text_record record = {};
    record.magic = SCROLLING_TEXT_MAGIC;
    record.color = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    record.opacity = 256;
    record.text_bitmap = new_bitmap(40, 100, 40, PIXEL_FORMAT_INDEXED, 0);
    // Coverage is stored inverted: 0 is solid text and 255 is empty. Rows 0 to 89 are solid, 90 to
    // 99 empty, and row 50 is then set to 128, about half.
    for (i16 y = 0; y < 100; y++) std::memset(get_bitmap_row_address(record.text_bitmap, 0, y), y < 90 ? 0 : 255, 40);
    std::memset(get_bitmap_row_address(record.text_bitmap, 0, 50), 128, 40);
    for (i16 format : {PIXEL_FORMAT_1555, PIXEL_FORMAT_565, PIXEL_FORMAT_8888}) {
        SCOPED_TRACE(format);
        bitmap *target = new_bitmap(40, 100, 0, format, 0);
        std::memset(get_bitmap_row_address(target, 0, 0), 0, std::size_t(target->bytes_per_row) * 100);
        // Only 80 of the target's 100 rows belong to the item, which leaves row 85 to show that
        // nothing is drawn below it.
        rectangle bounds = {0, 0, 80, 40};
        draw_scrolling_text(target, &bounds, &record);
        // Reads the lowest channel at column 5, five bits wide in the 16-bit formats and eight in
        // 8888. The text is white, so one channel is enough to judge its brightness.
        auto brightness = [&](i16 y) {
            u8 *p = get_bitmap_row_address(target, 5, y);
            u32 value = 0;
            std::memcpy(&value, p, std::size_t(target->bits_per_pixel / 8));
            return format == PIXEL_FORMAT_8888 ? (value & 0xFF) : (value & 0x1F);
        };
        u32 full = format == PIXEL_FORMAT_8888 ? 0xFF : 0x1F;
        EXPECT_EQ(brightness(40), full);
        EXPECT_LT(brightness(0), brightness(10));
        EXPECT_LT(brightness(10), full);
        EXPECT_LT(brightness(79), full);
        EXPECT_GT(brightness(50), 0u);
        EXPECT_LT(brightness(50), full);
        EXPECT_EQ(brightness(85), 0u);  // below the item
        // Scrolled: item row r shows text row position + r; rows past the text stay.
        std::memset(get_bitmap_row_address(target, 0, 0), 0, std::size_t(target->bytes_per_row) * 100);
        // Row 70 would show text row 130 of a bitmap with 100 rows; it has to be skipped and keep
        // the zero it was cleared to.
        record.position = 60.0f;
        draw_scrolling_text(target, &bounds, &record);
        EXPECT_EQ(brightness(25), full);  // text row 85
        EXPECT_EQ(brightness(35), 0u);    // text row 95: empty
        EXPECT_EQ(brightness(70), 0u);    // past the bitmap
        record.position = 0.0f;
        // Opacity scales every row.
        record.opacity = 128;
        std::memset(get_bitmap_row_address(target, 0, 0), 0, std::size_t(target->bytes_per_row) * 100);
        draw_scrolling_text(target, &bounds, &record);
        EXPECT_LT(brightness(40), full);
        EXPECT_GT(brightness(40), 0u);
        // The record is shared by all three formats, so full opacity is restored for the next one.
        record.opacity = 256;
        dispose_pointer(target);
    }
    dispose_pointer(record.text_bitmap);
}

}  // namespace

// ---------------------------------------------------------------- on screen

namespace {

class PictureControlsOnScreen : public gl_test_context {};

// The demo's test dialog of the picture controls, drawn through OpenGL: a
// colour picked on the wheel shows in the swatch, and the credits' rows are
// faint at the item's top edge and full in its middle.
TEST_F(PictureControlsOnScreen, PickedColourAndFadingTextRows)
{
    auto folder = std::make_unique<temporary_tag_folder>("kest-picture-controls");
    const std::string interface = std::string(KEST_SOURCE_DIR) + "/content/interface";
    std::vector<kit_tag> shapes;
    std::string problem, error;
    for (auto [code, name] : {std::pair{tag('inw1'), "colour_wheel"}, {tag('inw2'), "colour_wheel_dark"},
                              {tag('inmb'), "banner"}, {tag('tpcs'), "pictures"}}) {
        std::vector<u8> data;
        ASSERT_TRUE(kit_build_collection_text(read_content(std::string("interface/") + name + ".collection"), interface,
                                              &data, &problem))
            << problem;
        shapes.push_back(make_kit_tag('.256', name, data, code, 4));
    }
    std::vector<kit_tag> locals = interface_fonts();
    locals.push_back(make_dialog_tag('tpic', read_content("interface/pictures.dialog")));
    locals.push_back(make_kit_text_tag('stli', "statistic names", read_content("strings/ingn.txt"), 'ingn'));
    // Fonts, the dialog and the strings are written as local tags and the shapes into one
    // monolithic file; both must be on disk before the mount.
    ASSERT_TRUE(folder->write_local(locals, &error)) << error;
    ASSERT_TRUE(folder->write_monolithic("tags/small.tag", 3, shapes, &error)) << error;
    ASSERT_TRUE(folder->mount());
    choose_screen_mode(NONE, NONE);
    // The overlay size and the row flip in the pixel reader further down both rely on a height of
    // 480.
    ASSERT_EQ(get_screen_height(), 480);
    initialize_definitions();
    initialize_shapes();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    initialize_shapes_for_new_map(false);
    initialize_fonts();
    initialize_fonts_for_new_map();
    reset_interface_fonts();
    // Has to come before new_dialog, so that the dialog's custom items find their control types.
    register_custom_control_types();
    // Static, so that the lambda can read it without a capture.
    static u32 counter = 1000;
    dialog_frame_counter_source = [] { return counter; };

    dialog *window = new_dialog('tpic', nullptr, nullptr, NONE, DIALOG_DESIGN_UNITS | DIALOG_FULL_BRIGHTNESS);
    ASSERT_NE(window, nullptr);
    rgb_color black = {0, 0, 0, 0};
    set_dialog_background_color(window, &black);
    // Full opacity is set by hand so that the pixel limits below are not measured through a
    // half-faded dialog.
    window->opacity = 1.0f;
    window->fade_on_hold = 0;
    set_picture_item_sequence(window, 1, get_collection('tpcs'), 0, 1);
    set_number_value(window, 4, 0, 100, 42);

    // A hue of 0 at nine tenths of the radius, at full value.
    rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    // White has full value and no hue, so any red found later must come from the click.
    set_color_picker_color(window, 3, &white);
    const color_picker_record *picker =
        reinterpret_cast<const color_picker_record *>(find_dialog_item(window, 3)->data);
    ASSERT_NE(picker->wheel_picture, nullptr);  // the kit's wheel art
    // The press lands level with the centre and nine tenths of the radius to its right, for
    // example 90 pixels out when the radius is 100.
    i32 radius = (picker->wheel.right - picker->wheel.left) / 2;
    i32 cx = picker->wheel.left + radius, cy = (picker->wheel.top + picker->wheel.bottom) / 2;
    action_queue_record press = make_input(i16(cx + radius * 9 / 10), i16(cy), NO_KEY_CODE, -1, {primary_button});
    const action_queue_record *pointer = &press;
    // The control is called directly rather than through dispatch, so the press is given in the
    // dialog's coordinates without the window's offset.
    color_picker_control_proc(control_message_click, window, 3, &pointer);
    rgb_color picked;
    get_color_picker_color(window, 3, &picked);
    EXPECT_GT(picked.red, 60000);
    EXPECT_LT(picked.green, 16000);

    std::string credits;
    for (i32 i = 0; i < 40; i++) credits += "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM\r";
    set_scrolling_text(window, 6, 0, &white, credits.c_str());
    rectangle text_area;
    ASSERT_TRUE(get_dialog_item_rectangle(window, 6, &text_area));
    i32 height = text_area.bottom - text_area.top;
    // At 480/768 of a row per pass, height * 768 / 480 passes bring the position from -height to
    // 0, and 40 more scroll another 25 rows. The text then reaches both edges of the item, so a
    // dark edge row is due to the fade and not to missing text.
    for (i32 i = 0; i < height * 768 / 480 + 40; i++) scroll_scrolling_text(window, 6);

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    update_dialog_animations();
    redraw_dirty_dialogs();
    opengl_begin_overlay(640, 480);
    draw_dialog_bitmaps();
    opengl_end_overlay();
    glFinish();
    auto pixel = [](i32 x, i32 y) {
        std::array<u8, 4> rgba;
        // OpenGL counts rows from the bottom, so screen row 0 is read at 479.
        glReadPixels(x, 479 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    };
    // The swatch, in the dialog's place on the screen.
    auto swatch = pixel(window->bounds.left + (picker->swatch.left + picker->swatch.right) / 2,
                        window->bounds.top + (picker->swatch.top + picker->swatch.bottom) / 2);
    // These limits are on 8-bit channels: a picked red above 60000 of 65535 comes to more than 230
    // of 255.
    EXPECT_GT(swatch[0], 200);
    EXPECT_LT(swatch[1], 80);
    EXPECT_LT(swatch[2], 80);
    // The brightest pixel of a text row, by the row's distance from the item's top.
    auto brightest = [&](i32 row) {
        i32 best = 0;
        // The whole width is searched because a single column could fall between two letters.
        for (i32 x = text_area.left; x < text_area.right; x++)
            best = std::max<i32>(best, pixel(window->bounds.left + x, window->bounds.top + text_area.top + row)[1]);
        return best;
    };
    i32 top = std::max(brightest(0), brightest(1));
    i32 middle = 0;
    // Twenty rows are searched, since one row alone could fall in the gap between two lines of
    // text.
    for (i32 row = height / 2 - 10; row < height / 2 + 10; row++) middle = std::max(middle, brightest(row));
    EXPECT_GT(middle, 200);
    EXPECT_LT(top, middle / 2);
    EXPECT_LT(std::max(brightest(height - 1), brightest(height - 2)), middle / 2);

    dispose_all_dialogs();
    // The frame source is a global hook, so it is taken out before later tests run.
    dialog_frame_counter_source = nullptr;
    clear_control_types();
    dispose_fonts();
    dispose_string_lists();
    dispose_shapes();
    reset_interface_fonts();
}

}  // namespace
