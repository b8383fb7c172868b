/*
 * Tests the modal keyboard editor and the key binding list by driving them with scripted input. An
 * editor test first queues its whole script of key presses, clicks and probes, and then calls
 * edit_keyboard_preferences(). The modal loop calls the hook the fixture installs, and that hook
 * takes one step off the queue per pass. Results are then checked against the stored sets and the
 * current set. The list tests need no script: they open a small dialog themselves and dispatch
 * records or draw into a bitmap directly.
 */
#include "interface/edit_keyboard_prefs.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/shell.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/simple_controls.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/input_devices.h"
#include "interface/interface_definition.h"
#include "interface/keyboard_configurations.h"
#include "platform/input_devices.h"
#include "render/screen.h"
#include "support/content_tags.h"
#include "support/dialog_fixture.h"
#include "support/sdl_driver.h"
#include "support/tag_folder.h"
#include "support/test_game.h"

namespace {

// A binding list beside an edit field that takes the focus after it.
const char *const binding_list_items =
    "rectangle top 0 left 0 bottom 240 right 320\n"
    "item 'kbls' id 1 top 10 left 10 bottom 200 right 300\n"
    "item 'edit' id 2 top 205 left 10 bottom 230 right 300\n";

// Game key codes, the 'inkn' line numbers.
constexpr u16 KEY_Q = 31, KEY_W = 32, KEY_E = 33, KEY_P = 40;

// What a modal run does on each pass: the next scripted step, if any.
std::unique_ptr<test_game> game;
// Filled before the modal run and drained from the front during it. Steps run long after they are
// queued, so they look up the dialog themselves and capture their arguments by value.
std::vector<std::function<void()>> steps;
// Passes made after the script ran out. A value above zero after a run means the dialog was still
// open with nothing left to do.
i32 empty_passes = 0;
// Counted apart, at queueing and at execution, because a probe that never ran would otherwise pass
// unnoticed.
i32 probes_queued = 0, probes_run = 0;

// Stands in for the shell's iterate function while a modal dialog runs. It draws and animates
// first, then runs at most one step, so the effect of a step is drawn before the next one starts.
i32 run_one_step()
{
    dialog_test_frame++;
    draw_dialog_bitmaps();
    update_dialog_animations();
    // The 201st dry pass asks the shell to quit. The count is reset in SetUp and not between two
    // runs of one test.
    if (steps.empty()) {
        // A script that runs dry ends the run instead of hanging the test.
        if (++empty_passes > 200) game->shell_state = shell_state_quit;
        return 0;
    }
    // Input waits until the dialog has faded in, as a player's would be ignored.
    dialog *window = get_first_dialog();
    while (window && window->next) window = window->next;
    // Returning before the queue is touched keeps the step for a later pass, so the fade delays
    // the script but loses nothing.
    if (window && window->opacity < 1.0f) return 0;
    // The step is copied because the erase destroys the queued one. It also leaves the queue
    // before it runs, so a modal loop started from inside a step would go on with the next step
    // and not repeat this one.
    std::function<void()> step = steps.front();
    steps.erase(steps.begin());
    step();
    return 0;
}

// A pass with no input: the dialogs see a record (a clicked item's hit comes with one).
void idle(i32 passes)
{
    // Queues the passes and returns at once; nothing is dispatched until the modal loop reaches
    // them.
    for (i32 i = 0; i < passes; i++)
        steps.push_back([] {
            action_queue_record record = make_input(0, 0);
            dispatch_dialog_event(&record);
        });
}

// Walks to the last dialog in the list, or gives null when none is open. Steps call it when they
// run, since the editor does not exist yet while the script is being queued.
dialog *editor()
{
    dialog *window = get_first_dialog();
    while (window && window->next) window = window->next;
    return window;
}

// A key pressed and let go as SDL events, sampled as the input thread samples.
void press(SDL_Scancode scancode)
{
    // The record goes the whole way from SDL event through snapshot and sampling to the dialogs.
    // The snapshot is published before the sampling so that the sampled record reflects this key.
    steps.push_back([scancode] {
        SDL_Event event = {};
        event.type = SDL_KEYDOWN;
        event.key.state = SDL_PRESSED;
        event.key.keysym.scancode = scancode;
        input_devices_handle_event(event);
        input_devices_publish_snapshot();
        action_queue_record record;
        sample_input_record(&record);
        dispatch_dialog_event(&record);
        // The release is sampled as well but not dispatched, so the dialogs get one record per
        // press, and the key is up again before the next step.
        event.type = SDL_KEYUP;
        event.key.state = SDL_RELEASED;
        input_devices_handle_event(event);
        input_devices_publish_snapshot();
        sample_input_record(&record);
    });
    idle(2);
}

// A press of the primary button at a point of an item (item pixels), then its release.
void click_point(i16 item, i16 dx, i16 dy)
{
    dialog *window = editor();
    rectangle bounds = {}, view = {};
    // A fatal assertion returns from this function alone: without the item, no press or release is
    // sent.
    ASSERT_TRUE(get_dialog_item_rectangle(window, item, &bounds)) << item;
    get_screen_view_rectangle(&view);
    // Adds up the nested origins: view, window in the view, item in the window, then the offset.
    // With origins 100, 50 and 10 and an offset of 10, x is 170.
    const i16 x = i16(view.left + window->bounds.left + bounds.left + dx);
    const i16 y = i16(view.top + window->bounds.top + bounds.top + dy);
    action_queue_record press = make_input(x, y, NO_KEY_CODE, -1, {primary_button, primary_click});
    dispatch_dialog_event(&press);
    // Same point, but with no button set, which is what makes it a release.
    action_queue_record release = make_input(x, y);
    dispatch_dialog_event(&release);
}

void click(i16 item)
{
    // The item is clicked by its id, without coordinates; the idle passes after it bring the
    // records that deliver the hit.
    steps.push_back([item] { click_dialog_item(editor(), nullptr, item); });
    idle(2);
}

// The set list's row of set n (the rows are in the order of their names), clicked in its middle.
void choose_set(i16 set)
{
    steps.push_back([set] {
        dialog *window = editor();
        list_box *list = get_list_item_box(window, KEY_EDITOR_SETS_ITEM);
        ASSERT_NE(list, nullptr);
        // A linear search by the value stored in the row, because the row index follows the name
        // and not the set number. If no row matches, n ends at row_count and the assertion below
        // stops the step.
        i32 n = 0;
        while (n < list->row_count && static_cast<const string_list_row *>(list->rows[n].data)->value != u32(set)) n++;
        ASSERT_LT(n, list->row_count) << set;
        // As a player would, the row is scrolled into view first.
        scroll_list_to_row(n, list);
        rectangle bounds = {};
        get_dialog_item_rectangle(window, KEY_EDITOR_SETS_ITEM, &bounds);
        // Turns the row's middle into an offset from the item's top, as click_point expects. With
        // the list at the item's top, a margin of 2, row top 48, height 16 and scroll 32, y is 2 +
        // 48 + 8 - 32 = 26. The scroll must be read after the call above, which can change it.
        const i16 y = i16(list->bounds.top - bounds.top + list->vertical_margin + list->rows[n].top +
                          list->rows[n].height / 2 - list->scroll);
        click_point(KEY_EDITOR_SETS_ITEM, i16(list->horizontal_margin + 10), y);
    });
    idle(2);
}

// Queues a look at the open editor at this place in the script. A fatal assertion in a probe ends
// that probe, and the rest of the script still runs.
void check(std::function<void(dialog *)> probe)
{
    probes_queued++;
    steps.push_back([probe] {
        probes_run++;
        probe(editor());
    });
    idle(1);
}

i16 shown_binding_field(i16 n)
{
    // Names and fields alternate from the first name item, so field 0 is at offset 1 and field 2
    // at offset 5. Here n counts the shown bindings.
    return i16(KEY_EDITOR_FIRST_NAME_ITEM + 2 * n + 1);
}

std::string field_text(dialog *window, i16 item)
{
    // Zeroed first, so the result is an empty string if nothing is written to it.
    char text[TEXT_BUFFER_SIZE] = {};
    get_edit_text(window, item, text, sizeof(text));
    return text;
}

std::string message_text(dialog *window)
{
    dialog_item *item = find_dialog_item(window, KEY_EDITOR_MESSAGE_ITEM);
    // The question mark keeps a missing item apart from an item whose message is empty.
    return item ? reinterpret_cast<static_text_record *>(item->data)->text : "?";
}

std::string key_name_of(u16 code)
{
    // The key code is used directly as the index into the list, so KEY_P reads string 40.
    return get_string_from_list(get_string_list('inkn'), code);
}

class EditKeyboardPreferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A static initializer runs once per process, so the input devices are created for the
        // first test and shared by the later ones.
        static bool devices = (create_direct_input(), true);
        (void)devices;
        steps.clear();
        empty_passes = 0;
        probes_queued = probes_run = 0;
        game = std::make_unique<test_game>(game_kind_local);
        // Saved before the first assertion can fail: TearDown runs even after a failed SetUp and
        // puts this value back.
        saved_iterate = dialog_shell_iterate;
        dialog_shell_iterate = run_one_step;
        reset_interface_fonts();
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('kepd', read_content("interface/keyboard_editor.dialog")),
            make_dialog_tag('tkbl', binding_list_items), content_collection_tag('baie', "interface"),
            content_collection_tag('incp', "keyboard_editor"), content_interface_font_tag(), content_string_list_tag('inkn', "key names"),
            content_string_list_tag('inan', "action names"), content_string_list_tag('inps', "key editor messages")});
        // The font and keyboard setup below comes after the tags are mounted. A fatal failure here
        // also skips the test body.
        ASSERT_TRUE(fixture->mounted);
        initialize_fonts();
        initialize_fonts_for_new_map();
        initialize_keyboard_configurations();
        select_keyboard_set(0);
    }
    // Undoes SetUp in reverse order: tags, hook, then game. The hook is a global, so leaving it in
    // place would make later dialogs outside this fixture run the script.
    void TearDown() override
    {
        fixture.reset();
        dialog_shell_iterate = saved_iterate;
        game.reset();
    }
    // Reads the sets back from storage, which lets a test tell what was written from what is
    // merely current. The index n must be below NUMBER_OF_KEYBOARD_SETS.
    static input_definition stored_set(i16 n)
    {
        input_definition sets[NUMBER_OF_KEYBOARD_SETS];
        mouse_controls controls[NUMBER_OF_KEYBOARD_SETS];
        read_keyboard_sets(sets, controls);
        return sets[n];
    }
    std::unique_ptr<dialog_fixture> fixture;
    i32 (*saved_iterate)() = nullptr;
};

