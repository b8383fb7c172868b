/*
 * Drives the options screen from scripts: each test queues steps, then enters the screen's modal
 * run, which takes one step from the queue on every pass. The queue and its counters are shared by
 * the whole namespace, so the fixture's start has to come before anything is queued, and run comes
 * last because it returns only when the screen has closed. Steps find their dialog when they
 * execute, since pages open and close while the script runs. Results are then read back from the
 * preference records in the fixture's temporary folder and from the settings in use.
 */
#include "interface/options_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "game/shell.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/slider.h"
#include "foundation/errors.h"
#include "foundation/preferences.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/game_preferences.h"
#include "interface/input_devices.h"
#include "interface/keyboard_configurations.h"
#include "kit/data_kinds.h"
#include "kit/media_files.h"
#include "render/display_devices.h"
#include "render/collections.h"
#include "render/screen.h"
#include "sound/movies.h"
#include "sound/sound_driver.h"
#include "sound/sound_manager.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/fake_displays.h"
#include "support/tag_folder.h"
#include "support/test_game.h"

namespace {

// Builds a raw display options record. The options word goes in high byte first, so 0x41 becomes
// 0x00, 0x41, and the rest of the 68 bytes is zero.
kit_tag stored_display_options(u8 detail, u8 reduction, u16 options)
{
    std::vector<u8> bytes = {detail, reduction, u8(options >> 8), u8(options)};
    bytes.resize(68, 0);
    return make_kit_tag('pref', "display options", bytes, 0, 1);
}

// A missing tag, a negative size and a failed read all give an empty vector. Callers that need
// real content therefore have to check the size before indexing.
std::vector<u8> stored_bytes(const char *name)
{
    tag_handle handle = find_tag('pref', string_to_tag(name));
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || info.size < 0) return {};
    std::vector<u8> bytes(std::size_t(info.size));
    if (!bytes.empty() && !tag_file_read(handle, 0, u32(info.size), bytes.data())) return {};
    return bytes;
}

const char *const preference_names[] = {"display options", "screen preferences", "input", "game", "sound"};

// Takes a snapshot for comparing before and after. A record that doesn't exist is kept as an empty
// entry, so one created or emptied in between also shows as a difference.
std::map<std::string, std::vector<u8>> stored_preferences()
{
    std::map<std::string, std::vector<u8>> stored;
    for (const char *name : preference_names) stored[name] = stored_bytes(name);
    return stored;
}

// What the modal runs do on each pass: the next scripted step.
std::unique_ptr<test_game> game;
// Steps run long after the function that queued them has returned, so whatever they capture must
// be held by value or outlive the run.
std::vector<std::function<void()>> steps;
// The probe counters let run() notice checks that were queued but never reached. Without them a
// screen that closed early would pass with its expectations untested.
i32 empty_passes = 0, probes_queued = 0, probes_run = 0;
std::vector<bool> menu_calls;

// Stands in for dialog_shell_iterate while a test is running, so the modal loops of the screen and
// of its yes/no question both draw on the same queue.
i32 run_one_step()
{
    dialog_test_frame++;
    // Input waits for no fade here.
    settle_dialogs();
    // Some empty passes are allowed, as the screen may still be closing after the last step. The
    // 201st sets the quit state, which run() reports as a failure.
    if (steps.empty()) {
        // A script that runs dry ends the run instead of hanging the test.
        if (++empty_passes > 200) game->shell_state = shell_state_quit;
        return 0;
    }
    // The step is copied out and removed before it is called. Erasing it afterwards would misplace
    // the removal if the step changed the queue, and calling it in place would leave it exposed to
    // a reallocation.
    std::function<void()> step = steps.front();
    steps.erase(steps.begin());
    step();
    return 0;
}

// The open dialogs are told apart by their items.
bool is_dialog(dialog *window, tag dialog_tag)
{
    auto has = [window](i16 id) { return find_dialog_item(window, id) != nullptr; };
    i16 count = count_dialog_items(window);
    // Each test combines items and counts so that no two dialogs used here are confused. A tag
    // without a case is never found, so a new dialog needs its own line here.
    switch (dialog_tag) {
    case 'opll': return count == 7 && has(1) && has(6);
    case 'opkl': return has(6969);
    case 'opml': return has(34);
    case 'opdl': return has(1099);
    case 'opdo': return has(30);
    // The keyboard page has an item 4 too, so its list, 6969, is ruled out explicitly.
    case 'opsl': return count == 5 && has(4) && !has(6969);
    case 'yesn': return count == 4 && has(4) && !has(1099);
    default: return false;
    }
}

