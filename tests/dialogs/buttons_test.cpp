/*
 * Checks buttons and the simple controls (static text, bar gauge, progress bar) in two ways: by
 * reading the records behind the items and by drawing a dialog into a 16-bit bitmap and looking at
 * its pixels. Plain one-colour art is built in memory, mounted together with a text-built dialog,
 * and the dialog is opened and settled before a test clicks or draws. One fixture works in plain
 * pixels; the other repeats its tests with a dialog in design units on two screen sizes. The sound
 * seam, the recorded sounds and the interface fonts are global state, so the seam and the fonts
 * are put back after a test.
 */
#include "dialogs/buttons.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/simple_controls.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// The interface collection 'baie' for buttons: each sequence 0..11 holds one
// frame whose views are 4 × 4 squares of one colour. Sequence 3 has three
// views (red, green, blue), sequence 4 two, the others one (white); sequence 11
// has none, to show a picture without views.
kit_tag button_art()
{
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kest-button-art-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    const char *const squares[] = {"1", "2", "3", "4"};
    // The samples of a picture are one repeated number, which serves as an index into the colour
    // table below: square1 holds 1 and comes out red, square4 holds 4 and comes out white.
    for (i32 i = 0; i < 4; i++) {
        std::ofstream out(folder / (std::string("square") + squares[i] + ".pgm"));
        out << "P2\n4 4\n255\n";
        for (i32 p = 0; p < 16; p++) out << squares[i] << ' ';
        out << '\n';
    }
    // Colour 0 is black, which no square uses, so a black pixel in a drawn dialog means that no
    // art covers it.
    std::string text = "color 0 0 0\ncolor 65535 0 0\ncolor 0 65535 0\ncolor 0 0 65535\ncolor 65535 65535 65535\n";
    for (i32 i = 1; i <= 4; i++)
        text += "bitmap \"square " + std::to_string(i) + "\" \"square" + std::to_string(i) + ".pgm\"\n";
    // Views count from 0 while the squares count from 1: view 0 shows "square 1" (red), view 3
    // shows "square 4" (white). The frame lines below name views.
    for (i32 i = 0; i < 4; i++) text += "instance origin 0 0 key_point 0 0 bitmap " + std::to_string(i) + "\n";
    for (i32 s = 0; s < 12; s++) {
        text += "sequence \"sequence " + std::to_string(s) + "\" ticks_per_frame 1\n";
        if (s == 3) text += "frame 0 1 2\n";
        else if (s == 4) text += "frame 0 1\n";
        else text += "frame 3\n";
    }
    std::vector<u8> data;
    std::string problem;
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void and
    // this one returns the tag.
    EXPECT_TRUE(kit_build_collection_text(text, folder.string(), &data, &problem)) << problem;
    // The built bytes are in memory by now, so the folder can go.
    std::filesystem::remove_all(folder);
    return make_kit_tag('.256', "interface", data, 'baie', 4);
}

// The first four widths sit on the two sides of the limits between art sequences: 65 is the last
// narrow width, 66 and 94 are the ends of the middle range, 95 is the first wide one. Item 9 is 64
// pixels wide, so half of it is a whole number of pixels.
const char *const buttons_dialog =
    "rectangle top 0 left 0 bottom 200 right 300\n"
    "item 'butt' id 1 top 0 left 0 bottom 20 right 65 text \"narrow\"\n"
    "item 'butt' id 2 top 30 left 0 bottom 50 right 66 text \"middle\"\n"
    "item 'butt' id 3 top 60 left 0 bottom 80 right 94 text \"still middle\"\n"
    "item 'butt' id 4 top 90 left 0 bottom 110 right 95 text \"wide\"\n"
    "item 'chek' id 5 top 120 left 0 bottom 140 right 200 text \"check\"\n"
    "item 'radi' id 6 top 150 left 0 bottom 170 right 200 text \"radio\"\n"
    "item 'stat' id 7 top 0 left 100 bottom 20 right 300 text \"static\"\n"
    "item 'sacc' id 8 top 30 left 100 bottom 50 right 300\n"
    "item 'prog' id 9 top 60 left 100 bottom 80 right 164\n";

