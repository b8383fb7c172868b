/*
 * Checks how stored screen and window preferences are read, validated and saved, how a display
 * device and mode are chosen and set, and how the graphics settings page edits the same record.
 * The screen tests replace the real displays with fakes and mount a temporary tag folder holding
 * the records under test before the screen is initialized. Saving changes the stored record,
 * applying carries it into the display settings, and setting the mode opens the window, so tests
 * follow that order. The page tests work on a device list built by hand and drive the page through
 * its messages.
 */
#include "render/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/bitmaps.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/slider.h"
#include "dialogs/rectangles.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "render/display_devices.h"
#include "render/main_window.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/fake_displays.h"
#include "support/tag_folder.h"

namespace {

// Builds the 12-byte record as it is stored, high byte first: 32 bits of flags, then four 16-bit
// fields. The casts to u16 keep the bit pattern of negative values, so a device of -1 becomes FF
// FF and a gamma of 300 becomes 01 2C.
std::vector<u8> preference_bytes(u32 flags, i16 device, i16 mode, i16 gamma, i16 brightness)
{
    return {u8(flags >> 24), u8(flags >> 16), u8(flags >> 8), u8(flags), u8(u16(device) >> 8), u8(device),
        u8(u16(mode) >> 8), u8(mode), u8(u16(gamma) >> 8), u8(gamma), u8(u16(brightness) >> 8), u8(brightness)};
}

// Four 16-bit edges, high byte first, in the order top, left, bottom, right, not x before y. A
// bottom of 490 is stored as 01 EA.
std::vector<u8> window_bytes(i16 top, i16 left, i16 bottom, i16 right)
{
    return {u8(u16(top) >> 8), u8(top), u8(u16(left) >> 8), u8(left), u8(u16(bottom) >> 8), u8(bottom),
        u8(u16(right) >> 8), u8(right)};
}

// A missing tag, a failed lookup or a failed read all give an empty vector, so a comparison with
// the expected bytes fails instead of crashing.
std::vector<u8> stored_tag_bytes(const char *name)
{
    tag_handle handle = find_tag('pref', string_to_tag(name));
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || info.size < 0) return {};
    std::vector<u8> bytes(std::size_t(info.size));
    if (!bytes.empty() && !tag_file_read(handle, 0, u32(info.size), bytes.data())) return {};
    return bytes;
}

// Device 0 "fake - A" lists 640 × 480 at 60 Hz and 800 × 600 at 75 Hz and runs
// 1024 × 768 and 1280 × 960 in windows; device 1 "fake - B" runs 640 × 480,
// 800 × 600 and 1024 × 768 in windows on an 1024 × 768 desktop of unknown refresh.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-screen");
        // The fakes must stand before start() is called, since initialize_screen works on the
        // displays it finds.
        install_fake_display_system();
        fake_displays.displays = {
            make_display("fake - A", {1280, 1024, 4, 75}, {{800, 600, 4, 75}, {640, 480, 4, 60}}),
            make_display("fake - B", {1024, 768, 4, 0}, {})};
    }
    void TearDown() override
    {
        // The chosen pair is global, so it is cleared for the next test, as is a pending error.
        set_display_mode(NONE, NONE);
        remove_fake_display_system();
        clear_error();
        folder.reset();
    }
    // Writes the tags before mounting, then clears the pair so that the one in use afterwards
    // comes from the stored record or the defaults. A failed ASSERT in here leaves only this
    // helper; the calling test goes on.
    void start(const std::vector<kit_tag> &tags = {})
    {
        std::string error;
        if (!tags.empty()) {
            ASSERT_TRUE(folder->write_local(tags, &error)) << error;
        }
        ASSERT_TRUE(folder->mount());
        set_display_mode(NONE, NONE);
        initialize_screen();
    }
    screen_preference_data loaded()
    {
        screen_preference_data preferences = {};
        load_screen_preferences(&preferences);
        return preferences;
    }
    std::unique_ptr<temporary_tag_folder> folder;
};