dialog *find_open_dialog(tag dialog_tag)
{
    // Deleted dialogs can still be linked in the list, so they are skipped. Otherwise a step could
    // act on a page that is already on its way out.
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && is_dialog(window, dialog_tag)) return window;
    return nullptr;
}

// Passes with no input: a clicked item's hit comes once its flash is over.
void idle(i32 passes)
{
    for (i32 i = 0; i < passes; i++)
        steps.push_back([] {
            clear_dialogs_animating();
            action_queue_record record = make_input(0, 0);
            dispatch_dialog_event(&record);
        });
}

// Queues a click and two idle passes, so the item's hit has been handled before the next step
// looks at the result.
void click(tag dialog_tag, i16 item)
{
    // The dialog is looked up when the step runs, because it is often opened by an earlier step. A
    // failed ASSERT leaves only this lambda: the test is marked failed and the script goes on.
    steps.push_back([dialog_tag, item] {
        dialog *window = find_open_dialog(dialog_tag);
        ASSERT_NE(window, nullptr) << tag_to_string(dialog_tag);
        click_dialog_item(window, nullptr, item);
    });
    idle(2);
}

// The pointer takes the slider's thumb and drags it to where the value is
// about the one given (the slider's own value is the truth), then lets go.
void drag_slider(tag dialog_tag, i16 item, i32 minimum, i32 maximum, i32 value)
{
    steps.push_back([=] {
        dialog *window = find_open_dialog(dialog_tag);
        ASSERT_NE(window, nullptr) << tag_to_string(dialog_tag);
        rectangle bounds = {}, view = {};
        ASSERT_TRUE(get_dialog_item_rectangle(window, item, &bounds));
        get_screen_view_rectangle(&view);
        // Item bounds are relative to the dialog and dialog bounds to the view, so all three
        // offsets are added to reach the pointer's coordinates.
        const i32 left = view.left + window->bounds.left + bounds.left;
        const i32 y = view.top + window->bounds.top + (bounds.top + bounds.bottom) / 2;
        // The thumb's left edge can't travel the full width of the item, only the width less the
        // thumb itself.
        const i32 track = bounds.right - bounds.left - get_slider_thumb_width();
        ASSERT_GT(track, 0);
        // Maps a value to the thumb's left edge. With a range of 0 to 100 and a track of 200
        // pixels, 40 lies 40 * 200 / 100 = 80 pixels from the left. The division truncates, which
        // is why a drag may land next to the value asked for.
        auto at = [&](i32 v) { return i16(left + (v - minimum) * track / (maximum - minimum)); };
        // One pixel is added so that the press falls inside the thumb rather than on its edge.
        action_queue_record press = make_input(i16(at(get_slider_value(window, item)) + 1), i16(y), NO_KEY_CODE, -1,
                                               {primary_button, primary_click});
        dispatch_dialog_event(&press);
        // The button is still held but there is no new click, which makes this a drag. The release
        // that follows carries no buttons at all.
        action_queue_record move = make_input(at(value), i16(y), NO_KEY_CODE, -1, {primary_button});
        dispatch_dialog_event(&move);
        action_queue_record release = make_input(at(value), i16(y));
        dispatch_dialog_event(&release);
    });
    idle(2);
}

// A list's selection changed (by the probe before): the page hears of it as
// it does from a key in the list.
void selection_changed(tag dialog_tag, i16 item)
{
    steps.push_back([dialog_tag, item] {
        dialog *window = find_open_dialog(dialog_tag);
        ASSERT_NE(window, nullptr) << tag_to_string(dialog_tag);
        ASSERT_NE(window->item_hit, nullptr);
        // Calls the dialog's hit handler directly, since selecting a row from a probe doesn't go
        // through the event path.
        window->item_hit(window, item);
    });
    idle(1);
}