// Filled through the sound seam by record_sound. It lives outside the fixture because record_sound
// has no object to reach it through.
std::vector<i16> sounds;
void record_sound(i16 index) { sounds.push_back(index); }

// The dialog starts at 0, 0, so coordinates within the dialog, on the screen and in the drawn
// bitmap are the same numbers.
class ButtonsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the tags are mounted before the collection is looked up, and the
        // dialog is opened after both. Settling comes last, because a dialog that is still fading
        // in refuses input.
        reset_interface_fonts();
        sounds.clear();
        play_interface_sound_seam = record_sound;
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{button_art(), make_dialog_tag('btns', buttons_dialog)});
        ASSERT_TRUE(fixture->mounted);
        art = get_collection('baie');
        ASSERT_NE(art, NONE);
        window = new_dialog('btns', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
    }
    void TearDown() override
    {
        fixture.reset();
        // Without this, later tests in the same process would go on recording into the list above.
        play_interface_sound_seam = nullptr;
        reset_interface_fonts();
    }
    // Draws the whole dialog on an opaque black 16-bit surface and reads one pixel.
    u16 pixel_at(i16 x, i16 y)
    {
        // 600 is the length of a row in bytes: 300 pixels of 2 bytes.
        bitmap *target = new_bitmap(300, 200, 600, PIXEL_FORMAT_1555, 0);
        // The bitmap is new at each call, so the whole dialog has to be marked; otherwise just the
        // items changed since the last draw would appear in it.
        invalidate_dialog(window);
        draw_dialog(target, window);
        u16 pixel;
        std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 2);
        dispose_pointer(target);
        return pixel;
    }
    // Hands the item a finished click directly, one pixel inside its top left corner, without the
    // press, release and flash records that a click through the event dispatcher needs. The bits
    // let a test hold a modifier such as shift.
    bool click(i16 id, std::initializer_list<i32> bits = {})
    {
        rectangle r;
        get_dialog_item_rectangle(window, id, &r);
        action_queue_record release = make_input(i16(r.left + 1), i16(r.top + 1), NO_KEY_CODE, -1, bits);
        return click_dialog_item(window, &release, id);
    }
    std::unique_ptr<dialog_fixture> fixture;
    i16 art = NONE;
    dialog *window = nullptr;
};

// For a plain button the width picks the sequence: 65 gives 8, 66 and 94 give 3, 95 gives 11. The
// check box and the radio button are 200 wide, yet take sequences 1 and 2 for their kind and not
// the wide one.
TEST_F(ButtonsTest, WidthChoosesTheSequenceAndKindsTheirOwn)
{
    struct {
        i16 item;
        i16 sequence;
        u32 style;
    } const cases[] = {{1, 8, 0}, {2, 3, 0}, {3, 3, 0}, {4, 11, 0}, {5, 1, BUTTON_STYLE_CHECK_BOX}, {6, 2, BUTTON_STYLE_RADIO}};
    for (const auto &c : cases) {
        button_record *record = get_button_record(window, c.item);
        ASSERT_NE(record, nullptr) << c.item;
        EXPECT_EQ(record->collection, art) << c.item;
        EXPECT_EQ(record->sequence, c.sequence) << c.item;
        EXPECT_EQ(record->style, c.style) << c.item;
        // The click sound does not depend on width or kind.
        EXPECT_EQ(record->click_sound, 5) << c.item;
    }
    EXPECT_EQ(get_button_record(window, 7), nullptr);  // static text is no button
    char label[BUTTON_LABEL_SIZE];
    get_button_text(window, 4, label);
    EXPECT_STREQ(label, "wide");
}