void expect_preferences(const screen_preference_data &p, u32 flags, i16 device, i16 mode, i16 gamma, i16 brightness)
{
    EXPECT_EQ(p.flags, flags);
    EXPECT_EQ(p.device, device);
    EXPECT_EQ(p.mode, mode);
    EXPECT_EQ(p.gamma, gamma);
    EXPECT_EQ(p.brightness, brightness);
}

} // namespace

// The five values all differ, so two fields read in each other's place would show. The window
// record is 640 × 480 placed at (20, 10), which passes the shape check.
TEST_F(ScreenTest, both_records_are_read_big_endian_and_saved_as_12_bytes)
{
    start({make_kit_tag('pref', "screen preferences", preference_bytes(5, 1, 2, 300, 200), 0, 2),
        make_kit_tag('pref', "windowed mode", window_bytes(10, 20, 490, 660), 0, 1)});
    expect_preferences(loaded(), 5, 1, 2, 300, 200);
    const windowed_mode_data *window = get_windowed_mode();
    EXPECT_EQ(window->top, 10);
    EXPECT_EQ(window->left, 20);
    EXPECT_EQ(window->bottom, 490);
    EXPECT_EQ(window->right, 660);

    // The stored pair is the one the game runs in.
    EXPECT_EQ(get_current_display_device(), 1);
    EXPECT_EQ(get_current_display_mode(), 2);
    EXPECT_EQ(get_screen_width(), 1024);
    EXPECT_EQ(get_screen_size_index(), 2);

    // The top flag bit exercises the first byte of the record, and 0x155 (341) and 0x80 (128) are
    // the highest gamma and the lowest brightness shown to be accepted.
    screen_preference_data changed = {0x80000003, 0, 1, 0x155, 0x80};
    save_screen_preferences(&changed);
    EXPECT_EQ(stored_tag_bytes("screen preferences"), preference_bytes(0x80000003, 0, 1, 0x155, 0x80));
}

// One bad field throws the whole record away: the stored flags of 4 come back as the default 3
// even when only the gamma is wrong. The valid case sits right on two limits, gamma 341 and
// brightness 128, with 342 and 127 just beyond them. No error may be left pending, because falling
// back is a normal start.
TEST_F(ScreenTest, invalid_stored_records_give_way_to_the_defaults_whole)
{
    struct preference_case {
        const char *what;
        std::vector<u8> bytes;
        bool kept;
    };
    // Device 0 offers four modes, 0 to 3, so mode 4 is the first one out of range; with two
    // devices, device 2 is.
    const preference_case cases[] = {
        {"valid", preference_bytes(4, 0, 1, 341, 128), true},
        {"gamma 342", preference_bytes(4, 0, 1, 342, 128), false},
        {"gamma 127", preference_bytes(4, 0, 1, 127, 128), false},
        {"brightness 127", preference_bytes(4, 0, 1, 256, 127), false},
        {"brightness 257", preference_bytes(4, 0, 1, 256, 257), false},
        {"device -1", preference_bytes(4, -1, 0, 256, 192), false},
        {"device out of range", preference_bytes(4, 2, 0, 256, 192), false},
        {"mode out of range", preference_bytes(4, 0, 4, 256, 192), false},
        {"mode -1", preference_bytes(4, 1, -1, 256, 192), false},
    };
    for (const preference_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Reset first, because make_unique would otherwise build the new folder while the old one
        // still exists, and the old one would be taken down after it.
        folder.reset();
        folder = std::make_unique<temporary_tag_folder>("kest-screen");
        start({make_kit_tag('pref', "screen preferences", c.bytes, 0, 2)});
        if (c.kept)
            expect_preferences(loaded(), 4, 0, 1, 341, 128);
        else
            expect_preferences(loaded(), 3, 0, 0, 256, 256);
        EXPECT_EQ(get_pending_error_kind(), error_none);
    }

    struct window_case {
        const char *what;
        std::vector<u8> bytes;
        bool kept;
    };
    // Width and height must be in the ratio 4 to 3: 481 is one row more than 640 × 3 / 4. 316 ×
    // 237 has the exact ratio and is refused for its width. The upside-down window gives -640 ×
    // -480, which also has the ratio, so the sign has to be checked as well.
    const window_case window_cases[] = {
        {"800 x 600", window_bytes(0, 0, 600, 800), true},
        {"width 322", window_bytes(0, 0, 240, 322), false},
        {"width 316", window_bytes(0, 0, 237, 316), false},
        {"height not three quarters", window_bytes(0, 0, 481, 640), false},
        {"upside down", window_bytes(480, 640, 0, 0), false},
    };
    for (const window_case &c : window_cases) {
        SCOPED_TRACE(c.what);
        folder.reset();
        folder = std::make_unique<temporary_tag_folder>("kest-screen");
        start({make_kit_tag('pref', "windowed mode", c.bytes, 0, 1)});
        const windowed_mode_data *window = get_windowed_mode();
        if (c.kept) {
            EXPECT_EQ(window->right, 800);
        } else {
            // The default window is 640 × 480 with its corner at (40, 40): 40 + 480 = 520 and 40 +
            // 640 = 680.
            EXPECT_EQ(window->top, 40);
            EXPECT_EQ(window->left, 40);
            EXPECT_EQ(window->bottom, 520);
            EXPECT_EQ(window->right, 680);
        }
    }
}