void tab(i16 item)
{
    click('opll', item);
}

// In the yes/no dialog item 2 is yes and item 1 is no.
void answer(bool yes)
{
    click('yesn', yes ? 2 : 1);
}

// Queues a check on an open dialog. It is counted once here and once when it runs, before the
// dialog is looked up, so a missing dialog is reported as that and not also as a probe that never
// ran.
void probe(tag dialog_tag, std::function<void(dialog *)> check)
{
    probes_queued++;
    steps.push_back([dialog_tag, check] {
        probes_run++;
        dialog *window = find_open_dialog(dialog_tag);
        ASSERT_NE(window, nullptr) << tag_to_string(dialog_tag);
        check(window);
    });
}

// Put in options_allocate to make the screen's allocations fail.
void *refuse_allocation(std::size_t)
{
    return nullptr;
}

class OptionsScreen : public ::testing::Test {
protected:
    // Prepares a fresh game, folder and set of preferences. Tests pass extra tags to have records
    // on disk before anything is loaded, and may change stored values between this call and run().
    void start(std::vector<kit_tag> extra = {})
    {
        steps.clear();
        menu_calls.clear();
        empty_passes = probes_queued = probes_run = 0;
        game = std::make_unique<test_game>(game_kind_local);
        // The old hook is saved before it is replaced. A second start() without a TearDown()
        // between them would save run_one_step itself and lose the real one.
        saved_iterate = dialog_shell_iterate;
        dialog_shell_iterate = run_one_step;
        options_main_menu = [](bool open) { menu_calls.push_back(open); };
        std::vector<kit_tag> tags = {
            make_dialog_tag('diba', "rectangle top 0 left 0 bottom 1200 right 1600\n"),
            make_dialog_tag('opti', read_content("interface/options_title.dialog")),
            make_dialog_tag('opll', read_content("interface/options_tabs.dialog")),
            make_dialog_tag('opkl', read_content("interface/options_keyboard.dialog")),
            make_dialog_tag('opml', read_content("interface/options_mouse.dialog")),
            make_dialog_tag('opdl', read_content("interface/options_display.dialog")),
            make_dialog_tag('opdo', read_content("interface/options_graphics.dialog")),
            make_dialog_tag('opsl', read_content("interface/options_sound.dialog")),
            make_dialog_tag('yesn', read_content("interface/yes_no.dialog")),
            content_string_list_tag('tits', "options questions"),
            content_string_list_tag('inan', "action names"),
            content_string_list_tag('inkn', "key names"),
            content_collection_tag('ICkB', "options_check_box"),
        };
        // The test's own records join the dialogs before the folder is built from the list.
        tags.insert(tags.end(), extra.begin(), extra.end());
        fixture = std::make_unique<dialog_fixture>(tags);
        ASSERT_TRUE(fixture->mounted);
        // Preferences are loaded only once the folder is mounted, so that they come from this
        // test's records.
        load_game_preferences();
        load_display_options(nullptr);
        initialize_keyboard_configurations();
        // Tests count from set 0: Cancel must leave it current, and a confirmed change must end on
        // set 1.
        select_keyboard_set(0);
        // The sound record of this folder (defaults, full volume), stored as an installed game's is.
        preferences_release(&sound_preferences_definition);
        ASSERT_NE(get_sound_preferences(), nullptr);
        preferences_write(&sound_preferences_definition);
    }
    // Also called by hand from a test that loops over cases, so it has to stand being run twice:
    // resetting an empty pointer does nothing, and the hook is restored to the same value.
    void TearDown() override
    {
        fixture.reset();
        options_main_menu = nullptr;
        options_allocate = nullptr;
        dialog_shell_iterate = saved_iterate;
        game.reset();
        clear_error();
    }
    // Runs the whole script and makes the checks common to every test. The script must end with a
    // step that closes the screen, such as Done, Cancel or Apply.
    void run()
    {
        run_options_screen();
        EXPECT_EQ(probes_run, probes_queued) << "every probe ran";
        EXPECT_EQ(menu_calls, (std::vector<bool>{false, true})) << "the menu closes and comes back";
        EXPECT_NE(game->shell_state, shell_state_quit) << "the screen ended before the script ran dry";
        EXPECT_EQ(get_first_dialog(), nullptr) << "every dialog is gone";
    }
    // Loads into a local copy, so tests can compare what was stored with the settings in use from
    // get_display_options().
    static display_options stored_options()
    {
        display_options options = {};
        load_display_options(&options);
        return options;
    }
    std::unique_ptr<dialog_fixture> fixture;
    i32 (*saved_iterate)() = nullptr;
};

