/*
 * Checks how displays reported by a fake platform become a table of devices and modes, how a mode
 * is chosen and switched to, and how gamma ramps are built, written and given back. Most tests
 * fill fake_displays, enumerate, call set_display_mode and then read what the fake recorded:
 * opened windows, the monitor's ramp and departures from full screen. The device table, the
 * current pair and the screen state are global, so the fixture leaves any mode before and after
 * each test. The last part fills list boxes with devices and modes and compares their rows.
 */
#include "render/display_devices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "foundation/errors.h"
#include "render/main_window.h"
#include "render/screen.h"
#include "support/dialog_fixture.h"
#include "support/fake_displays.h"
#include "support/tag_folder.h"

namespace {

// Callers that need a flag, such as DISPLAY_MODE_NOT_USABLE, set it on the result afterwards.
display_mode mode_of(u16 width, u16 height, u16 depth, u16 refresh, u32 safe)
{
    return {0, width, height, depth, refresh, safe};
}

struct mode_list {
    std::vector<std::string> sizes;  // "640x480x32@60*" (* = safe, w = windowed)
};

// The star comes before the w, and expected strings must keep that order: a safe windowed mode
// reads "800x600x16@60*w". An unknown refresh is written as 0.
std::string describe(const display_mode &mode)
{
    std::string text = std::to_string(mode.width) + "x" + std::to_string(mode.height) + "x" +
                       std::to_string(mode.depth) + "@" + std::to_string(mode.refresh);
    if (mode.safe) text += "*";
    if (mode.flags & DISPLAY_MODE_WINDOWED) text += "w";
    return text;
}

// A device that does not exist gives an empty list, because the loop condition tests the record
// first.
std::vector<std::string> modes_of(i16 device)
{
    std::vector<std::string> result;
    const display_device *record = get_display_device(device);
    for (i16 i = 0; record && i < record->mode_count; i++) result.push_back(describe(record->modes[i]));
    return result;
}

// Runs each test against the fake display system with a mounted folder whose log can be searched.
class DisplayDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-displays");
        ASSERT_TRUE(folder->mount());
        install_fake_display_system();
        // Leaves any earlier test's window and pair.
        set_display_mode(NONE, NONE);
        // A value inherited from the shell would turn the full-screen modes the tests expect into
        // windowed ones.
        unsetenv("KEST_WINDOWED");
    }
    void TearDown() override
    {
        // The mode is left while the fake is still installed, so closing the window goes to the
        // fake and not to a real display.
        set_display_mode(NONE, NONE);
        remove_fake_display_system();
        unsetenv("KEST_WINDOWED");
        clear_error();
        folder.reset();
    }
    // The list is stored in the fake first, because enumeration reads the displays from there.
    void enumerate(const std::vector<platform_display> &displays)
    {
        fake_displays.displays = displays;
        enumerate_display_devices();
    }
    std::unique_ptr<temporary_tag_folder> folder;
};

} // namespace

// Both modes share size and depth, so they compete for one entry. For example, unsafe 100 followed
// by unsafe 85 returns 0 and keeps 85, while the reverse order returns -1 and also keeps 85. A tie
// returns -1: the newcomer must be strictly better.
TEST(add_display_mode, a_safe_mode_wins_then_the_highest_safe_or_the_lowest_unsafe_refresh)
{
    struct mode_case {
        const char *what;
        u16 first_refresh;
        u32 first_safe;
        u16 second_refresh;
        u32 second_safe;
        // -1 when the second mode is dropped, otherwise the index of the entry it replaced.
        i16 second_result;
        u16 kept_refresh;
    };
    const mode_case cases[] = {
        {"safe 60 against unsafe 85", 60, 1, 85, 0, -1, 60},
        {"unsafe 85 against unsafe 100", 85, 0, 100, 0, -1, 85},
        {"unsafe 100 against unsafe 85", 100, 0, 85, 0, 0, 85},
        {"unsafe 85 against safe 60", 85, 0, 60, 1, 0, 60},
        {"safe 60 against safe 75", 60, 1, 75, 1, 0, 75},
        {"safe 75 against safe 60", 75, 1, 60, 1, -1, 75},
        {"unsafe 60 against unsafe 60", 60, 0, 60, 0, -1, 60},
        {"unknown refresh against unknown", 0, 0, 0, 0, -1, 0},
    };
    for (const mode_case &c : cases) {
        SCOPED_TRACE(c.what);
        display_device device = {};
        display_mode first = mode_of(1024, 768, 32, c.first_refresh, c.first_safe);
        display_mode second = mode_of(1024, 768, 32, c.second_refresh, c.second_safe);
        EXPECT_EQ(add_display_mode(&device, &first), 0);
        EXPECT_EQ(add_display_mode(&device, &second), c.second_result);
        EXPECT_EQ(device.mode_count, 1);
        EXPECT_EQ(device.modes[0].refresh, c.kept_refresh);
    }
}