// A first start on a display that takes the gamma ramp without showing it
// (SDL answers that it took it, as under Xvfb) draws the dialogs at the
// brightness of every later start, which the Preferences page saved as 256.
TEST_F(ScreenTest, a_first_start_draws_the_dialogs_as_bright_as_a_later_start)
{
    // Set before start(), so that the first mode set already meets a display that claims to accept
    // the ramp.
    fake_displays.grant_gamma = true;
    start();
    set_screen_mode(NONE, NONE);
    const i16 first = get_screen_brightness();
    screen_preference_data later = loaded();
    later.brightness = 256;
    save_screen_preferences(&later);
    apply_screen_preferences();
    set_screen_mode(NONE, NONE);
    EXPECT_EQ(first, get_screen_brightness());
    // Equality alone would also hold if both starts were equally dim, so the value itself is
    // pinned.
    EXPECT_EQ(first, 256);
}

// The world table holds 32 greys spread evenly over 0..65535: entry 1 is 65535 / 31 = 2114 and
// entry 31 the full 65535. The visible table must be a byte-for-byte copy.
TEST_F(ScreenTest, a_mode_set_fills_the_grey_ramp_and_logs_the_mode)
{
    start({make_kit_tag('pref', "screen preferences", preference_bytes(3, 0, 1, 256, 192), 0, 2)});
    const color_table *world = get_world_color_table();
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->color_count, 32u);
    const u16 expected[][2] = {{0, 0}, {1, 2114}, {31, 65535}};
    for (const auto &entry : expected) {
        const rgb_color &color = world->colors[entry[0]];
        EXPECT_EQ(color.red, entry[1]);
        EXPECT_EQ(color.green, entry[1]);
        EXPECT_EQ(color.blue, entry[1]);
    }
    EXPECT_EQ(std::memcmp(world, get_visible_color_table(), sizeof(color_table)), 0);
    // The newlines on both sides make this match a whole line of the log. Mode 1 is 800 × 600
    // although the fake lists that size first, so modes are numbered by size and not in listed
    // order.
    EXPECT_NE(folder->log().find("\nRunning fake - A at 800 x 600, 75 Hz, 32 bit\n"), std::string::npos)
        << folder->log();

    set_screen_mode(1, 0);
    // This display reports a refresh rate of 0, meaning unknown, and the line then leaves the rate
    // out instead of printing 0 Hz.
    EXPECT_NE(folder->log().find("\nRunning fake - B at 640 x 480, 32 bit\n"), std::string::npos) << folder->log();
    rectangle bounds;
    get_screen_rectangle(&bounds);
    EXPECT_EQ(bounds.bottom, 480);
    EXPECT_EQ(bounds.right, 640);
    get_game_view_local_rectangle(&bounds);
    EXPECT_EQ(bounds.top, 0);
    EXPECT_EQ(bounds.right, 640);
}