TEST_F(ButtonsTest, CompletedClicksStepThroughTheViewsBackWithShift)
{
    // Item 1 is narrow and its own sequence has a single view, so it is given the one with three
    // to have something to step through.
    set_button_picture(window, 1, art, 3);
    EXPECT_EQ(get_button_record(window, 1)->frame_count, 3);
    EXPECT_FALSE(find_dialog_item(window, 1)->flags & ITEM_FLASHES);
    std::vector<i16> frames;
    for (i32 i = 0; i < 4; i++) {
        ASSERT_TRUE(click(1));
        frames.push_back(get_button_frame(window, 1));
    }
    // Three views wrap after the third: 0 to 1, 1 to 2, 2 to 0, 0 to 1.
    EXPECT_EQ(frames, (std::vector<i16>{1, 2, 0, 1}));
    set_button_frame(window, 1, 0);
    frames.clear();
    for (i32 i = 0; i < 4; i++) {
        click(1, {shift_modifier});
        frames.push_back(get_button_frame(window, 1));
    }
    // With shift the step goes down and wraps below 0: 0 to 2, 2 to 1, 1 to 0, 0 to 2.
    EXPECT_EQ(frames, (std::vector<i16>{2, 1, 0, 2}));
    // Four clicks forwards and four backwards make eight sounds; the set_button_frame call between
    // them makes none.
    EXPECT_EQ(sounds, std::vector<i16>(8, 5));

    // Style 0x2 leaves a later frame where it is but still steps from frame 0.
    set_button_style(window, 1, BUTTON_KEEPS_LATER_FRAMES);
    // The frame is 2 after the shift clicks above. In this style the click leaves it there instead
    // of wrapping to 0.
    click(1);
    EXPECT_EQ(get_button_frame(window, 1), 2);
    // A frame below the range is clamped to 0, so the click that follows steps to 1. In the other
    // direction 99 becomes 2, the last of the three views.
    set_button_frame(window, 1, -4);
    click(1);
    EXPECT_EQ(get_button_frame(window, 1), 1);
    set_button_frame(window, 1, 99);
    EXPECT_EQ(get_button_frame(window, 1), 2);

    // A one-view sequence flashes when clicked; a two-view one does not; a
    // button without a sequence keeps frame 0 whichever way it is clicked.
    set_button_picture(window, 1, art, 0);
    EXPECT_TRUE(find_dialog_item(window, 1)->flags & ITEM_FLASHES);
    set_button_picture(window, 1, art, 4);
    EXPECT_FALSE(find_dialog_item(window, 1)->flags & ITEM_FLASHES);
    set_button_picture(window, 1, art, NONE);
    // With no views there is no last one to wrap to, so both directions have to cope with a count
    // of 0.
    EXPECT_EQ(get_button_record(window, 1)->frame_count, 0);
    click(1);
    click(1, {shift_modifier});
    EXPECT_EQ(get_button_frame(window, 1), 0);

    // A hidden button makes no sound.
    sounds.clear();
    set_dialog_item_visible(window, 2, false);
    // The list was emptied just before, so a sound found here could come from this click alone.
    click(2);
    EXPECT_TRUE(sounds.empty());
}

TEST_F(ButtonsTest, LabelsChangeOnlyWhenDifferentAndAreCut)
{
    // The draw clears the marks left from opening the dialog, so that a mark seen afterwards comes
    // from set_button_text.
    invalidate_dialog(window);
    bitmap *target = new_bitmap(300, 200, 600, PIXEL_FORMAT_1555, 0);
    draw_dialog(target, window);
    dispose_pointer(target);
    // The result tells whether the label changed: 0 for the same text, which must not cause a
    // redraw, and 1 for a new one.
    EXPECT_EQ(set_button_text(window, 2, "middle"), 0);
    EXPECT_FALSE(find_dialog_item(window, 2)->flags & ITEM_MARKED);
    EXPECT_EQ(set_button_text(window, 2, "other"), 1);
    EXPECT_TRUE(find_dialog_item(window, 2)->flags & ITEM_MARKED);

    std::string long_label(300, 'x');
    EXPECT_EQ(set_button_text(window, 2, long_label.c_str()), 1);
    char label[BUTTON_LABEL_SIZE];
    get_button_text(window, 2, label);
    EXPECT_EQ(std::string(label), long_label.substr(0, 127));
    // The comparison has to use the text as it would be stored, 127 characters long. Compared
    // uncut, a label of 300 characters would count as new at each call and be redrawn each time.
    EXPECT_EQ(set_button_text(window, 2, long_label.c_str()), 0);  // the same once cut
}