TEST_F(OptionsScreen, the_graphics_page_shows_values_within_their_ranges_and_excludes_pn_triangles)
{
    // Detail 150 from disk, PN triangles stored as on.
    start({stored_display_options(150, 1, 0x40 | 0x1)});
    tab(OPTIONS_GRAPHICS_PAGE);
    probe('opdo', [](dialog *window) {
        // The stored 150 is above the slider's range and shows as 100, and Done then writes 100.
        EXPECT_EQ(get_slider_value(window, 6), 100);
        // A stored reduction of 1 shows as 2 and is written back as 1, so the slider's number is
        // not the stored one.
        EXPECT_EQ(get_slider_value(window, 8), 2);
        EXPECT_FALSE(get_checkbox_state(window, 18)) << "no driver offers PN triangles";
        EXPECT_FALSE(is_dialog_item_enabled(window, 18));
        EXPECT_TRUE(is_dialog_item_enabled(window, 6));
        EXPECT_FALSE(is_dialog_item_visible(window, 21));
        EXPECT_FALSE(is_dialog_item_visible(window, 26));
        EXPECT_EQ(get_button_state(find_open_dialog('opll'), OPTIONS_GRAPHICS_PAGE), 1u);
        EXPECT_EQ(get_button_state(find_open_dialog('opll'), OPTIONS_DISPLAY_PAGE), 0u);
    });
    click('opdo', 25);
    click('opdo', 18);  // disabled: nothing
    probe('opdo', [](dialog *window) {
        EXPECT_TRUE(get_checkbox_state(window, 25));
        EXPECT_FALSE(get_checkbox_state(window, 18));
    });
    tab(OPTIONS_DONE_ITEM);
    run();
    // The word began as 0x41. Both of those bits are dropped for lack of driver support, and box
    // 25 adds 0x100, which leaves exactly 0x100.
    display_options options = stored_options();
    EXPECT_EQ(options.model_detail, 100);
    EXPECT_EQ(options.texture_reduction, 1);
    // Without a context no compression is offered: box 12 is cleared as well.
    EXPECT_EQ(options.options & 0x3FF, 0x100);
}

TEST_F(OptionsScreen, the_gamma_slider_shows_256_less_gamma_and_reads_back_clamped)
{
    // The screen record is saved before the run so that the page opens on these values: 256 - 200
    // = 56 on the slider.
    start();
    screen_preference_data screen = {};
    load_screen_preferences(&screen);
    screen.gamma = 200;
    screen.brightness = 180;
    save_screen_preferences(&screen);
    tab(OPTIONS_GRAPHICS_PAGE);
    probe('opdo', [](dialog *window) {
        EXPECT_EQ(get_slider_value(window, 11), 56);
        set_slider_value(window, 11, -85);
    });
    tab(OPTIONS_DONE_ITEM);
    run();
    load_screen_preferences(&screen);
    // The slider's -85 turns back into 256 + 85 = 341. Brightness was stored as 180 and comes back
    // as 256, although no step touches it.
    EXPECT_EQ(screen.gamma, 341);
    EXPECT_EQ(screen.brightness, 256);
}

TEST_F(OptionsScreen, cancel_leaves_every_preference_file_as_it_was)
{
    start({stored_display_options(60, 1, 0x3)});
    // Taken after start(), which itself writes records, so that only the screen's own writes could
    // make a difference.
    std::map<std::string, std::vector<u8>> before = stored_preferences();
    tab(OPTIONS_GRAPHICS_PAGE);
    click('opdo', 13);
    probe('opdo', [](dialog *window) { set_slider_value(window, 6, 10); });
    tab(OPTIONS_SOUND_PAGE);
    drag_slider('opsl', 4, 0, 100, 20);
    click('opsl', 6);
    tab(OPTIONS_MOUSE_PAGE);
    click('opml', 3);
    click('opml', 16);
    tab(OPTIONS_KEYBOARD_PAGE);
    click('opkl', 4);
    // Even a confirmed change of keyboard set must be undone by Cancel; the set number is checked
    // after the run.
    answer(true);
    tab(OPTIONS_CANCEL_ITEM);
    run();
    EXPECT_EQ(stored_preferences(), before);
    EXPECT_EQ(get_current_set_number(), 0);
    EXPECT_EQ(get_master_volume(), 256);
}