// The two records are compared as raw bytes, so get_display_settings has to fill the whole struct,
// padding included; otherwise the "nothing" case could differ by leftover stack bytes.
TEST_F(ScreenTest, the_settings_record_changes_exactly_when_a_preference_field_does)
{
    start();
    screen_preference_data base = loaded();
    struct field_case {
        const char *what;
        void (*change)(screen_preference_data *);
        bool differs;
    };
    const field_case cases[] = {
        {"nothing", [](screen_preference_data *) {}, false},
        {"flag bit 0", [](screen_preference_data *p) { p->flags ^= 1; }, true},
        {"flag bit 1", [](screen_preference_data *p) { p->flags ^= 2; }, true},
        {"device", [](screen_preference_data *p) { p->device = 1; }, true},
        {"mode", [](screen_preference_data *p) { p->mode = 1; }, true},
        {"gamma", [](screen_preference_data *p) { p->gamma = 300; }, true},
        {"brightness", [](screen_preference_data *p) { p->brightness = 192; }, true},
    };
    for (const field_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Going back to the base record on each round keeps one case's change from leaking into
        // the next.
        save_screen_preferences(&base);
        apply_screen_preferences();
        display_settings before, after;
        get_display_settings(&before);
        screen_preference_data changed = base;
        c.change(&changed);
        save_screen_preferences(&changed);
        apply_screen_preferences();
        get_display_settings(&after);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)) != 0, c.differs);
        EXPECT_EQ(after.device, changed.device);
        EXPECT_EQ(after.mode, changed.mode);
    }
}

// Both pairs mean 640 × 480, so a mode set that compared sizes alone would miss the change and
// stay on the old display.
TEST_F(ScreenTest, another_device_at_the_same_size_is_switched_to)
{
    start({make_kit_tag('pref', "screen preferences", preference_bytes(3, 0, 0, 256, 192), 0, 2)});
    ASSERT_EQ(get_current_display_device(), 0);
    std::size_t windows = fake_displays.opened.size();

    // What the shell does when a state change alters the display settings.
    screen_preference_data other = {3, 1, 0, 256, 192};
    save_screen_preferences(&other);
    display_settings before, after;
    // Taken after the save and before the apply: the settings still describe the old pair, since
    // only applying moves the stored record into them.
    get_display_settings(&before);
    apply_screen_preferences();
    get_display_settings(&after);
    ASSERT_NE(std::memcmp(&before, &after, sizeof(before)), 0);
    set_screen_mode(after.device, after.mode);

    EXPECT_EQ(get_current_display_device(), 1);
    EXPECT_EQ(get_current_display_mode(), 0);
    // Exactly one more window, so the switch neither reuses the old one nor opens any twice.
    ASSERT_EQ(fake_displays.opened.size(), windows + 1);
    EXPECT_EQ(fake_displays.opened.back().display, 1);
    EXPECT_FALSE(fake_displays.opened.back().fullscreen);
    EXPECT_EQ(get_screen_width(), 640);

    // A window that went away is made again by the next mode set, the pair unchanged.
    destroy_main_window();
    set_screen_mode(NONE, NONE);
    EXPECT_EQ(fake_displays.opened.size(), windows + 2);
    EXPECT_TRUE(main_window_exists());
}