TEST(add_display_mode, other_depths_are_other_modes_and_128_is_the_limit)
{
    static display_device device = {};
    display_mode mode16 = mode_of(640, 480, 16, 60, 1);
    display_mode mode32 = mode_of(640, 480, 32, 60, 1);
    EXPECT_EQ(add_display_mode(&device, &mode16), 0);
    EXPECT_EQ(add_display_mode(&device, &mode32), 1);
    // Two entries exist already, so widths 1 to 126 fill the table to 128. They never reach 640,
    // so none of them merges with an earlier mode.
    for (u16 width = 1; device.mode_count < MAXIMUM_DISPLAY_MODES; width++) {
        display_mode other = mode_of(width, 480, 32, 60, 0);
        // Read before the call, since a successful add raises the count and returns the old one as
        // the new index.
        const i16 next = device.mode_count;
        ASSERT_EQ(add_display_mode(&device, &other), next);
    }
    // Being safe does not help here: the size is new and there is no entry left for it.
    display_mode one_too_many = mode_of(2000, 480, 32, 60, 1);
    EXPECT_EQ(add_display_mode(&device, &one_too_many), -1);
    EXPECT_EQ(device.mode_count, MAXIMUM_DISPLAY_MODES);
    // A full table still takes a better copy of a mode it holds.
    display_mode faster = mode_of(640, 480, 32, 75, 1);
    // Returns 1, the place of the 32-bit mode it improves; the 16-bit one at 0 is left alone.
    EXPECT_EQ(add_display_mode(&device, &faster), 1);
    EXPECT_EQ(device.modes[1].refresh, 75);
}

// Each listed mode gives width, height, bytes per pixel and refresh. 1280x1024 and 1152x864 are
// not among the five sizes and disappear. 1024x768 is offered at 100 and 60 and keeps 60, the one
// that counts as safe.
TEST_F(DisplayDevicesTest, listed_modes_are_filtered_to_the_five_sizes_at_16_or_32_bits_smallest_first)
{
    enumerate({make_display("x11 - filtered", {1600, 1200, 4, 85},
        {{1600, 1200, 4, 85}, {1280, 1024, 4, 85}, {1280, 960, 4, 85}, {1152, 864, 4, 85}, {1024, 768, 3, 85},
            {1024, 768, 4, 100}, {1024, 768, 4, 60}, {800, 600, 2, 72}, {800, 600, 1, 72}, {640, 480, 4, 60},
            {640, 480, 4, 0}})});
    ASSERT_EQ(get_display_device_count(), 1);
    EXPECT_STREQ(get_display_device(0)->name, "x11 - filtered");
    // 24-bit colour in 4 bytes counts as 32; 3-byte and 1-byte pixels are left out.
    const std::vector<std::string> expected = {
        "640x480x32@60*", "800x600x16@72*", "1024x768x32@60*", "1280x960x32@85*", "1600x1200x32@85*"};
    EXPECT_EQ(modes_of(0), expected);
}