// Follows one clash from start to cancel. P goes into field 0, the focus moves to field 1, and W
// typed there collides with field 2. Everything up to the cancel click is only queued; the call to
// the editor near the end runs it.
TEST_F(EditKeyboardPreferences, KeysFillTheFieldsAndAClashRefusesOkAndOtherSets)
{
    check([](dialog *window) {
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(field_text(window, shown_binding_field(0)), "Q");
        EXPECT_EQ(get_dialog_focus(window), shown_binding_field(0));
        EXPECT_TRUE(is_dialog_item_enabled(window, KEY_EDITOR_OK_ITEM));
        EXPECT_EQ(message_text(window), "");
        EXPECT_EQ(get_string_list_selection(window, KEY_EDITOR_SETS_ITEM), 0);
        // Every shown binding has its name and field, clear of the other items.
        rectangle sets = {}, message = {};
        get_dialog_item_rectangle(window, KEY_EDITOR_SETS_ITEM, &sets);
        get_dialog_item_rectangle(window, KEY_EDITOR_MESSAGE_ITEM, &message);
        i32 shown = 0;
        // Counts the bindings that should have a field: flagged as shown and on the keyboard. The
        // loop below expects a name and a field for each, and the check after it expects none
        // beyond the last.
        for (const key_binding &binding : get_current_input_definition()->bindings)
            shown += (binding.flags & KEY_BINDING_SHOWN) && binding.device == INPUT_DEVICE_KEYBOARD;
        for (i16 n = 0; n < shown; n++) {
            rectangle name = {}, field = {};
            ASSERT_TRUE(get_dialog_item_rectangle(window, i16(KEY_EDITOR_FIRST_NAME_ITEM + 2 * n), &name)) << n;
            ASSERT_TRUE(get_dialog_item_rectangle(window, shown_binding_field(n), &field)) << n;
            EXPECT_EQ(name.right, field.left) << n;
            EXPECT_LE(field.right, sets.left) << n;
            EXPECT_LE(field.bottom, message.top) << n;
        }
        EXPECT_EQ(find_dialog_item(window, shown_binding_field(i16(shown))), nullptr);
    });
    press(SDL_SCANCODE_P);
    check([](dialog *window) {
        EXPECT_EQ(field_text(window, shown_binding_field(0)), key_name_of(KEY_P));
        EXPECT_EQ(get_dialog_focus(window), shown_binding_field(1)) << "the focus moves on";
        EXPECT_TRUE(is_dialog_item_enabled(window, KEY_EDITOR_OK_ITEM));
    });
    // Orbit Right takes W, which Move Forward holds.
    press(SDL_SCANCODE_W);
    check([](dialog *window) {
        EXPECT_EQ(field_text(window, shown_binding_field(1)), "W");
        EXPECT_FALSE(is_dialog_item_enabled(window, KEY_EDITOR_OK_ITEM));
        EXPECT_EQ(message_text(window), "W is used by both Orbit Right and Move Forward: give one of them another key.");
    });
    // Another set is refused while the clash stands.
    choose_set(3);
    check([](dialog *window) {
        EXPECT_EQ(get_string_list_selection(window, KEY_EDITOR_SETS_ITEM), 0);
        EXPECT_EQ(field_text(window, shown_binding_field(1)), "W");
        EXPECT_FALSE(is_dialog_item_enabled(window, KEY_EDITOR_OK_ITEM));
    });
    // Cancel must still work while the clash has OK disabled.
    click(KEY_EDITOR_CANCEL_ITEM);

    EXPECT_FALSE(edit_keyboard_preferences());
    EXPECT_EQ(probes_run, probes_queued) << "the editor closed early";
    EXPECT_EQ(empty_passes, 0) << "the editor stayed open";
    // Cancel writes nothing.
    EXPECT_EQ(stored_set(0).bindings[0].code, KEY_Q);
    EXPECT_EQ(stored_set(0).bindings[1].code, KEY_E);
    // The current definition is checked as well as the stored one, since the P typed into field 0
    // must reach neither.
    EXPECT_EQ(get_current_input_definition()->bindings[0].code, KEY_Q);
}