TEST_F(OptionsScreen, done_writes_the_copies_and_they_read_back)
{
    start({stored_display_options(60, 1, 0x12)});
    tab(OPTIONS_GRAPHICS_PAGE);
    // Clears bit 0x2, so the stored 0x12 is expected back as 0x10.
    click('opdo', 13);  // trilinear off
    probe('opdo', [](dialog *window) { set_slider_value(window, 6, 30); });
    tab(OPTIONS_MOUSE_PAGE);
    probe('opml', [](dialog *window) { set_slider_value(window, 2, 45); });
    click('opml', 7);   // the wheel zooms ...
    click('opml', 33);  // ... and now steps through groups instead
    click('opml', 10);  // the first row takes the left button
    probe('opml', [](dialog *window) { EXPECT_TRUE(get_checkbox_state(window, 10)); });
    click('opml', 14);  // the second row takes it from the first
    click('opml', 19);  // the third row takes the right button
    probe('opml', [](dialog *window) {
        EXPECT_FALSE(get_checkbox_state(window, 7));
        EXPECT_TRUE(get_checkbox_state(window, 33));
        EXPECT_TRUE(get_checkbox_state(window, 14));
        EXPECT_FALSE(get_checkbox_state(window, 10));
    });
    tab(OPTIONS_DONE_ITEM);
    run();

    EXPECT_EQ(get_display_options()->model_detail, 30) << "the drawing reads the new settings without a restart";
    EXPECT_EQ(get_display_options()->options & 0x3FF, 0x10);
    display_options options = stored_options();
    EXPECT_EQ(options.model_detail, 30);
    EXPECT_EQ(options.options & 0x3FF, 0x10);

    input_definition sets[NUMBER_OF_KEYBOARD_SETS];
    mouse_controls controls[NUMBER_OF_KEYBOARD_SETS];
    read_keyboard_sets(sets, controls);
    EXPECT_EQ(sets[0].mouse_look_speed, 45);
    // Both wheel flags are in the mask, so equality also proves that the zoom flag was cleared
    // when the other was chosen.
    EXPECT_EQ(controls[0].flags & (MOUSE_WHEEL_ZOOMS | MOUSE_WHEEL_AS_KEYS), u32(MOUSE_WHEEL_AS_KEYS));
    // Stored as the input codes the input layer reads for those buttons.
    EXPECT_EQ(sets[0].bindings[3].device, INPUT_DEVICE_MOUSE);
    // The second row of the page is binding 3 and the third is binding 4, while the first is
    // binding 0. A button belongs to one row at a time, so binding 0 must have lost the left
    // button.
    EXPECT_EQ(sets[0].bindings[3].code, MOUSE_CODE_BUTTON_1);
    EXPECT_EQ(sets[0].bindings[4].device, INPUT_DEVICE_MOUSE);
    EXPECT_EQ(sets[0].bindings[4].code, MOUSE_CODE_BUTTON_2);
    EXPECT_NE(sets[0].bindings[0].device, INPUT_DEVICE_MOUSE) << "the left button left the first row";
    EXPECT_EQ(get_current_mouse_controls()->flags & MOUSE_WHEEL_AS_KEYS, u32(MOUSE_WHEEL_AS_KEYS))
        << "installed as well as written";
}