// The first desktop, 1280x1024, can hold a 1280x960 window but not a 1600x1200 one, so its list
// stops there. Its own size is not one of the five and is missing even though the display lists
// it. The 600x400 desktop cannot hold 640x480, so it gets no device and three remain out of four.
TEST_F(DisplayDevicesTest, sizes_the_display_does_not_list_run_in_a_window_when_the_desktop_holds_them)
{
    enumerate({make_display("x11 - native only", {1280, 1024, 4, 60}, {{1280, 1024, 4, 60}}),
        make_display("offscreen - 0", {1024, 768, 4, 0}, {{0, 0, 0, 0}}),
        make_display("wayland - small", {800, 600, 2, 60}, {{640, 480, 4, 60}}),
        make_display("nothing fits", {600, 400, 4, 60}, {})});
    ASSERT_EQ(get_display_device_count(), 3);
    EXPECT_EQ(modes_of(0), (std::vector<std::string>{"640x480x32@60*w", "800x600x32@60*w", "1024x768x32@60*w",
                              "1280x960x32@60*w"}));
    // A windowed mode takes the desktop's refresh, here an unknown 0, which does not count as
    // safe. The all-zero listed mode adds nothing.
    EXPECT_EQ(modes_of(1), (std::vector<std::string>{"640x480x32@0w", "800x600x32@0w", "1024x768x32@0w"}));
    // A listed mode stays a full-screen mode; the window takes the desktop's depth.
    EXPECT_EQ(modes_of(2), (std::vector<std::string>{"640x480x32@60*", "800x600x16@60*w"}));
    EXPECT_EQ(get_display_device(1)->display, 1);
    EXPECT_EQ(get_display_device(2)->display, 2);
}

TEST_F(DisplayDevicesTest, kest_windowed_makes_every_mode_windowed)
{
    // Set before enumerating, as that is when modes get their windowed flag; 800x600 and 640x480
    // are listed and would otherwise be full screen.
    setenv("KEST_WINDOWED", "1", 1);
    enumerate({make_display("x11 - listed", {1024, 768, 4, 60}, {{800, 600, 4, 60}, {640, 480, 4, 60}})});
    EXPECT_EQ(modes_of(0), (std::vector<std::string>{"640x480x32@60*w", "800x600x32@60*w", "1024x768x32@60*w"}));
}

// Seventeen displays are offered and the last is dropped, leaving indices 0 to 15. Queries then
// run on both sides of the limits, for devices and for modes.
TEST_F(DisplayDevicesTest, sixteen_devices_at_most_and_queries_refuse_what_is_out_of_range)
{
    std::vector<platform_display> displays;
    for (int i = 0; i < 17; i++)
        displays.push_back(make_display(("x11 - " + std::to_string(i)).c_str(), {640, 480, 4, 60}, {}));
    enumerate(displays);
    EXPECT_EQ(get_display_device_count(), MAXIMUM_DISPLAY_DEVICES);
    EXPECT_STREQ(get_display_device(15)->name, "x11 - 15");
    EXPECT_EQ(get_display_device(16), nullptr);
    EXPECT_EQ(get_display_device(-1), nullptr);
    // The result is the mode's depth in bits, and 0 stands for no such mode. A 640x480 desktop
    // with nothing listed yields a single windowed mode, so mode 1 is already out of range.
    EXPECT_EQ(get_display_mode(0, 0), 32);
    EXPECT_EQ(get_display_mode(0, 1), 0);
    EXPECT_EQ(get_display_mode(16, 0), 0);
    EXPECT_FALSE(display_mode_is_usable(0, -1));
    EXPECT_TRUE(display_device_has_depth(0, 32));
    EXPECT_FALSE(display_device_has_depth(0, 16));
    EXPECT_FALSE(display_device_has_usable_modes(16));
    EXPECT_NE(folder->log().find("Couldn't find any switchable modes for <none>"), std::string::npos);

    // Modes marked unusable are passed over; a default flag chooses the mode.
    display_device hand = {};
    std::snprintf(hand.name, sizeof(hand.name), "hand");
    display_mode first = mode_of(640, 480, 16, 60, 1), second = mode_of(800, 600, 32, 60, 1);
    first.flags = DISPLAY_MODE_NOT_USABLE;
    second.flags = DISPLAY_MODE_DEFAULT;
    add_display_mode(&hand, &first);
    add_display_mode(&hand, &second);
    // Enumerating no displays empties the table, so the hand-made device becomes device 0.
    enumerate({});
    // The 1 returned here is not the device's index; the queries below find it at 0.
    ASSERT_EQ(add_display_device(&hand), 1);
    // Starts at a value that is no valid answer, so the check shows that the call wrote it.
    i16 mode = 7;
    EXPECT_EQ(first_usable_display_mode(0, &mode), 1);
    EXPECT_EQ(mode, 1);
    EXPECT_FALSE(display_mode_is_usable(0, 0));
    i16 device = -1;
    choose_default_display_mode(&device, &mode);
    EXPECT_EQ(device, 0);
    EXPECT_EQ(mode, 1);
}