// Runs the editor twice in one test. The first run ends with OK on set 3, and the second has no
// SetUp before it, so it shows what the first left behind.
TEST_F(EditKeyboardPreferences, DefaultsThenOkWritesTheChosenSetAndMakesItCurrent)
{
    // Another set, changed, then its defaults give the right-handed keys back.
    choose_set(3);
    check([](dialog *window) { EXPECT_EQ(get_string_list_selection(window, KEY_EDITOR_SETS_ITEM), 3); });
    press(SDL_SCANCODE_P);
    check([](dialog *window) { EXPECT_EQ(field_text(window, shown_binding_field(0)), "P"); });
    click(KEY_EDITOR_DEFAULTS_ITEM);
    check([](dialog *window) { EXPECT_EQ(field_text(window, shown_binding_field(0)), "Q"); });
    // Edge scrolling off disables its two options.
    click(KEY_EDITOR_EDGE_SCROLLING_ITEM);
    check([](dialog *window) {
        EXPECT_FALSE(is_dialog_item_enabled(window, KEY_EDITOR_OPTION_4_ITEM));
        EXPECT_FALSE(is_dialog_item_enabled(window, KEY_EDITOR_INVERT_LOOK_ITEM));
    });
    // A press on a field gives it the focus.
    steps.push_back([] { click_point(shown_binding_field(2), 10, 8); });
    check([](dialog *window) { EXPECT_EQ(get_dialog_focus(window), shown_binding_field(2)); });
    // Goes to field 2, which the click focused, and not to the field the focus had moved to after
    // the earlier P.
    press(SDL_SCANCODE_P);
    click(KEY_EDITOR_OK_ITEM);

    EXPECT_TRUE(edit_keyboard_preferences());
    EXPECT_EQ(probes_run, probes_queued);
    const input_definition user_2 = stored_set(3);
    EXPECT_STREQ(user_2.name, "User 2");
    // Q and not P: the defaults replaced the first P before OK, and the second P went to binding
    // 2.
    EXPECT_EQ(user_2.bindings[0].code, KEY_Q);
    EXPECT_EQ(user_2.bindings[2].code, KEY_P);
    EXPECT_EQ(stored_set(0).bindings[2].code, KEY_W) << "the other sets are kept";
    EXPECT_EQ(get_current_set_number(), 3);
    EXPECT_EQ(get_current_input_definition()->bindings[2].code, KEY_P);
    // Shows that the click on the edge scrolling item was saved along with the keys.
    EXPECT_EQ(get_current_mouse_controls()->flags & MOUSE_EDGE_SCROLLING, 0u);
    const i16 words[] = {2, 3, 6, 7, 2, 3, 0, 1};
    for (i32 i = 0; i < 8; i++) EXPECT_EQ(get_current_mouse_controls()->words[i], words[i]) << i;

    // The next visit opens on the set left last.
    check([](dialog *window) { EXPECT_EQ(get_string_list_selection(window, KEY_EDITOR_SETS_ITEM), 3); });
    choose_set(0);
    check([](dialog *window) { EXPECT_EQ(get_string_list_selection(window, KEY_EDITOR_SETS_ITEM), 0); });
    click(KEY_EDITOR_CANCEL_ITEM);
    EXPECT_FALSE(edit_keyboard_preferences());
}