TEST_F(ButtonsTest, TranslucencyFromDisabledAndFadeAndViewFromState)
{
    // Item 2 (66 × 20 at 0, 30) shows sequence 3; its 4 × 4 view sits in the centre.
    const i16 x = 33, y = 40;
    u16 red = pixel_at(x, y);
    // The mask drops the opacity bit and leaves five bits for each colour; 0x7C00 is full red,
    // view 0 of the sequence.
    EXPECT_EQ(red & 0x7FFF, 0x7C00);
    set_button_state(window, 2, 1);
    EXPECT_EQ(pixel_at(x, y) & 0x7FFF, 0x001F);  // view 2: blue
    // The check box calls work on a plain button too, as both use the same state. This puts the
    // state back to 0 so that the blend below starts from red.
    set_checkbox_state(window, 2, false);
    EXPECT_FALSE(get_checkbox_state(window, 2));

    set_dialog_item_enabled(window, 2, false);
    // Half of the full level 31 over black is about 15. The limits 8 and 24 leave room for
    // rounding but rule out both an opaque and a missing picture.
    u16 half = pixel_at(x, y);
    i32 red_level = (half >> 10) & 31;
    EXPECT_GT(red_level, 8);
    EXPECT_LT(red_level, 24);

    set_dialog_item_enabled(window, 2, true);
    // 70000 is beyond the range and is held at 65535, at which nothing of the button is left to
    // see.
    set_button_fade(window, 2, 70000);
    EXPECT_EQ(get_button_record(window, 2)->fade, 65535u);
    EXPECT_EQ(pixel_at(x, y) & 0x7FFF, 0);
    set_button_fade(window, 2, 0);
    // Compared without the mask: fade 0 has to restore the very same pixel, opacity bit included.
    EXPECT_EQ(pixel_at(x, y), red);
}

TEST_F(ButtonsTest, CheckBoxStateIsZeroOrOne)
{
    EXPECT_FALSE(get_checkbox_state(window, 5));
    set_checkbox_state(window, 5, true);
    EXPECT_EQ(get_button_state(window, 5), 1u);
    // A state other than 0 and 1 must still read as checked, and unchecking has to bring it to
    // exactly 0.
    set_button_state(window, 5, 7);
    EXPECT_TRUE(get_checkbox_state(window, 5));
    set_checkbox_state(window, 5, false);
    EXPECT_EQ(get_button_state(window, 5), 0u);
}

// ---------------------------------------------------------------- simple controls