// The display that is too small never enters the table, so the second one becomes device 0. Modes
// are ordered smallest first, which makes mode 0 the 640x480 one although the display lists it
// last.
TEST_F(DisplayDevicesTest, defaults_take_the_first_device_with_modes_and_its_first_mode)
{
    enumerate({make_display("x11 - too small", {320, 200, 4, 60}, {}),
        make_display("x11 - second", {1024, 768, 4, 60}, {{1024, 768, 4, 60}, {640, 480, 4, 60}})});
    i16 device = -1, mode = -1;
    choose_default_display_mode(&device, &mode);
    EXPECT_EQ(device, 0);
    EXPECT_EQ(mode, 0);
    EXPECT_STREQ(get_display_device(device)->name, "x11 - second");
}

TEST_F(DisplayDevicesTest, no_device_at_all_logs_the_cause_and_ends_with_255)
{
    // Forked where it stands, so the child writes the log of this folder.
    testing::FLAGS_gtest_death_test_style = "fast";
    // Runs in the child process, so the enumeration and the exit do not touch the parent's table.
    auto choose_without_devices = [this] {
        enumerate({make_display("x11 - too small", {320, 200, 4, 60}, {{320, 200, 4, 60}})});
        i16 device, mode;
        choose_default_display_mode(&device, &mode);
    };
    // The pattern is matched against the child's standard error; the capitalised message checked
    // next is the one in the log file, which the parent can read after the child has ended.
    EXPECT_EXIT(choose_without_devices(), testing::ExitedWithCode(255), "couldn't find a display to run on");
    EXPECT_NE(folder->log().find("Couldn't find a display to run on"), std::string::npos) << folder->log();
}

TEST(gamma_ramp, follows_gamma_and_brightness_and_clamps_both)
{
    u16 ramp[GAMMA_RAMP_ENTRIES];
    build_gamma_ramp(256, 256, ramp);
    // At neutral settings the ramp is a straight line: 257 stretches 0 to 255 over the full 16
    // bits, as 255 × 257 = 65535. The three channels follow one another, 256 entries each, and are
    // identical.
    for (int i = 0; i < 256; i++) ASSERT_EQ(ramp[i], i * 257) << i;
    for (int i = 0; i < 256; i++) ASSERT_TRUE(ramp[256 + i] == ramp[i] && ramp[512 + i] == ramp[i]) << i;

    struct ramp_case {
        i16 gamma, brightness;
        int entry;
        u16 level;
    };
    // Each limit is tested by a pair: the last accepted value and one step beyond it must give the
    // same level, as with brightness 128 and 127 or gamma 341 and 342. Lower brightness makes the
    // ramp steeper, so it reaches full level sooner. Entry 0 stays 0 whatever the gamma.
    const ramp_case cases[] = {
        {256, 192, 191, 65449},  // 191 × 256 / (192 × 255) of full
        {256, 192, 192, 65535},  // saturated from 192 on
        {256, 192, 255, 65535},
        {256, 128, 127, 65278},
        {256, 127, 127, 65278},  // brightness clamped to 128
        {256, 128, 128, 65535},
        {341, 256, 128, 39062},  // (128 / 255) ^ (256 / 341) × 65535
        {342, 256, 128, 39062},  // gamma clamped to 341
        {128, 256, 128, 16512},  // (128 / 255) ^ 2 × 65535
        {127, 256, 128, 16512},
        {128, 256, 0, 0},
    };
    for (const ramp_case &c : cases) {
        build_gamma_ramp(c.gamma, c.brightness, ramp);
        EXPECT_EQ(ramp[c.entry], c.level) << c.gamma << " " << c.brightness << " " << c.entry;
    }
}

