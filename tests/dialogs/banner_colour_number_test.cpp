/*
 * Tests the number field, the banner and the colour picker by calling their control procedures
 * directly with click, idle and draw messages. Each test mounts a small dialog from text, opens
 * it, sends messages and reads the result through the getters or straight from the item's record.
 * The number and banner tests replace the dialog frame counter with frame_now, so time moves only
 * when a test sets it. Art for the banner and the wheel is built from text and a generated picture
 * in a temporary folder. Windows are deleted before the fixture that holds their tags is
 * destroyed.
 */
#include "dialogs/banner_colour_number.h"

#include "dialogs/dialogs.h"
#include "foundation/system.h"
#include "kit/data_kinds.h"
#include "world/collections.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// The hand-set clock behind dialog_frame_counter_source. It is a global so that the lambdas
// reading it need no capture, and its users set it back to 0 before opening a window.
u32 frame_now;

// Owns a dialog with a number field as item 1 and a static text as item 2, the latter serving as a
// wrong-type target. The fixture is a member, so it is destroyed after the destructor body has
// deleted the window and released the frame counter.
struct number_window {
    dialog_fixture fixture{{make_dialog_tag('nums', "rectangle top 0 left 0 bottom 100 right 800\n"
                                                    "item 'numb' id 1 top 10 left 100 bottom 40 right 200\n"
                                                    "item 'stat' id 2 top 50 left 100 bottom 80 right 200\n")},
                           800, 600};
    dialog *window = nullptr;