// With no pair given, the search goes for a device that has 640 × 480, not simply for device 0.
// The second set of displays shows this: the first has only 1600 × 1200, so device 1 is taken, and
// its 640 × 480 is mode 0.
TEST_F(ScreenTest, without_a_pair_the_first_device_with_640_by_480_is_chosen)
{
    start();
    choose_screen_mode(NONE, NONE);
    EXPECT_EQ(get_screen_state()->device, 0);
    EXPECT_EQ(get_screen_state()->mode, 0);
    EXPECT_EQ(get_screen_width(), 640);

    // An unusable pair falls back the same way.
    choose_screen_mode(1, 9);
    // Device 1 exists but has only modes 0 to 2. The whole pair is dropped and the search starts
    // from device 0 again, rather than staying on device 1 with another mode.
    EXPECT_EQ(get_screen_state()->device, 0);
    EXPECT_EQ(get_screen_state()->mode, 0);

    fake_displays.displays = {make_display("fake - big", {320, 240, 4, 60}, {{1600, 1200, 4, 60}}),
        make_display("fake - small", {1024, 768, 4, 60}, {{1024, 768, 4, 60}, {640, 480, 4, 60}})};
    // The device list is built from the displays once, so changing the fakes has no effect on the
    // choice until it is refreshed.
    refresh_display_devices();
    choose_screen_mode(NONE, NONE);
    EXPECT_EQ(get_screen_state()->device, 1);
    EXPECT_EQ(get_screen_state()->mode, 0);

    // No display has 640 × 480 at all: device 0, mode 0.
    fake_displays.displays = {make_display("fake - big", {320, 240, 4, 60}, {{1600, 1200, 4, 60}})};
    refresh_display_devices();
    set_screen_mode(NONE, NONE);
    EXPECT_EQ(get_screen_state()->device, 0);
    EXPECT_EQ(get_screen_state()->mode, 0);
    EXPECT_EQ(get_screen_width(), 1600);
    EXPECT_EQ(get_screen_size_index(), 4);
    EXPECT_EQ(get_current_display_device(), 0);
}