// The player's brightness is 192. When the display refuses the ramp the reported brightness must
// stay at the neutral 256, since that is what the monitor really shows; when it accepts, 192 is
// reported.
TEST_F(DisplayDevicesTest, a_refused_ramp_keeps_the_neutral_pair_and_a_granted_one_shows_the_players)
{
    for (bool granted : {false, true}) {
        SCOPED_TRACE(granted ? "granted" : "refused");
        // Installed again on each pass, so the count of opened windows starts from zero.
        install_fake_display_system();
        fake_displays.grant_gamma = granted;
        enumerate({make_display(granted ? "x11 - granted" : "x11 - refused", {1024, 768, 4, 60},
            {{640, 480, 4, 60}})});
        screen_state_data *screen = get_screen_state();
        screen->gamma = 256;
        screen->brightness = 192;
        screen->shown_gamma = 256;
        screen->shown_brightness = 256;
        set_display_mode(0, 0);
        ASSERT_EQ(fake_displays.opened.size(), 1u);
        EXPECT_TRUE(fake_displays.opened[0].fullscreen);
        EXPECT_EQ(get_current_display_device(), 0);
        EXPECT_EQ(get_current_display_mode(), 0);
        EXPECT_EQ(get_screen_brightness(), granted ? 192 : 256);
        EXPECT_EQ(screen->width, 640);
        EXPECT_EQ(screen->size_index, 0);
        // Leaving the mode lets the next pass make a real switch, since asking for the current
        // pair again opens no window.
        set_display_mode(NONE, NONE);
    }
}

TEST_F(DisplayDevicesTest, exit_gives_back_the_ramp_read_first_even_after_enumerating_again)
{
    // A ramp unlike any the game builds, so a later comparison cannot match by chance. Entry 767
    // is 38350, which still fits 16 bits.
    for (int i = 0; i < GAMMA_RAMP_ENTRIES; i++) fake_displays.monitor_ramp[std::size_t(i)] = u16(i * 50);
    const std::vector<u16> calibrated = fake_displays.monitor_ramp;
    enumerate({make_display("x11 - calibrated", {1024, 768, 4, 60}, {{640, 480, 4, 60}, {800, 600, 4, 60}})});
    // Values away from neutral make the game's ramp differ from the monitor's own.
    get_screen_state()->gamma = 300;
    get_screen_state()->brightness = 200;
    set_display_mode(0, 1);
    ASSERT_FALSE(fake_displays.written_ramps.empty());
    EXPECT_NE(fake_displays.monitor_ramp, calibrated);

    // Enumerating again neither forgets the pair nor takes the game's ramp for the saved one.
    enumerate(fake_displays.displays);
    EXPECT_EQ(get_current_display_device(), 0);
    EXPECT_EQ(get_current_display_mode(), 1);
    // A second switch happens while the game's ramp is on the monitor. If the saved ramp were read
    // again now, the exit below would restore the wrong one.
    set_display_mode(0, 0);
    EXPECT_NE(fake_displays.monitor_ramp, calibrated);

    restore_display_at_exit();
    EXPECT_EQ(fake_displays.monitor_ramp, calibrated);
    // One departure in total: moving between the two full-screen modes does not count as leaving.
    EXPECT_EQ(fake_displays.fullscreen_leaves, 1);
}