// Unassigned keys, stored as 0xFFFF or as a code 'inkn' does not name, are
// not a clash: OK stays available and writes.
TEST_F(EditKeyboardPreferences, UnassignedKeysNeverClash)
{
    input_definition sets[NUMBER_OF_KEYBOARD_SETS];
    mouse_controls controls[NUMBER_OF_KEYBOARD_SETS];
    // Both arrays are read in full and written back, so the sets other than 0 keep their contents.
    read_keyboard_sets(sets, controls);
    // Two pairs of equal codes, 0 with 1 and 2 with 3. A plain comparison of codes would report
    // both as clashes.
    sets[0].bindings[0].code = UNASSIGNED_INPUT_CODE;
    sets[0].bindings[1].code = UNASSIGNED_INPUT_CODE;
    sets[0].bindings[2].code = 500;
    sets[0].bindings[3].code = 500;
    write_keyboard_sets(sets, controls, 0);
    // Selected again after the write so that the current definition takes the changed codes before
    // the editor opens.
    select_keyboard_set(0);

    check([](dialog *window) {
        for (i16 n = 0; n < 4; n++) EXPECT_EQ(field_text(window, shown_binding_field(n)), "") << n;
        EXPECT_TRUE(is_dialog_item_enabled(window, KEY_EDITOR_OK_ITEM));
        EXPECT_EQ(message_text(window), "");
    });
    // A hit reads the fields back: still no clash.
    click(KEY_EDITOR_OPTION_8_ITEM);
    check([](dialog *window) { EXPECT_TRUE(is_dialog_item_enabled(window, KEY_EDITOR_OK_ITEM)); });
    click(KEY_EDITOR_OK_ITEM);
    EXPECT_TRUE(edit_keyboard_preferences());
    // The 500 does not survive the visit: its field was shown empty and is saved as the unassigned
    // code.
    EXPECT_EQ(stored_set(0).bindings[2].code, UNASSIGNED_INPUT_CODE);
}