// Index and size must convert both ways. 1280 × 1024 shares its width with an allowed size, so
// matching on width alone would fail here.
TEST(screen_sizes, five_sizes_and_nothing_else)
{
    struct size_case {
        i16 width, height, index;
    };
    const size_case cases[] = {{640, 480, 0}, {800, 600, 1}, {1024, 768, 2}, {1280, 960, 3}, {1600, 1200, 4},
        {1280, 1024, -1}, {1920, 1080, -1}, {0, 0, -1}};
    for (const size_case &c : cases) {
        EXPECT_EQ(screen_size_index(c.width, c.height), c.index) << c.width << " x " << c.height;
        EXPECT_EQ(screen_mode_size_allowed(c.width, c.height), c.index >= 0);
        // A refused size has no index to turn back into a width and height.
        if (c.index < 0) continue;
        i16 width = 0, height = 0;
        screen_size_of_index(c.index, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

// ---------------------------------------------------------------- the settings page

namespace {

// Gives the sizes mode numbers in the order listed, each 32 bit at 60 Hz. first_flags goes to mode
// 0 alone and is ignored for a device without modes.
display_device device_with(const char *name, std::vector<std::pair<u16, u16>> sizes, u32 first_flags = 0)
{
    display_device device = {};
    std::snprintf(device.name, sizeof(device.name), "%s", name);
    for (auto [width, height] : sizes) device.modes[device.mode_count++] = {0, width, height, 32, 60, 1};
    if (device.mode_count > 0) device.modes[0].flags = first_flags;
    return device;
}

// Reads rows from 0 until the list reports there is no such row, so an empty list gives an empty
// vector.
std::vector<std::string> row_texts(dialog *window, i16 item)
{
    std::vector<std::string> texts;
    char text[STRING_LIST_TEXT_SIZE];
    for (i32 i = 0; get_string_list_row_text(window, item, i, text); i++) texts.push_back(text);
    return texts;
}

// Device 0 "A" has two modes, 1 "B" three, 2 "C" only one it cannot switch to;
// the stored preferences name B's second mode.
class GraphicsSettingsPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(
            std::vector<kit_tag>{make_dialog_tag('tgfx', read_content("interface/graphics_settings_test.dialog"))});
        ASSERT_TRUE(fixture->mounted);
        // Empties the device list first, so that the indices 0, 1 and 2 belong to the three
        // devices added here.
        build_display_devices(nullptr, 0);
        for (const display_device &device :
             {device_with("A", {{640, 480}, {800, 600}}), device_with("B", {{640, 480}, {800, 600}, {1024, 768}}),
              device_with("C", {{640, 480}}, DISPLAY_MODE_NOT_USABLE)})
            add_display_device(&device);
        screen_preference_data stored = {SCREEN_FLAG_OPTION_1, 1, 1, 200, 256};
        // Stored before the page is set up, because setting up is when the page reads the
        // preferences into its items.
        save_screen_preferences(&stored);
        window = new_dialog('tgfx', nullptr, nullptr, 0, 0);
        ASSERT_NE(window, nullptr);
        graphics_preferences_proc(window, GRAPHICS_PAGE_SET_UP, 0);
    }
    void TearDown() override { fixture.reset(); }
    // Selects the row and then sends the page the change message itself, as no dialog loop runs
    // here to do it. Without the message the page would not rebuild the mode list for a new
    // device.
    void choose(i16 list, u32 value)
    {
        ASSERT_TRUE(select_string_list_value(window, list, value));
        graphics_preferences_proc(window, GRAPHICS_PAGE_ITEM_CHANGED, list);
    }
    std::unique_ptr<dialog_fixture> fixture;
    dialog *window = nullptr;
};

// Item 10 lists the devices and item 19 the modes of the chosen one. "C" is left out because its
// only mode is not usable. The slider in item 12 counts in half steps of gamma, so a stored 200
// shows as 400.
TEST_F(GraphicsSettingsPage, setting_up_shows_the_stored_preferences)
{
    EXPECT_EQ(row_texts(window, 10), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(get_string_list_selection(window, 10), 1);
    EXPECT_EQ(row_texts(window, 19), (std::vector<std::string>{"640 x 480", "800 x 600", "1024 x 768"}));
    EXPECT_EQ(get_string_list_selection(window, 19), 1);
    EXPECT_FALSE(get_checkbox_state(window, 7));
    EXPECT_TRUE(get_checkbox_state(window, 8));
    EXPECT_FALSE(get_checkbox_state(window, 21));
    EXPECT_TRUE(is_dialog_item_enabled(window, 21));
    EXPECT_FALSE(is_dialog_item_enabled(window, 11));
    EXPECT_FALSE(is_dialog_item_enabled(window, 12));
    EXPECT_EQ(get_slider_value(window, 12), 400);
    for (i16 list : {i16(10), i16(19)}) {
        EXPECT_TRUE(get_list_item_flags(window, list) & LIST_KEEP_SELECTION);
        EXPECT_FALSE(get_list_item_flags(window, list) & LIST_BACKDROP);
    }
}

// The mode is carried over by its number: 2 does not exist on A and becomes 0, while 1 exists on
// both devices and stays.
TEST_F(GraphicsSettingsPage, another_device_keeps_the_mode_only_where_it_exists)
{
    choose(19, 2);
    choose(10, 0);
    EXPECT_EQ(row_texts(window, 19), (std::vector<std::string>{"640 x 480", "800 x 600"}));
    EXPECT_EQ(get_string_list_selection(window, 19), 0) << "A has no third mode: its first is chosen";
    choose(19, 1);
    choose(10, 1);
    EXPECT_EQ(row_texts(window, 19).size(), 3u);
    EXPECT_EQ(get_string_list_selection(window, 19), 1);
    EXPECT_FALSE(is_dialog_item_enabled(window, 12));
}

// Moving from B to A keeps mode 1. Boxes 7 and 21 on with box 8 off are stored as flags 5, and the
// slider's 500 is halved to a gamma of 250. The brightness is not touched on the page and comes
// through as the stored 256.
TEST_F(GraphicsSettingsPage, accepting_writes_the_choices_and_gamma)
{
    choose(10, 0);
    set_checkbox_state(window, 7, true);
    set_checkbox_state(window, 8, false);
    set_checkbox_state(window, 21, true);
    set_slider_value(window, 12, 500);
    graphics_preferences_proc(window, GRAPHICS_PAGE_ACCEPT, 0);
    EXPECT_EQ(stored_tag_bytes("screen preferences"), preference_bytes(0x5, 0, 1, 250, 256));
}

} // namespace