TEST_F(ButtonsTest, StaticTextKeeps1023BytesAndStyleKeepsWhatIsAsked)
{
    // The pointer is fetched once and read again after the setters below, so these must change the
    // record in place and not replace it.
    auto *record = reinterpret_cast<static_text_record *>(get_control_data(window, 7));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->text, "static");
    EXPECT_EQ(record->font, 2);
    EXPECT_EQ(record->length, -1);
    EXPECT_EQ(record->justification, 16u);

    std::string text(2000, 'a');
    set_static_text(window, 7, text.c_str());
    // 2000 characters are cut to 1023, which leaves a byte for the NUL. A null text empties the
    // record.
    EXPECT_EQ(std::strlen(record->text), 1023u);
    set_static_text(window, 7, nullptr);
    EXPECT_STREQ(record->text, "");

    rgb_color green = {0, 65535, 0, 0};
    set_static_text_style(window, 7, 4, 3, &green, 0x24);
    // KEEP_FONT, the null colour and the last -1 leave their fields as they were. The length has
    // no such value: its -1 is stored and replaces the 3 set above.
    set_static_text_style(window, 7, KEEP_FONT, -1, nullptr, -1);
    EXPECT_EQ(record->font, 4);
    EXPECT_EQ(record->length, -1);
    EXPECT_EQ(record->color.green, 65535);
    EXPECT_EQ(record->justification, 0x24u);

    // Aimed at a button, the static text calls change nothing.
    set_static_text(window, 1, "not a label");
    char label[BUTTON_LABEL_SIZE];
    get_button_text(window, 1, label);
    EXPECT_STREQ(label, "narrow");
}

TEST_F(ButtonsTest, GaugeClampsAndRedrawsOnlyOnChange)
{
    auto *gauge = reinterpret_cast<bar_gauge_record *>(get_control_data(window, 8));
    ASSERT_NE(gauge, nullptr);
    // Level and mark are held within 0 to 256. The case of 128 comes last on purpose, since the
    // redraw check after the loop needs the level to be 128.
    struct {
        i32 given;
        u16 stored;
    } const cases[] = {{300, 256}, {-5, 0}, {128, 128}};
    for (const auto &c : cases) {
        set_bar_gauge_value(window, 8, c.given);
        set_bar_gauge_mark(window, 8, c.given);
        EXPECT_EQ(gauge->level, c.stored);
        EXPECT_EQ(gauge->mark, c.stored);
    }
    // Called for its drawing alone; the pixel is not used.
    pixel_at(0, 0);  // drawn: marks cleared
    set_bar_gauge_value(window, 8, 128);
    EXPECT_FALSE(find_dialog_item(window, 8)->flags & ITEM_MARKED);
    set_bar_gauge_value(window, 8, 129);
    EXPECT_TRUE(find_dialog_item(window, 8)->flags & ITEM_MARKED);
    EXPECT_FALSE(click_dialog_item(window, nullptr, 8));  // clicks are refused
}

TEST_F(ButtonsTest, ProgressBarFillsItsLevelOfTheWidth)
{
    auto *bar = reinterpret_cast<progress_bar_record *>(get_control_data(window, 9));
    ASSERT_NE(bar, nullptr);
    // Writing the record marks nothing for redraw. It shows here because pixel_at marks the whole
    // dialog before it draws.
    bar->level = 128;  // the owner sets it through the record
    // Item 9 spans x 100..164: the left half is 100..132.
    EXPECT_NE(pixel_at(131, 70) & 0x7FFF, 0);
    // 128 of 256 over 64 pixels fills 32 columns, 100 to 131, so 132 is the first empty one. At
    // level 0 not even column 100 may be filled.
    EXPECT_EQ(pixel_at(132, 70) & 0x7FFF, 0);
    bar->level = 0;
    EXPECT_EQ(pixel_at(100, 70) & 0x7FFF, 0);
    EXPECT_FALSE(click_dialog_item(window, nullptr, 9));
}

}  // namespace