// ---------------------------------------------------------------- 'kbls'

struct binding_list : EditKeyboardPreferences {
    void SetUp() override
    {
        // Comes first because it mounts the 'tkbl' tag that the dialog is made from.
        EditKeyboardPreferences::SetUp();
        window = new_dialog('tkbl', nullptr, nullptr, NONE, 0);
        ASSERT_NE(window, nullptr);
        settle_dialogs();
        const key_binding q = {INPUT_DEVICE_KEYBOARD, KEY_Q, 0, KEY_BINDING_SHOWN};
        const key_binding w = {INPUT_DEVICE_KEYBOARD, KEY_W, 2, KEY_BINDING_SHOWN};
        const key_binding e = {INPUT_DEVICE_KEYBOARD, KEY_E, 1, KEY_BINDING_SHOWN};
        // The rows keep the order of their texts.
        ASSERT_EQ(add_key_bindings_list_row(window, 1, &q, "Orbit Left", 150, true), 0);
        // Each call returns the row's index at that moment. "Move Forward" sorts before "Orbit
        // Left" and takes index 0, pushing it to 1, and "Orbit Right" lands at 2. The tests rely
        // on this final order: W, Q, E.
        ASSERT_EQ(add_key_bindings_list_row(window, 1, &w, "Move Forward", 150, true), 0);
        ASSERT_EQ(add_key_bindings_list_row(window, 1, &e, "Orbit Right", 150, false), 2);
    }
    void TearDown() override
    {
        // The dialog goes before the base class unmounts the tags it was built from.
        delete_dialog(window);
        EditKeyboardPreferences::TearDown();
    }
    key_bindings_list_row row(i32 n)
    {
        key_bindings_list_row out = {};
        // A non-fatal check, as a fatal one cannot be used in a function that returns a value. On
        // failure the caller gets a zeroed row.
        EXPECT_TRUE(get_key_bindings_list_row(window, 1, n, &out));
        return out;
    }
    dialog *window = nullptr;
};