// Prints to standard error because that is the stream the death test matches.
static void report_fullscreen_leaves()
{
    std::fprintf(stderr, "left fullscreen %d time(s)\n", fake_displays.fullscreen_leaves);
}

// However often the displays are enumerated, the exit handler is registered
// once: the desktop is given back once when the program ends.
TEST_F(DisplayDevicesTest, the_exit_handler_is_registered_once)
{
    // A fresh process: an earlier test of this program may have registered it already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto enumerate_thrice_and_exit = [this] {
        // Registered first, so it runs after every handler the enumerations register.
        std::atexit(report_fullscreen_leaves);
        for (int i = 0; i < 3; i++)
            enumerate({make_display("x11 - once", {1024, 768, 4, 60}, {{640, 480, 4, 60}})});
        // Enters a full-screen mode, so the exit handler has a desktop to give back.
        set_display_mode(0, 0);
        // std::exit runs the registered handlers, which is what this test observes.
        std::exit(0);
    };
    // The parentheses are escaped because the expected text is a regular expression.
    EXPECT_EXIT(enumerate_thrice_and_exit(), testing::ExitedWithCode(0), "left fullscreen 1 time\\(s\\)");
}

// The second display starts at x 1280 and the window opens 20 pixels in from its corner, at (1300,
// 20). Mode 1 there is 800x600, between 640x480 and 1024x768.
TEST_F(DisplayDevicesTest, switching_places_windowed_modes_near_the_corner_and_refuses_missing_modes)
{
    platform_display second = make_display("x11 - right", {1024, 768, 4, 60}, {});
    second.x = 1280;
    second.y = 0;
    enumerate({make_display("x11 - left", {1280, 1024, 4, 60}, {{1280, 1024, 4, 60}}), second});
    set_display_mode(1, 1);
    ASSERT_EQ(fake_displays.opened.size(), 1u);
    const window_placement &placement = fake_displays.opened[0];
    EXPECT_FALSE(placement.fullscreen);
    EXPECT_EQ(placement.display, 1);
    EXPECT_EQ(placement.x, 1300);
    EXPECT_EQ(placement.y, 20);
    EXPECT_EQ(placement.width, 800);
    EXPECT_EQ(placement.height, 600);

    // The same pair again only applies the gamma.
    set_display_mode(1, 1);
    EXPECT_EQ(fake_displays.opened.size(), 1u);

    // There are two devices, so device 2 does not exist. The failed switch does not keep the old
    // mode: the window is gone and the current pair is NONE.
    set_display_mode(2, 0);
    EXPECT_EQ(fake_displays.opened.size(), 1u);
    EXPECT_FALSE(main_window_exists());
    EXPECT_EQ(get_current_display_device(), NONE);
    EXPECT_NE(folder->log().find("Couldn't switch to mode 0 of display 2"), std::string::npos);
}

TEST(gamma_slider, doubles_and_halves)
{
    EXPECT_EQ(gamma_to_slider(256), 512);
    // An odd slider value rounds down: 683 / 2 gives 341, the highest gamma the ramp accepts.
    EXPECT_EQ(slider_to_gamma(683), 341);
}

// ---------------------------------------------------------------- list rows