namespace {

// In dialogs of design units the view's picture follows the state, blends
// half when disabled and is not drawn when faded out.
TEST_F(ButtonsTest, ScaledDialogsShowTheViewPictureOfTheState)
{
    dialog *scaled = new_dialog('btns', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND | DIALOG_DESIGN_UNITS);
    ASSERT_NE(scaled, nullptr);
    settle_dialogs();
    // The sequence with a red, a green and a blue view, so that the colour drawn tells which view
    // was chosen.
    set_button_picture(scaled, 4, art, 3);
    rectangle r;
    get_dialog_item_rectangle(scaled, 4, &r);
    bitmap *target = new_bitmap(300, 200, 600, PIXEL_FORMAT_1555, 0);
    invalidate_dialog(scaled);
    draw_dialog(target, scaled);
    u16 pixel;
    // The item's corner is enough here: in design units the picture is stretched over the item
    // instead of sitting in its centre at 4 × 4.
    std::memcpy(&pixel, get_bitmap_row_address(target, r.left, r.top), 2);
    EXPECT_EQ(pixel & 0x7FFF, 0x7C00);
    set_button_state(scaled, 4, 1);
    // There is no invalidate call, so set_button_state must mark the item itself for the change to
    // show.
    draw_dialog(target, scaled);
    std::memcpy(&pixel, get_bitmap_row_address(target, r.left, r.top), 2);
    EXPECT_EQ(pixel & 0x7FFF, 0x001F);
    // Disabled: blended half over the black beneath; faded out: not drawn.
    set_dialog_item_enabled(scaled, 4, false);
    // Marks the dialog so that the background is laid again as black. Blended over the blue
    // already in the bitmap, half of blue would give full blue.
    invalidate_dialog(scaled);
    draw_dialog(target, scaled);
    std::memcpy(&pixel, get_bitmap_row_address(target, r.left, r.top), 2);
    EXPECT_GT(pixel & 31, 8);
    EXPECT_LT(pixel & 31, 24);
    set_dialog_item_enabled(scaled, 4, true);
    set_button_fade(scaled, 4, 65535);
    invalidate_dialog(scaled);
    draw_dialog(target, scaled);
    std::memcpy(&pixel, get_bitmap_row_address(target, r.left, r.top), 2);
    EXPECT_EQ(pixel & 0x7FFF, 0);
    dispose_pointer(target);
}

// Buttons of a dialog in design units, on a small and a larger screen. Their
// widths in pixels choose the narrow, middle or wide sequence (4 × 4 squares
// here), whose art is far smaller than the items.
const char *const design_unit_buttons =
    "rectangle top 0 left 0 bottom 1200 right 1600\n"
    "item 'butt' id 1 top 0 left 0 bottom 60 right 150 text \"one\"\n"
    "item 'butt' id 2 top 100 left 0 bottom 160 right 200 text \"two\"\n"
    "item 'butt' id 3 top 200 left 0 bottom 300 right 600 text \"three\"\n"
    "item 'chek' id 4 top 400 left 0 bottom 460 right 600 text \"check\"\n"
    "item 'radi' id 5 top 500 left 0 bottom 560 right 600 text \"radio\"\n";

// The parameter of the tests below.
struct screen_size {
    i16 width, height;
};

// Takes the screen size as its parameter and compares whole pictures of the dialog, one with and
// one without labels, to tell the art from the text.
class ButtonsInDesignUnits : public ::testing::TestWithParam<screen_size> {
protected:
    void SetUp() override
    {
        reset_interface_fonts();
        play_interface_sound_seam = record_sound;
        std::vector<u8> font;
        std::string problem;
        // The same font bytes are mounted under two codes, so that labels can be drawn on either
        // screen.
        ASSERT_TRUE(build_small_test_font(&font, &problem)) << problem;
        // The labels' font of the small screen and of 1024 x 768.
        fixture = std::make_unique<dialog_fixture>(
            std::vector<kit_tag>{button_art(), make_dialog_tag('btnd', design_unit_buttons),
                make_kit_tag('font', "interface 10", font, 'k3s1'), make_kit_tag('font', "interface 10 large", font, 'k3s3')},
            GetParam().width, GetParam().height);
        ASSERT_TRUE(fixture->mounted);
        // The fonts are set up after the mount that supplies them and before the dialog that uses
        // them.
        initialize_fonts();
        initialize_fonts_for_new_map();
        window = new_dialog('btnd', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND | DIALOG_DESIGN_UNITS);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
        // None of the squares is yellow, and neither is the background, so a label pixel differs
        // from whatever lies beneath it.
        const rgb_color yellow = {65535, 65535, 0, 0};
        for (i16 id = 1; id <= 5; id++) set_button_text_color(window, id, &yellow);
    }
    void TearDown() override
    {
        // SetUp may have stopped at an assertion before the dialog was made. The dialog goes
        // first, while its fonts and tags still exist.
        if (window) delete_dialog(window);
        dispose_fonts();
        fixture.reset();
        play_interface_sound_seam = nullptr;
        reset_interface_fonts();
    }
    // The whole dialog drawn on an opaque black 16-bit screen, as 15-bit colours.
    std::vector<u16> drawn(bool labels = true)
    {
        const i16 width = GetParam().width, height = GetParam().height;
        bitmap *target = new_bitmap(width, height, i16(width * 2), PIXEL_FORMAT_1555, 0);
        // A global switch that leaves the text out of this draw. It is put back right after, or
        // later draws would lose their labels.
        draw_text_skipped = !labels;
        invalidate_dialog(window);
        draw_dialog(target, window);
        draw_text_skipped = false;
        std::vector<u16> pixels(std::size_t(width) * height);
        for (i32 y = 0; y < height; y++)
            for (i32 x = 0; x < width; x++) {
                u16 pixel;
                std::memcpy(&pixel, get_bitmap_row_address(target, i16(x), i16(y)), 2);
                // Rows follow one another, so pixel x, y is at y * width + x, as in at(). Without
                // the opacity bit black is plain 0.
                pixels[std::size_t(y) * width + x] = pixel & 0x7FFF;
            }
        dispose_pointer(target);
        return pixels;
    }
    u16 at(const std::vector<u16> &pixels, i32 x, i32 y) const { return pixels[std::size_t(y) * GetParam().width + x]; }
    rectangle bounds(i16 id)
    {
        rectangle r = {};
        get_dialog_item_rectangle(window, id, &r);
        return r;
    }
    // The box around what the labels add to the art within one item.
    rectangle label_pixels(const std::vector<u16> &with, const std::vector<u16> &without, const rectangle &r)
    {
        // Starts inside out (top, left, bottom, right), so the first differing pixel sets all four
        // sides. If nothing differs, left stays greater than right, which the callers test for.
        // Bottom and right lie one past the last pixel.
        rectangle box = {32767, 32767, -32768, -32768};
        for (i32 y = r.top; y < r.bottom; y++)
            for (i32 x = r.left; x < r.right; x++)
                if (at(with, x, y) != at(without, x, y)) {
                    box.top = std::min<i16>(box.top, i16(y)), box.left = std::min<i16>(box.left, i16(x));
                    box.bottom = std::max<i16>(box.bottom, i16(y + 1)), box.right = std::max<i16>(box.right, i16(x + 1));
                }
        return box;
    }
    // Pixels of the item the art leaves showing the black beneath.
    i32 uncovered(const std::vector<u16> &pixels, const rectangle &r)
    {
        // Counts black pixels, which is right as long as the art itself has no black.
        i32 count = 0;
        for (i32 y = r.top; y < r.bottom; y++)
            for (i32 x = r.left; x < r.right; x++) count += at(pixels, x, y) == 0;
        return count;
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
};

// A face under its label covers its whole item, and nothing beyond it, in
// every view; its label is centred on it.
TEST_P(ButtonsInDesignUnits, FacesFillTheirItemsWithTheLabelCentred)
{
    const std::vector<u16> with = drawn(), without = drawn(false);
    for (i16 id : {1, 2, 3}) {
        SCOPED_TRACE("button " + std::to_string(id));
        const rectangle r = bounds(id);
        // An empty rectangle has no uncovered pixels and would pass the next check for nothing.
        ASSERT_GT(rectangle_width(&r), 8);
        EXPECT_EQ(uncovered(without, r), 0) << "of " << rectangle_width(&r) << " x " << rectangle_height(&r);
        // Right and bottom are exclusive, so these are the first pixels outside the item.
        EXPECT_EQ(at(without, r.right, r.top), 0) << "art beyond the item's right edge";
        EXPECT_EQ(at(without, r.left, r.bottom), 0) << "art below the item";
        const rectangle label = label_pixels(with, without, r);
        ASSERT_LT(label.left, label.right) << "no label drawn";
        EXPECT_NEAR((label.left + label.right) / 2.0, (r.left + r.right) / 2.0, 2.0);
        EXPECT_NEAR((label.top + label.bottom) / 2.0, (r.top + r.bottom) / 2.0, 3.0);
    }
    // The pressed and the chosen views fill it too (the middle sequence's
    // views are red, green and blue).
    set_button_picture(window, 3, get_collection('baie'), 3);
    // State 1 shows view 2, the blue one, up to the last pixel of the item.
    set_button_state(window, 3, 1);
    const rectangle r = bounds(3);
    std::vector<u16> chosen = drawn(false);
    EXPECT_EQ(uncovered(chosen, r), 0);
    EXPECT_EQ(at(chosen, r.right - 1, r.bottom - 1), 0x001F);
    // A dialog's items moved to another size take art of the new size.
    rectangle smaller = {r.top, r.left, i16(r.top + rectangle_height(&r) / 2), i16(r.left + rectangle_width(&r) / 2)};
    // Keeps the corner and halves both sides: on the 640 x 480 screen item 3 goes from 240 x 40 to
    // 120 x 20. Art kept at the old size would show just right of the new edge.
    set_dialog_item_rectangle(window, 3, &smaller);
    chosen = drawn(false);
    EXPECT_EQ(uncovered(chosen, smaller), 0);
    EXPECT_EQ(at(chosen, smaller.right, smaller.top), 0) << "art of the old size is still drawn";
}

// A check box's box and a radio button's picture are as tall as their items,
// square as their art is, with the label beside them rather than over them.
TEST_P(ButtonsInDesignUnits, ArtBesideItsLabelIsAsTallAsTheItem)
{
    const std::vector<u16> with = drawn(), without = drawn(false);
    // The check box's art begins at the item's left edge, the radio button's 4 pixels further in.
    // On the small screen both items are 24 pixels tall, so the squares span columns 0 to 24 and 4
    // to 28.
    for (auto [id, margin] : {std::pair<i16, i16>{4, 0}, std::pair<i16, i16>{5, 4}}) {
        SCOPED_TRACE("item " + std::to_string(id));
        const rectangle r = bounds(id);
        const i16 side = rectangle_height(&r);
        const rectangle box = {r.top, i16(r.left + margin), r.bottom, i16(r.left + margin + side)};
        EXPECT_EQ(uncovered(without, box), 0) << "a box of " << side << " pixels at " << margin;
        EXPECT_EQ(at(without, box.right, r.top), 0) << "the art is wider than it is tall";
        const rectangle label = label_pixels(with, without, r);
        ASSERT_LT(label.left, label.right) << "no label drawn";
        EXPECT_GT(label.left, box.right) << "the label is not beside the art";
        EXPECT_NEAR((label.top + label.bottom) / 2.0, (r.top + r.bottom) / 2.0, 3.0);
    }
}

// Of 1600 x 1200 design units the first screen shows two fifths, the second 0.64. Item 1, 150
// units wide, becomes 60 and 96 pixels, on different sides of the limits between narrow and wide
// art.
INSTANTIATE_TEST_SUITE_P(screens, ButtonsInDesignUnits,
                         ::testing::Values(screen_size{640, 480}, screen_size{1024, 768}),
                         [](const ::testing::TestParamInfo<screen_size> &info) {
                             // Gives names such as 640_by_480, since a gtest parameter name may
                             // hold just letters, digits and underscores.
                             return std::to_string(info.param.width) + "_by_" + std::to_string(info.param.height);
                         });

}  // namespace