TEST_F(binding_list, TheSelectedRowTakesTheKeyAndItsOtherHolderIsUnassigned)
{
    // Dispatched keys go to the focused item, so the list must hold the focus first.
    set_dialog_focus(window, 1);
    ASSERT_EQ(get_dialog_focus(window), 1);
    // Without a selected row a key is the list's own.
    action_queue_record w = make_input(0, 0, KEY_W);
    dispatch_dialog_event(&w);
    EXPECT_EQ(row(1).binding.code, KEY_Q);

    // Orbit Left takes W from Move Forward.
    select_list_item_row(window, 1, 1);
    // The same record as before, now with row 1 selected. Row 1 changes from Q to W, row 0 loses
    // W, and row 2 keeps E.
    dispatch_dialog_event(&w);
    EXPECT_EQ(row(1).binding.code, KEY_W);
    EXPECT_STREQ(row(1).key_name, "W");
    EXPECT_EQ(row(0).binding.code, UNASSIGNED_INPUT_CODE);
    EXPECT_STREQ(row(0).key_name, "Unassigned");
    EXPECT_EQ(row(2).binding.code, KEY_E);
    // After taking a key the list drops its selection and passes the focus to the edit field, so a
    // second key would not overwrite the row by accident.
    EXPECT_EQ(get_list_item_selection(window, 1), NONE);
    EXPECT_EQ(get_dialog_focus(window), 2);
}