// Box 3 stands for set 0 and box 4 for set 1. The change is tried twice, first refused and then
// confirmed, to show that the boxes follow the answer and not the click.
TEST_F(OptionsScreen, a_keyboard_set_change_asks_and_only_yes_changes_it)
{
    start();
    tab(OPTIONS_KEYBOARD_PAGE);
    probe('opkl', [](dialog *window) {
        EXPECT_TRUE(get_checkbox_state(window, 3));
        EXPECT_GT(get_list_item_row_count(window, 6969), 0);
        EXPECT_EQ(get_dialog_focus(window), 6969);
        for (i16 item : {3, 4, 5}) {
            const button_record *box = get_button_record(window, item);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->collection, get_collection('ICkB')) << "the options check box art on " << item;
            EXPECT_EQ(box->sequence, 0);
        }
    });
    click('opkl', 4);
    answer(false);
    probe('opkl', [](dialog *window) {
        EXPECT_TRUE(get_checkbox_state(window, 3));
        EXPECT_FALSE(get_checkbox_state(window, 4));
    });
    click('opkl', 4);
    answer(true);
    probe('opkl', [](dialog *window) {
        EXPECT_FALSE(get_checkbox_state(window, 3));
        EXPECT_TRUE(get_checkbox_state(window, 4));
    });
    tab(OPTIONS_DONE_ITEM);
    run();
    EXPECT_EQ(get_current_set_number(), 1);
}

TEST_F(OptionsScreen, unassigned_keys_show_the_options_text)
{
    start();
    input_definition sets[NUMBER_OF_KEYBOARD_SETS];
    mouse_controls controls[NUMBER_OF_KEYBOARD_SETS];
    read_keyboard_sets(sets, controls);
    // Looks for the first binding that is both shown and on the keyboard. The probe reads row 0 of
    // the list, so the test relies on that binding being the first row.
    i32 shown = 0;
    while (shown < NUMBER_OF_KEY_BINDINGS && !(sets[0].bindings[shown].flags & KEY_BINDING_SHOWN &&
                                               sets[0].bindings[shown].device == INPUT_DEVICE_KEYBOARD))
        shown++;
    ASSERT_LT(shown, NUMBER_OF_KEY_BINDINGS);
    sets[0].bindings[shown].code = UNASSIGNED_INPUT_CODE;
    // Written before the run, so the page is filled from the changed set.
    write_keyboard_sets(sets, controls, 0);
    tab(OPTIONS_KEYBOARD_PAGE);
    probe('opkl', [](dialog *window) {
        char text[STRING_LIST_TEXT_SIZE] = {};
        ASSERT_TRUE(get_string_list_row_text(window, 6969, 0, text));
        std::string row = text;
        // The key's name follows the last ": " in the row, so a colon in the action's name does no
        // harm. Without this check a missing separator would wrap the offset and compare the wrong
        // text.
        ASSERT_NE(row.rfind(": "), std::string::npos) << row;
        EXPECT_EQ(row.substr(row.rfind(": ") + 2), "Unassigned");
    });
    tab(OPTIONS_CANCEL_ITEM);
    run();
}

// The lock box only mirrors the "game" record: a stored display options word
// that disagrees with the record never locks or unlocks the game.
TEST_F(OptionsScreen, done_keeps_the_game_lock_whatever_the_stored_options_word_says)
{
    // In every case the 0x80 bit of the stored word says the opposite of the record. Each pair
    // runs with and without a visit to the graphics page, as the lock must hold whether or not box
    // 19 was ever shown.
    const struct {
        bool locked;
        u16 stored_options;
        bool visit_graphics_page;
    } cases[] = {
        {true, 0x0, false},
        {true, 0x0, true},
        {false, 0x80, false},
        {false, 0x80, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "locked " << c.locked << " graphics page " << c.visit_graphics_page);
        start({stored_display_options(50, 0, c.stored_options)});
        game_preferences *game_record = get_game_preferences();
        ASSERT_NE(game_record, nullptr);
        std::strcpy(game_record->lock_password, "secret");
        if (c.locked) game_record->flags |= GAME_PREFERENCE_LOCKED;
        else game_record->flags &= ~GAME_PREFERENCE_LOCKED;
        save_game_preferences();
        if (c.visit_graphics_page) {
            tab(OPTIONS_GRAPHICS_PAGE);
            const bool locked = c.locked;
            probe('opdo', [locked](dialog *window) { EXPECT_EQ(get_checkbox_state(window, 19), locked); });
        }
        tab(OPTIONS_DONE_ITEM);
        run();
        EXPECT_EQ((get_game_preferences()->flags & GAME_PREFERENCE_LOCKED) != 0, c.locked);
        EXPECT_EQ((stored_options().options & 0x80) != 0, c.locked) << "the word mirrors the record";
        // Puts the hooks back before the next case calls start(), which would otherwise save the
        // scripted one as the original.
        TearDown();
    }
}