    number_window()
    {
        frame_now = 0;
        dialog_frame_counter_source = [] { return frame_now; };
        window = new_dialog('nums', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    }
    ~number_window()
    {
        if (window) delete_dialog(window);
        dialog_frame_counter_source = nullptr;
    }
    // Holds (or releases) the button on the up or down half of the field.
    uintptr_t click(bool up, bool held, bool shift = false)
    {
        // The point is 5 pixels in from the left and 2 pixels inside the top or bottom edge. With
        // bounds of top 10 and bottom 40, up presses at y 12 and down at y 38.
        const rectangle &r = find_dialog_item(window, 1)->bounds;
        i16 x = i16(r.left + 5), y = i16(up ? r.top + 2 : r.bottom - 2);
        std::vector<i32> bits;
        // No primary button in the record means a release. A press and its release are therefore
        // two calls, and leaving out the second keeps the click going into the next call.
        if (held) bits.push_back(primary_button);
        if (shift) bits.push_back(shift_modifier);
        action_queue_record record = bits.empty() ? make_input(x, y)
                                     : bits.size() == 1 ? make_input(x, y, NO_KEY_CODE, -1, {bits[0]})
                                                        : make_input(x, y, NO_KEY_CODE, -1, {bits[0], bits[1]});
        // The click message takes the address of a pointer to the record, hence the extra local
        // variable.
        const action_queue_record *pointer = &record;
        return number_control_proc(control_message_click, window, 1, &pointer);
    }
};

TEST(NumberControl, HeldArrowRepeatsOnlyAfterMoreThanFifteenFrames)
{
    number_window n;
    ASSERT_NE(n.window, nullptr);
    set_number_value(n.window, 1, 0, 10, 5);
    struct {
        u32 frame;
        i32 expected;
    } held[] = {{0, 6}, {10, 6}, {15, 6}, {16, 7}, {31, 7}, {32, 8}, {100, 9}, {117, 10}, {134, 10}};
    // The wait is counted from the last step and must exceed 15 frames. The press at 0 steps to 6,
    // frame 15 is too early, and 16 gives 7. Frame 31 is again just 15 later, while 32 gives 8.
    // The long gap to 100 yields a single step to 9, not several; 117 reaches the maximum of 10,
    // and 134 cannot pass it.
    for (const auto &step : held) {
        frame_now = step.frame;
        EXPECT_EQ(n.click(true, true), 0u) << step.frame;
        EXPECT_EQ(get_number_value(n.window, 1), step.expected) << step.frame;
    }
    // A click that changed the value reports it once, on release.
    EXPECT_EQ(n.click(true, false), 1u);
    EXPECT_EQ(n.click(true, false), 0u);
    // At the maximum the up arrow changes nothing, so the click reports nothing.
    n.click(true, true);
    EXPECT_EQ(n.click(true, false), 0u);
    EXPECT_EQ(get_number_value(n.window, 1), 10);
    // A new press steps at once, whatever the frame counter says.
    n.click(false, true);
    n.click(false, false);
    n.click(false, true);
    // Both presses fall on frame 134, so going from 10 to 9 and then to 8 requires the release to
    // end the repeat wait.
    EXPECT_EQ(get_number_value(n.window, 1), 8);
    n.click(false, false);
    // Shift jumps to the limits.
    n.click(false, true, true);
    EXPECT_EQ(get_number_value(n.window, 1), 0);
    n.click(false, false);
    n.click(true, true, true);
    EXPECT_EQ(get_number_value(n.window, 1), 10);
    n.click(true, false);
}

TEST(NumberControl, StepTableAcrossItsLimits)
{
    number_window n;
    set_number_value(n.window, 1, 0, 5000, 0);
    // Each entry pairs a limit with a step. Going up, an entry serves values below its limit, so 9
    // goes to 10 but 10 goes to 15. Going down, it also serves the limit itself, so 10 goes to 9
    // and 11 to 6. Stepping up to a limit and back down thus uses the same step. Above the last
    // limit the last step stays in force: 3000 goes down to 2950.
    const number_step table[] = {{10, 1}, {100, 5}, {1000, 50}};
    set_number_step_table(n.window, 1, 3, table);
    struct {
        i32 from;
        bool up;
        i32 to;
    } cases[] = {
        {9, true, 10},     {10, true, 15},    {95, true, 100},   {100, true, 150},
        {1000, true, 1050}, {10, false, 9},   {11, false, 6},    {100, false, 95},
        {101, false, 51},   {3000, false, 2950},
    };
    for (const auto &c : cases) {
        // Passing -1 for both limits keeps the range of 0 to 5000 set above and changes the value
        // alone.
        set_number_value(n.window, 1, -1, -1, c.from);
        n.click(c.up, true);
        n.click(c.up, false);
        EXPECT_EQ(get_number_value(n.window, 1), c.to) << c.from << (c.up ? " up" : " down");
    }
    // No table steps by one.
    set_number_step_table(n.window, 1, 0, nullptr);
    set_number_value(n.window, 1, -1, -1, 500);
    n.click(true, true);
    n.click(true, false);
    EXPECT_EQ(get_number_value(n.window, 1), 501);
}

TEST(NumberControl, StepsNearTheEndsOfTheRangeClampInsteadOfWrapping)
{
    number_window n;
    const number_step big[] = {{INT_MAX, 1000}};
    set_number_step_table(n.window, 1, 1, big);
    // The distance to either limit is 10, far less than the step of 1000. Adding 1000 to INT_MAX -
    // 20 would overflow an i32, so the control has to limit the step before or without forming
    // that sum.
    set_number_value(n.window, 1, INT_MIN + 10, INT_MAX - 10, INT_MAX - 20);
    n.click(true, true);
    n.click(true, false);
    EXPECT_EQ(get_number_value(n.window, 1), INT_MAX - 10);
    set_number_value(n.window, 1, -1, -1, INT_MIN + 20);
    n.click(false, true);
    n.click(false, false);
    EXPECT_EQ(get_number_value(n.window, 1), INT_MIN + 10);
}

TEST(NumberControl, SettersKeepRangeOrderAndIgnoreOtherItems)
{
    number_window n;
    // The minimum wins over a smaller maximum: 20 and 10 become 20 and 20, and the value 5 is
    // raised to 20.
    set_number_value(n.window, 1, 20, 10, 5);
    i32 minimum = 0, maximum = 0;
    get_number_range(n.window, 1, &minimum, &maximum);
    EXPECT_EQ(minimum, 20);
    EXPECT_EQ(maximum, 20);
    EXPECT_EQ(get_number_value(n.window, 1), 20);
    // The minimum stays at 20, the maximum grows to 50, and the value 70 is cut to 50.
    set_number_value(n.window, 1, -1, 50, 70);
    EXPECT_EQ(get_number_value(n.window, 1), 50);
    // A static text item and a missing item are not number fields.
    set_number_value(n.window, 2, 1, 2, 2);
    EXPECT_EQ(get_number_value(n.window, 2), 0);
    EXPECT_EQ(get_number_value(n.window, 99), 0);
    // maximum still holds 20 from the earlier call, so reading 0 proves that the outputs are
    // written even for an item that is not a number field.
    get_number_range(n.window, 2, &minimum, &maximum);
    EXPECT_EQ(maximum, 0);
}

// A banner collection 'inmb': one sequence per entry, each of that many
// frames of 4 × 4 squares, the sequence's frames lasting its ticks.
kit_tag banner_art(const std::vector<std::pair<i32, i32>> &sequences)
{
    // The random suffix keeps test processes running at the same time from sharing, and deleting,
    // one another's folder.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kest-banner-art-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    {
        // The inner block closes the stream, so the picture is fully written before the collection
        // builder reads it.
        std::ofstream out(folder / "square.pgm");
        out << "P2\n4 4\n255\n";
        for (i32 p = 0; p < 16; p++) out << "1 ";
        out << '\n';
    }
    std::string text = "color 0 0 0\ncolor 65535 0 0\nbitmap \"square\" \"square.pgm\"\n"
                       "instance origin 2 2 key_point 0 0 bitmap 0\n";
    // An entry {2, 3} becomes a sequence with ticks_per_frame 3 and two "frame 0" lines. A count
    // of zero writes the sequence line alone, which is how the tests get a sequence without
    // frames.
    for (std::size_t s = 0; s < sequences.size(); s++) {
        text += "sequence \"banner " + std::to_string(s) + "\" ticks_per_frame " + std::to_string(sequences[s].second) + "\n";
        for (i32 f = 0; f < sequences[s].first; f++) text += "frame 0\n";
    }
    std::vector<u8> data;
    std::string problem;
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a tag.
    EXPECT_TRUE(kit_build_collection_text(text, folder.string(), &data, &problem)) << problem;
    std::filesystem::remove_all(folder);
    return make_kit_tag('.256', "banner", data, 'inmb', 4);
}