namespace {

// One list row in a form that can be compared as a whole, so a failed check shows text, value and
// selectability together.
struct listed_row {
    std::string text;
    u32 value;
    bool selectable;
    bool operator==(const listed_row &) const = default;
};

// Lets the test library print rows readably when a comparison fails.
std::ostream &operator<<(std::ostream &out, const listed_row &row)
{
    return out << row.text << "=" << row.value << (row.selectable ? "" : " (not selectable)");
}

std::vector<listed_row> listed_rows(dialog *window, i16 item)
{
    std::vector<listed_row> rows;
    for (i32 i = 0; i < get_list_item_row_count(window, item); i++) {
        const void *data = nullptr;
        u16 size = 0;
        // A row smaller than string_list_row is skipped because the cast below would read past its
        // end. The result is then shorter and the comparison fails.
        if (!get_list_item_row(window, item, i, &data, &size) || size < sizeof(string_list_row)) continue;
        const auto *row = static_cast<const string_list_row *>(data);
        rows.push_back({row->text, row->value, is_list_item_row_selectable(window, item, i)});
    }
    return rows;
}

display_device device_named(const char *name, std::vector<display_mode> modes)
{
    display_device device = {};
    std::snprintf(device.name, sizeof(device.name), "%s", name);
    // Modes are stored directly and not through add_display_mode, so each keeps the index it has
    // in the argument.
    for (const display_mode &mode : modes) device.modes[device.mode_count++] = mode;
    return device;
}

// Holds a dialog with one list, item 1, and a table of four hand-made devices whose positions the
// expected rows refer to.
class DisplayListRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{make_dialog_tag(
            'tlst', "rectangle top 0 left 0 bottom 480 right 640\n"
                    "item 'slst' id 1 top 10 left 10 bottom 400 right 300\n")});
        ASSERT_TRUE(fixture->mounted);
        window = new_dialog('tlst', nullptr, nullptr, 0, 0);
        ASSERT_NE(window, nullptr);
        // 0 has both depths and one mode it cannot switch to; 1 has no modes,
        // 2 none it can switch to; 3's name fills its whole field and sorts
        // before 0's, which a list in device order must not follow.
        build_display_devices(nullptr, 0);
        display_mode unusable = mode_of(800, 600, 32, 60, 1);
        unusable.flags = DISPLAY_MODE_NOT_USABLE;
        display_device first = device_named("primary", {mode_of(640, 480, 16, 60, 1), mode_of(640, 480, 32, 60, 1), unusable});
        add_display_device(&first);
        display_device empty = device_named("empty", {});
        add_display_device(&empty);
        display_device broken = device_named("broken", {unusable});
        add_display_device(&broken);
        display_device long_name = device_named("", {mode_of(1024, 768, 32, 60, 1)});
        // Fills the whole field and leaves no terminating zero, so whoever reads the name has to
        // stop at the field's size.
        std::memset(long_name.name, 'n', sizeof(long_name.name));
        add_display_device(&long_name);
    }
    void TearDown() override { fixture.reset(); }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
};

TEST_F(DisplayListRows, only_devices_with_a_mode_to_switch_to_are_listed)
{
    add_display_device_items(window, 1);
    // A name longer than a row holds is cut to the row, not read past it.
    std::string long_name(STRING_LIST_TEXT_SIZE - 1, 'n');
    // The value is the device's index, not the row's position: the second row carries 3 because
    // devices 1 and 2 are left out.
    EXPECT_EQ(listed_rows(window, 1), (std::vector<listed_row>{{"primary", 0, true}, {long_name, 3, true}}));
}

// Row values are mode indices, so filtering by 32 bits gives 1 and 2 rather than 0 and 1. Depth 0
// lists modes of every depth. A mode that cannot be switched to still appears but cannot be
// selected, and device numbers outside the table add no rows.
TEST_F(DisplayListRows, modes_are_listed_by_depth_with_their_indices)
{
    struct {
        i16 device, depth;
        std::vector<listed_row> rows;
    } cases[] = {
        {0, 32, {{"640 x 480", 1, true}, {"800 x 600", 2, false}}},
        {0, 16, {{"640 x 480", 0, true}}},
        {0, 0, {{"640 x 480", 0, true}, {"640 x 480", 1, true}, {"800 x 600", 2, false}}},
        {0, 24, {}},
        {1, 32, {}},  // a device without modes leaves the list empty
        {7, 0, {}},
        {-1, 0, {}},
    };
    for (const auto &c : cases) {
        // Rows are added to what the list already holds, so the previous case's rows are removed
        // first.
        delete_list_item_rows(window, 1, get_list_item_row_count(window, 1), 0);
        add_display_mode_items(window, 1, c.device, c.depth);
        EXPECT_EQ(listed_rows(window, 1), c.rows) << "device " << c.device << " depth " << c.depth;
    }
}

} // namespace