// Rows are drawn in interface colours: 3 for a selectable row, 4 for another;
// the selected one on an opaque fill of 6, its text in 7 where that reads on
// the fill at 4.5:1, else in black or white.
TEST_F(binding_list, RowsAreDrawnInTheirInterfaceColoursAndTheSelectedRowReads)
{
    select_list_item_row(window, 1, 1);
    const i16 width = i16(window->bounds.right - window->bounds.left);
    const i16 height = i16(window->bounds.bottom - window->bounds.top);
    // Sized to the window at four bytes a pixel, so window coordinates serve as bitmap coordinates
    // below.
    bitmap *target = new_bitmap(width, height, i16(width * 4), PIXEL_FORMAT_8888, 0);
    ASSERT_NE(target, nullptr);
    invalidate_dialog(window);
    draw_dialog(target, window);

    list_box *list = get_list_item_box(window, 1);
    ASSERT_NE(list, nullptr);
    // Builds a count of pixels per colour for one row, leaving out the scroll bar, whose colours
    // do not belong to the row. The top byte is masked off so that only the colour is compared.
    auto pixels_of_row = [&](i32 n) {
        std::map<u32, i32> found;
        const i32 top = list->bounds.top + list->vertical_margin + list->rows[n].top - list->scroll;
        for (i32 y = top; y < top + list->rows[n].height; y++)
            for (i32 x = list->bounds.left; x < list->bounds.right - list->scroll_bar_width; x++) {
                u32 pixel;
                std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 4);
                found[pixel & 0xFFFFFF]++;
            }
        return found;
    };
    auto packed = [](const rgb_color &color) { return pack_bitmap_color(PIXEL_FORMAT_8888, &color) & 0xFFFFFF; };
    auto interface_colour = [](i16 index) {
        rgb_color color;
        get_interface_color(&color, index);
        return color;
    };
    const rgb_color fill = interface_colour(6), wanted = interface_colour(7);
    // The expected ink comes from the same rule the comment above describes, so the test holds
    // whether colour 7 is readable on the fill or is replaced.
    const rgb_color ink = readable_text_color(&fill, &wanted);
    // If two of these colours were equal, finding one in a row would not show which was used, and
    // the checks below would prove nothing.
    ASSERT_EQ(std::set<u32>({packed(interface_colour(3)), packed(interface_colour(4)), packed(fill)}).size(), 3u)
        << "three distinct colours";
    const auto plain = pixels_of_row(0), selected = pixels_of_row(1), unselectable = pixels_of_row(2);
    EXPECT_TRUE(plain.count(packed(interface_colour(3))));
    EXPECT_FALSE(plain.count(packed(interface_colour(4))) || plain.count(packed(fill)));
    EXPECT_TRUE(unselectable.count(packed(interface_colour(4))));
    EXPECT_FALSE(unselectable.count(packed(interface_colour(3))));

    // The selected row: its ground is the fill itself, most of its pixels,
    // and its letters are in the ink that reads on it.
    u32 ground = 0;
    // The most frequent colour in the row is taken as its ground, since letters cover less of it
    // than the background does.
    i32 most = 0;
    for (const auto &[colour, count] : selected)
        if (count > most) most = count, ground = colour;
    EXPECT_EQ(ground, packed(fill)) << "the highlight is opaque";
    EXPECT_TRUE(selected.count(packed(ink)));
    EXPECT_GE(contrast_ratio(packed(ink), ground), 4.5);
    // Blended edge pixels may add other colours, so small counts are allowed. With 4000 ground
    // pixels, a further colour fails above 1000.
    for (const auto &[colour, count] : selected)
        EXPECT_FALSE(colour != ground && colour != packed(ink) && count > most / 4)
            << "a second text colour " << std::hex << colour;
    dispose_pointer(target);
}

}  // namespace