TEST_F(OptionsScreen, without_memory_for_the_input_copies_their_pages_stay_shut)
{
    start();
    std::vector<u8> input_before = stored_bytes("input");
    // Set after start(), so only the screen's own allocations fail. TearDown() removes it.
    options_allocate = refuse_allocation;
    // The tab is disabled, so this click should change nothing and the display page should still
    // be open in the probe.
    tab(OPTIONS_KEYBOARD_PAGE);
    probe('opll', [](dialog *window) {
        EXPECT_FALSE(is_dialog_item_enabled(window, OPTIONS_KEYBOARD_PAGE));
        EXPECT_FALSE(is_dialog_item_enabled(window, OPTIONS_MOUSE_PAGE));
        EXPECT_EQ(get_options_page(), OPTIONS_DISPLAY_PAGE);
        EXPECT_EQ(find_open_dialog('opkl'), nullptr);
    });
    tab(OPTIONS_DONE_ITEM);
    run();
    EXPECT_EQ(stored_bytes("input"), input_before) << "Done writes nothing from the copies it lacks";
}

// The fixture's display "fake" lists 640 × 480, 800 × 600 and 1024 × 768.
TEST_F(OptionsScreen, apply_on_another_mode_stores_it_and_ends_the_screen)
{
    start();
    screen_preference_data before = {};
    load_screen_preferences(&before);
    probe('opdl', [](dialog *window) {
        EXPECT_FALSE(is_dialog_item_enabled(window, 5)) << "nothing chosen yet";
        ASSERT_NE(get_button_record(window, 8), nullptr);
        EXPECT_EQ(get_button_record(window, 8)->collection, get_collection('ICkB'));
        ASSERT_NE(get_button_record(window, 5), nullptr);
        EXPECT_EQ(get_button_record(window, 5)->collection, get_collection('baie')) << "no 'ODB1' here: the interface's art";
        EXPECT_GE(get_list_item_row_count(window, 1098), 3);
        const display_device *device = get_display_device(0);
        // The list's values are indexes into the device's modes, so the mode is found by width. If
        // none matched, the index would equal mode_count and the selection below would fail.
        i16 mode = 0;
        while (mode < device->mode_count && device->modes[mode].width != 800) mode++;
        ASSERT_TRUE(select_string_list_value(window, 1098, u32(mode)));
    });
    selection_changed('opdl', 1098);
    probe('opdl', [](dialog *window) { EXPECT_TRUE(is_dialog_item_enabled(window, 5)); });
    // No Done follows: Apply has to end the screen by itself, or the script runs dry and run()
    // fails.
    click('opdl', 5);
    run();
    screen_preference_data after = {};
    load_screen_preferences(&after);
    const display_mode *mode = get_display_mode_entry(after.device, after.mode);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->width, 800);
    EXPECT_EQ(mode->height, 600);
}

TEST_F(OptionsScreen, leaving_the_display_page_with_another_mode_asks_first)
{
    start();
    probe('opdl', [](dialog *window) {
        ASSERT_GE(get_list_item_row_count(window, 1098), 2);
        const display_device *device = get_display_device(0);
        i16 mode = 0;
        while (mode < device->mode_count && device->modes[mode].width != 1024) mode++;
        ASSERT_TRUE(select_string_list_value(window, 1098, u32(mode)));
    });
    selection_changed('opdl', 1098);
    tab(OPTIONS_SOUND_PAGE);
    // Answers no, so the sound page must not open, and the chosen mode must stay selected with
    // Apply still enabled.
    answer(false);
    probe('opdl', [](dialog *window) {
        EXPECT_EQ(get_options_page(), OPTIONS_DISPLAY_PAGE) << "no keeps the page";
        EXPECT_TRUE(is_dialog_item_enabled(window, 5));
    });
    // No answer is queued for Cancel. If it asked about the unsaved mode, the question would stay
    // open until the script ran dry.
    tab(OPTIONS_CANCEL_ITEM);
    run();
}