// One idle call: the clock reading to set, then the sequence and frame the banner must show after
// it.
struct banner_step {
    u32 frame;
    i16 sequence, banner_frame;
};

// Opens a banner over the given art at frame 0 and sends one idle message per step, comparing the
// record after each. The steps share one window, so each expectation depends on the ones before
// it.
void play_banner(const std::vector<std::pair<i32, i32>> &sequences, const std::vector<banner_step> &steps)
{
    dialog_fixture fixture({banner_art(sequences),
                            make_dialog_tag('bans', "rectangle top 0 left 0 bottom 100 right 800\n"
                                                    "item 'bann' id 1 top 10 left 100 bottom 40 right 200\n")},
                           800, 600);
    frame_now = 0;
    dialog_frame_counter_source = [] { return frame_now; };
    dialog *window = new_dialog('bans', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    dialog_item *item = find_dialog_item(window, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(banner_control_proc(control_message_wants_idle, window, 1, nullptr), 1u);
    // This points into the item's live data, so the checks below see what each idle call changed
    // without fetching it again.
    const banner_record *record = reinterpret_cast<const banner_record *>(item->data);
    EXPECT_EQ(record->collection, get_collection('inmb'));
    for (const banner_step &step : steps) {
        frame_now = step.frame;
        banner_control_proc(control_message_idle, window, 1, nullptr);
        EXPECT_EQ(record->sequence, step.sequence) << step.frame;
        EXPECT_EQ(record->frame, step.banner_frame) << step.frame;
    }
    delete_dialog(window);
    dialog_frame_counter_source = nullptr;
}

// A frame gives way once more than its ticks have passed since the last change. In the first case
// frame 3 is too early and 4 shows the second picture; 8 moves to sequence 1, 14 to its second
// picture, and 20 wraps to sequence 0.
TEST(BannerControl, FramesFollowTheirDurationsAndSequencesWrap)
{
    // Sequence 0: two frames of 3 ticks; sequence 1: two frames of 5.
    play_banner({{2, 3}, {2, 5}}, {{3, 0, 0}, {4, 0, 1}, {7, 0, 1}, {8, 1, 0}, {13, 1, 0}, {14, 1, 1}, {20, 0, 0}});
    // One sequence of one frame stays where it is.
    play_banner({{1, 2}}, {{3, 0, 0}, {10, 0, 0}, {100, 0, 0}});
    // A later sequence without frames is skipped; a collection of none plays nothing.
    play_banner({{1, 0}, {0, 4}}, {{1, 0, 0}, {2, 0, 0}});
    play_banner({{0, 4}}, {{1, 0, 0}, {50, 0, 0}});
}

TEST(ColorPicker, WheelBarAndSwatch)
{
    dialog_fixture fixture({make_dialog_tag('cols', "rectangle top 0 left 0 bottom 300 right 800\n"
                                                    "item 'colr' id 1 top 10 left 100 bottom 200 right 300\n")},
                           800, 600);
    dialog *window = new_dialog('cols', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    const color_picker_record *record = reinterpret_cast<const color_picker_record *>(find_dialog_item(window, 1)->data);
    const rectangle wheel = record->wheel, bar = record->bar;
    // Design units at half scale, placed by the item's corner.
    EXPECT_NEAR(wheel.right - wheel.left, 118, 1);
    EXPECT_NEAR(bar.bottom - bar.top, 121, 1);
    const i32 radius = (wheel.right - wheel.left) / 2;
    const i32 cx = wheel.left + radius, cy = wheel.top + (wheel.bottom - wheel.top) / 2;
    // Sends one click message at the given point and returns the control's answer; held = false
    // makes it the release.
    auto press = [&](i32 x, i32 y, bool held = true) {
        action_queue_record input = held ? make_input(i16(x), i16(y), NO_KEY_CODE, -1, {primary_button})
                                         : make_input(i16(x), i16(y));
        const action_queue_record *pointer = &input;
        return color_picker_control_proc(control_message_click, window, 1, &pointer);
    };
    set_color_picker_color(window, 1, nullptr);
    press(cx, cy);
    EXPECT_EQ(record->color.saturation, 0);
    press(cx + radius - 1, cy);
    EXPECT_EQ(record->color.hue, 0);
    // One pixel inside the rim may fall short of full saturation by one part in the radius: with a
    // radius of 59 the least accepted value is 64424.
    EXPECT_GE(record->color.saturation, 65535 * (radius - 1) / radius);
    // The square's corner lies beyond the rim: saturation stays full instead of wrapping.
    press(wheel.left, wheel.top);
    EXPECT_EQ(record->color.saturation, 65535);
    // Hue 0 points right and grows clockwise on the screen, so the upper left corner is at 225
    // degrees, which is 0xA000 of 0x10000.
    EXPECT_NEAR(record->color.hue, 0xA000, 0x400);
    press(bar.left + 1, bar.top);
    EXPECT_EQ(record->color.value, 0);
    press(bar.left + 1, bar.bottom - 1);
    // Value grows from 0 at the top of the bar to full at the bottom. The last row may miss full
    // by two rows' worth, about 1083 for a height of 121.
    EXPECT_GE(record->color.value, 65535 - 2 * 65535 / (bar.bottom - bar.top));
    // The swatch and the space between pick nothing; the release ends the click.
    const hsv_color kept = record->color;
    press(record->swatch.left + 2, record->swatch.top + 2);
    press(bar.right + 1, bar.top + 1);
    EXPECT_EQ(record->color.hue, kept.hue);
    EXPECT_EQ(record->color.value, kept.value);
    EXPECT_EQ(press(cx, cy, false), 1u);

    // The record keeps hue, saturation and value, so each colour is converted there and back; the
    // margin of 256 allows for rounding. Black is included because it has no hue of its own.
    const rgb_color colors[] = {{65535, 32768, 0, 0}, {0, 0, 65535, 0}, {12000, 50000, 30000, 0}, {0, 0, 0, 0}};
    for (const rgb_color &color : colors) {
        set_color_picker_color(window, 1, &color);
        rgb_color back;
        get_color_picker_color(window, 1, &back);
        EXPECT_NEAR(back.red, color.red, 256);
        EXPECT_NEAR(back.green, color.green, 256);
        EXPECT_NEAR(back.blue, color.blue, 256);
    }
    delete_dialog(window);
}

// A wheel collection 'inw1' of one 8 × 8 picture of a single colour.
kit_tag wheel_art(const char *colour)
{
    // Works like banner_art, but all 64 pixels use the second colour entry, which is the caller's
    // colour.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kest-wheel-art-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder / "wheel.pgm");
        out << "P2\n8 8\n255\n";
        for (i32 p = 0; p < 64; p++) out << "1 ";
        out << '\n';
    }
    std::string text = std::string("color 0 0 0\ncolor ") + colour +
                       "\nbitmap \"wheel\" \"wheel.pgm\"\ninstance origin 0 0 key_point 0 0 bitmap 0\n"
                       "sequence \"wheel\" ticks_per_frame 1\nframe 0\n";
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text(text, folder.string(), &data, &problem)) << problem;
    std::filesystem::remove_all(folder);
    return make_kit_tag('.256', "wheel", data, 'inw1', 4);
}

// The wheel is dimmed toward the colour's value, never blacked out: a dark
// colour still shows the wheel's hues, a bright one shows them brighter.
TEST(ColorPicker, TheWheelIsDimmedTowardTheValueNotBlackedOut)
{
    dialog_fixture fixture({wheel_art("65535 65535 65535"),
                            make_dialog_tag('cols', "rectangle top 0 left 0 bottom 300 right 800\n"
                                                    "item 'colr' id 1 top 10 left 100 bottom 200 right 300\n")},
                           800, 600);
    dialog *window = new_dialog('cols', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    dialog_item *item = find_dialog_item(window, 1);
    const color_picker_record *record = reinterpret_cast<const color_picker_record *>(item->data);
    // Without the picture the pixel readings below would say nothing about dimming, so the test
    // stops here.
    ASSERT_NE(record->wheel_picture, nullptr) << "no wheel picture from 'inw1'";
    bitmap *target = new_bitmap(800, 300, 0, PIXEL_FORMAT_1555, 0);
    ASSERT_NE(target, nullptr);
    // The point is inside the circle: with a radius of 59 it lies 55 above the centre, where the
    // wheel reaches about 21 to each side, and it is only 4 off the middle.
    const i32 x = (record->wheel.left + record->wheel.right) / 2 + 4, y = record->wheel.top + 4;
    // The red field of the drawn 1555 pixel beside the wheel's top, away from the markers.
    auto red_at_wheel = [&](const rgb_color &colour) {
        set_color_picker_color(window, 1, &colour);
        rectangle all = {0, 0, 300, 800};
        rgb_color black = {0, 0, 0, 0};
        // Clearing to black first keeps a pixel from the previous colour from being mistaken for a
        // fresh one.
        fill_bitmap_rectangle(target, &black, &all, nullptr, 0, nullptr);
        control_draw_data draw = {target, 0};
        color_picker_control_proc(control_message_draw, window, 1, &draw);
        u16 pixel = 0;
        std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 2);
        // In a 1555 pixel red takes bits 10 to 14, so the result runs from 0 to 31. The wheel
        // picture is white, so this field shows directly how far it was dimmed.
        return (pixel >> 10) & 31;
    };
    const i32 dark = red_at_wheel({8000, 8000, 8000, 0}), middle = red_at_wheel({32768, 32768, 32768, 0}),
              bright = red_at_wheel({65535, 65535, 65535, 0});
    EXPECT_GT(dark, 0) << "a dark colour blacks the wheel out";
    EXPECT_GT(middle, dark);
    EXPECT_EQ(bright, 31);
    dispose_pointer(target);
    delete_dialog(window);
}

// Thirty ticks make a second and the remainder is dropped: 1799 is still 0:59 and 1800 is 1:00.
// Negative counts show as 0:00, and anything past 99:59, which starts at 179970, stays there.
TEST(NumberControl, TimeFormat)
{
    struct {
        i32 ticks;
        const char *text;
    } cases[] = {{-5, "0:00"}, {1799, "0:59"}, {1800, "1:00"}, {179970, "99:59"}, {179971, "99:59"}, {INT_MAX, "99:59"}};
    for (const auto &c : cases) {
        char text[NUMBER_TEXT_SIZE];
        format_number_as_time(text, c.ticks);
        EXPECT_EQ(std::string(text), c.text) << c.ticks;
    }
}

}  // namespace