TEST_F(OptionsScreen, a_device_without_modes_leaves_the_list_empty_and_apply_off)
{
    start();
    probe('opdl', [](dialog *window) {
        display_device empty = {};
        std::strcpy(empty.name, "empty");
        add_display_device(&empty);
        // Shown as a device the list offers, chosen as a player would.
        add_string_list_row(window, 1099, "empty", u32(get_display_device_count() - 1), true);
        ASSERT_TRUE(select_string_list_value(window, 1099, u32(get_display_device_count() - 1)));
    });
    // Choosing another device must refill the mode list, 1098, which ends up empty here and leaves
    // nothing to apply.
    selection_changed('opdl', 1099);
    probe('opdl', [](dialog *window) {
        EXPECT_EQ(get_list_item_row_count(window, 1098), 0);
        EXPECT_FALSE(is_dialog_item_enabled(window, 5));
    });
    tab(OPTIONS_CANCEL_ITEM);
    run();
}

TEST_F(OptionsScreen, the_volume_slider_sets_the_playing_musics_volume_at_once_and_done_keeps_it)
{
    start();
    std::string problem;
    std::filesystem::create_directories(fixture->folder->root / "movies");
    // The menu's own music, looped as the menu plays it.
    ASSERT_TRUE(kit_write_music_text(read_content("movies/tit1.music"), fixture->folder->root.string(),
                                     (fixture->folder->root / "movies" / "tit1.mp3").string(), &problem))
        << problem;
    ASSERT_TRUE(initialize_sound_driver());
    ASSERT_EQ(get_master_volume(), 256);
    ASSERT_EQ(play_movie("\\movies\\tit1.mp3", MOVIE_BACKGROUND, true, true), 1);
    ASSERT_EQ(get_movie_stream_gain(), 256);

    // Static because it carries the slider's value from one probe to another and on to the checks
    // after the run, while the probes capture nothing.
    static i32 shown = 0;
    tab(OPTIONS_SOUND_PAGE);
    probe('opsl', [](dialog *window) { EXPECT_EQ(get_slider_value(window, 4), 100); });
    drag_slider('opsl', 4, 0, 100, 40);
    probe('opsl', [](dialog *window) {
        shown = get_slider_value(window, 4);
        EXPECT_NEAR(shown, 40, 1);
        // The music plays on, at the new volume, before anything is saved.
        EXPECT_EQ(is_movie_done(), 0);
        // A percentage becomes a gain out of 256, rounded down: 40 gives 40 * 256 / 100 = 102.
        EXPECT_EQ(get_movie_stream_gain(), shown * 256 / 100);
        EXPECT_EQ(get_master_volume(), 256) << "the record changes only with Done";
    });
    drag_slider('opsl', 4, 0, 100, 0);
    probe('opsl', [](dialog *window) {
        EXPECT_EQ(get_slider_value(window, 4), 0);
        EXPECT_EQ(get_movie_stream_gain(), 0) << "silent at the bottom";
    });
    // Raised again from silence so that Done has a volume other than zero to keep. The checks
    // below reuse the value from the first drag, so this one must land on the same spot.
    drag_slider('opsl', 4, 0, 100, 40);
    tab(OPTIONS_DONE_ITEM);
    run();

    const u16 volume = u16(shown * 256 / 100);
    EXPECT_EQ(get_master_volume(), volume);
    std::vector<u8> stored = stored_bytes("sound");
    // The size is checked first because a failed read gives an empty vector, and bytes 4 and 5 are
    // indexed next. A volume of 102 is stored as 0x00, 0x66.
    ASSERT_EQ(stored.size(), sizeof(sound_preferences));
    EXPECT_EQ(u16(stored[4] << 8 | stored[5]), volume) << "written big-endian as the record's third word";
    // The next music starts at the kept volume.
    ASSERT_EQ(play_movie("\\movies\\tit1.mp3", MOVIE_BACKGROUND, true, true), 1);
    EXPECT_EQ(get_movie_stream_gain(), volume);
    stop_movie();
    // The stream volume outlives the fixture, so it is set back to full for the tests that follow.
    set_movie_volume(256);
}

}  // namespace
