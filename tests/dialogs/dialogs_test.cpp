/*
 * Tests the dialog system from building to drawing: how a tag becomes a dialog, how input reaches
 * the items, how modal runs, fades and deletion behave, and what is drawn over which background.
 * Most items are of the test type 'logc', whose procedure writes each message as "number:item",
 * with the text added on creation, to a shared log; dialog callbacks write the item to a shared
 * list of hits. A test therefore empties the log or the list, sends input records or draws, and
 * compares what was written. Fades run on a frame counter that the tests move by hand, and a
 * dialog has to be settled before it takes input.
 */
#include "dialogs/dialogs.h"

#include "dialogs/control_registry.h"
#include "dialogs/dialog_builder.h"
#include "world/collections.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "kit/data_kinds.h"
#include "kit/jpeg_source.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "support/dialog_fixture.h"
#include "interface/unit_selection_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// The items overlap at x 60 to 110 and y 30 to 50 of the dialog, which itself starts at x 200, y
// 100. Tests about hits and redrawing rely on that overlap.
const char *const two_items =
    "rectangle top 100 left 200 bottom 300 right 500\n"
    "item 'logc' id 1 top 10 left 10 bottom 50 right 110 text \"first\"\n"
    "item 'logc' id 2 top 30 left 60 bottom 90 right 160 text \"second\"\n";

// The item numbers passed to record_hit, in order. DialogProtocol empties it before a test.
std::vector<i16> hits;
void record_hit(dialog *, i16 item) { hits.push_back(item); }

// Picks the creation entries out of the log. "0:1:first" gives "first": the search for the second
// colon starts after the first, and colons within the text itself are kept.
std::vector<std::string> created_texts()
{
    std::vector<std::string> texts;
    for (const std::string &entry : logged_control_messages)
        if (entry.rfind("0:", 0) == 0) texts.push_back(entry.substr(entry.find(':', 2) + 1));
    return texts;
}

// Takes the record by value, so that a test can pass a temporary where the dispatcher wants an
// address.
bool dispatch(action_queue_record record) { return dispatch_dialog_event(&record); }

// ---------------------------------------------------------------- building

TEST(DialogBuilder, TextsResolveStringListReferences)
{
    // The dialog's code is part of a case because the same reference can resolve differently in an
    // 'insu' dialog.
    struct text_case {
        const char *dialog;
        const char *text;
        const char *expected;
    };
    // In ";lsta,00012345" the four digits read are 0001, so the index is 1. In 'insu' dialogs
    // ";inga,10" is still entry 10, but 11 gives entry 12, "twelve".
    const text_case cases[] = {
        {"bild", ";lsta,2", "two"},
        {"bild", ";lsta,", "zero"},          // no digits: index 0
        {"bild", ";lsta,00012345", "one"},   // only four digits count
        {"bild", ";lsta", ";lsta"},          // five characters: not a reference
        {"bild", ";nope,1", ";nope,1"},      // a missing list leaves the text
        {"bild", ";lsta,9", ""},             // out of range
        {"bild", "plain", "plain"},
        {"insu", ";inga,11", "twelve"},      // 'inga' skips one from 11 on in 'insu' dialogs
        {"insu", ";inga,10", "ten"},
        {"bild", ";inga,11", "eleven"},
    };
    for (const text_case &c : cases) {
        std::string source = "rectangle top 0 left 0 bottom 10 right 10\nitem 'logc' id 1 text \"" +
                             std::string(c.text) + "\"\n";
        // Packs the four letters with the first one highest: "bild" becomes 0x62696C64, the value
        // that common compilers give the literal 'bild'.
        tag code = c.dialog[0] << 24 | c.dialog[1] << 16 | c.dialog[2] << 8 | c.dialog[3];
        dialog_fixture fixture({make_dialog_tag(code, source),
                                make_kit_text_tag('stli', "a", "zero\none\ntwo\n", 'lsta'),
                                make_kit_text_tag('stli', "g", "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\nten\neleven\ntwelve\n",
                                                  'inga')});
        ASSERT_TRUE(fixture.mounted);
        dialog *window = new_dialog(code, nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr) << c.text;
        ASSERT_EQ(created_texts(), std::vector<std::string>{c.expected}) << c.text;
        // A missing list or an index out of range must not raise an error either.
        EXPECT_EQ(get_pending_error_kind(), error_none) << c.text;
    }
}

TEST(DialogBuilder, RectanglesScaleToTheScreenAndStretch)
{
    const std::string source =
        "rectangle top 100 left 200 bottom 700 right 1001\n"
        "item 'logc' id 1 top 1 left 3 bottom 599 right 801\n";
    struct scale_case {
        i16 width, height;
        u32 flags;
        rectangle window, item;
    };
    // Left and top are rounded down, right and bottom up. On 640 x 480 the scale is two fifths:
    // left 3 is 1.2 and becomes 1, right 801 is 320.4 and becomes 321. Stretching then starts from
    // these whole numbers: the dialog is 321 wide, so its left 80 times 640 / 321 is 159.5 and
    // becomes 159, while its right 401 gives 799.5 and becomes 800.
    const scale_case cases[] = {
        {640, 480, 0, {100, 200, 700, 1001}, {1, 3, 599, 801}},
        {640, 480, DIALOG_DESIGN_UNITS, {40, 80, 280, 401}, {0, 1, 240, 321}},
        {800, 600, DIALOG_DESIGN_UNITS, {50, 100, 350, 501}, {0, 1, 300, 401}},
        // 640 / 321 and 480 / 240 about the origin.
        {640, 480, DIALOG_DESIGN_UNITS | DIALOG_STRETCHED, {80, 159, 560, 800}, {0, 1, 480, 640}},
    };
    for (const scale_case &c : cases) {
        // A fixture for each case, since the screen size is given when it is made.
        dialog_fixture fixture({make_dialog_tag('scal', source)}, c.width, c.height);
        ASSERT_TRUE(fixture.mounted);
        dialog *window = new_dialog('scal', nullptr, nullptr, NONE, c.flags | DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        rectangle r, item;
        get_dialog_rectangle(window, &r);
        ASSERT_TRUE(get_dialog_item_rectangle(window, 1, &item));
        const rectangle &w = c.window, &i = c.item;
        EXPECT_EQ((std::vector<i16>{r.top, r.left, r.bottom, r.right}), (std::vector<i16>{w.top, w.left, w.bottom, w.right}))
            << c.width << " flags " << c.flags;
        EXPECT_EQ((std::vector<i16>{item.top, item.left, item.bottom, item.right}),
                  (std::vector<i16>{i.top, i.left, i.bottom, i.right}))
            << c.width << " flags " << c.flags;
    }
}

TEST(DialogBuilder, ZeroSizedHeaderIsNotStretched)
{
    // Top and bottom are both 10. Stretching divides the screen's height by the dialog's, here 0,
    // so it has to be left out and the item keeps its rectangle.
    dialog_fixture fixture({make_dialog_tag('flat', "rectangle top 10 left 10 bottom 10 right 90\n"
                                                    "item 'logc' id 1 top 1 left 2 bottom 3 right 4\n")});
    dialog *window = new_dialog('flat', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND | DIALOG_STRETCHED);
    ASSERT_NE(window, nullptr);
    rectangle item;
    ASSERT_TRUE(get_dialog_item_rectangle(window, 1, &item));
    EXPECT_EQ((std::vector<i16>{item.top, item.left, item.bottom, item.right}), (std::vector<i16>{1, 2, 3, 4}));
}

TEST(DialogBuilder, BadTagsMakeNoDialog)
{
    const std::string good = "rectangle top 0 left 0 bottom 100 right 100\nitem 'logc' id 1\nitem 'logc' id 2\n";
    std::vector<u8> bytes;
    std::string problem;
    // A well-formed block of two items, from which the bad ones are made by changing or cutting
    // bytes.
    ASSERT_TRUE(kit_build_dialog_text(good, &bytes, &problem));
    struct bad_case {
        const char *what;
        std::vector<u8> data;
        i16 kind;
    };
    // The item count is in bytes 2 and 3, high byte first; -1 is written as 0xFF 0xFF.
    auto with_count = [&](i16 count) {
        std::vector<u8> copy = bytes;
        copy[2] = u8(count >> 8), copy[3] = u8(count);
        return copy;
    };
    // 3 is the smallest count that is too large for the two items in the block, and the short
    // header ends after 11 bytes.
    const bad_case cases[] = {
        {"count past the end", with_count(3), error_data_corrupted},
        {"negative count", with_count(-1), error_data_corrupted},
        {"huge count", with_count(32767), error_data_corrupted},
        {"short header", std::vector<u8>(bytes.begin(), bytes.begin() + 11), error_data_corrupted},
    };
    for (const bad_case &c : cases) {
        dialog_fixture fixture({make_kit_tag('bina', "bad", c.data, 'badd')});
        ASSERT_TRUE(fixture.mounted);
        EXPECT_EQ(new_dialog('badd', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND), nullptr) << c.what;
        EXPECT_EQ(get_pending_error_kind(), c.kind) << c.what;
        // The block has to be checked before the first item is made, so not even the items that
        // would fit are created.
        EXPECT_TRUE(logged_control_messages.empty()) << c.what;
    }
    dialog_fixture fixture({make_kit_tag('bina', "good", bytes, 'good')});
    EXPECT_EQ(new_dialog('miss', nullptr, nullptr, NONE, 0), nullptr);
    // A tag that is not there gives another error than one that is there but malformed.
    EXPECT_EQ(get_pending_error_kind(), error_data_missing);
    // The error stays pending until it is cleared; this drops it before the good dialog is opened.
    clear_error();
    // Texts missing from the end of the block are empty.
    dialog *window = new_dialog('good', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(created_texts(), (std::vector<std::string>{"", ""}));
}

// Regression: a first text that runs to the end of the block without its NUL
// left the next item's text past the end of the buffer.
TEST(DialogBuilder, ATextWithoutItsNulAtTheEndLeavesTheRestEmpty)
{
    std::vector<u8> bytes;
    std::string problem;
    ASSERT_TRUE(kit_build_dialog_text("rectangle top 0 left 0 bottom 100 right 100\n"
                                      "item 'logc' id 1 text \"open\"\nitem 'logc' id 2\nitem 'logc' id 3\n",
                                      &bytes, &problem));
    // The texts are "open", "", "" with their NULs: cut the block after "open".
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin("open"), std::end("open") - 2);
    ASSERT_NE(at, bytes.end());
    // Keeps the four letters and drops their NUL and whatever follows, so the block ends in the
    // middle of the first text.
    bytes.erase(at + 4, bytes.end());
    dialog_fixture fixture({make_kit_tag('bina', "cut", bytes, 'cutt')});
    ASSERT_TRUE(fixture.mounted);
    dialog *window = new_dialog('cutt', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    // All three items are still made; the two whose texts lie beyond the end get empty ones.
    EXPECT_EQ(created_texts(), (std::vector<std::string>{"open", "", ""}));
}

TEST(DialogBuilder, CountZeroSetsTheRectangleAndUnknownTypesAreNotMade)
{
    dialog_fixture fixture({make_dialog_tag('zero', "rectangle top 5 left 6 bottom 7 right 8\n"),
                            make_dialog_tag('unkn', "rectangle top 0 left 0 bottom 9 right 9\n"
                                                    "item 'what' id 1\nitem 'logc' id 2\n")});
    dialog *empty = new_dialog('zero', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(empty, nullptr);
    rectangle r;
    get_dialog_rectangle(empty, &r);
    EXPECT_EQ((std::vector<i16>{r.top, r.left, r.bottom, r.right}), (std::vector<i16>{5, 6, 7, 8}));
    EXPECT_EQ(count_dialog_items(empty), 0);
    dialog *unknown = new_dialog('unkn', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(unknown, nullptr);
    // An item of an unknown type is left out without failing the dialog, and the items after it
    // are still made.
    EXPECT_EQ(count_dialog_items(unknown), 1);
    EXPECT_NE(find_dialog_item(unknown, 2), nullptr);
}

TEST(ControlRegistry, FirstRegistrationStaysAndEveryCodeIsRegistered)
{
    // The registry is global, so it is emptied first; otherwise 'butt' could already be taken and
    // the first registration would not be this one.
    clear_control_types();
    EXPECT_TRUE(register_control_type('butt', logging_control_proc));
    register_custom_control_types();
    // The later bulk registration must not replace a type that is already there.
    EXPECT_EQ(find_control_type('butt'), logging_control_proc);
    for (u32 code : standard_control_type_codes) EXPECT_NE(find_control_type(code), nullptr);
    for (u32 code : custom_control_type_codes) EXPECT_NE(find_control_type(code), nullptr);
    EXPECT_EQ(find_control_type('nope'), nullptr);
    // Leaves no logging procedure registered for 'butt' to turn up in later tests.
    clear_control_types();
}

// The game registers the 'STAT' type with its own procedure: an item of a
// dialog gets its record when the dialog is made, and frees it with the dialog.
TEST(ControlRegistry, AStatItemOfADialogGetsItsRecord)
{
    dialog_fixture fixture({make_dialog_tag('stit', "rectangle top 0 left 0 bottom 100 right 300\n"
                                                    "item 'STAT' id 5 top 10 left 10 bottom 40 right 290\n")});
    ASSERT_TRUE(fixture.mounted);
    EXPECT_EQ(find_control_type('STAT'), stat_control_proc);
    dialog *window = new_dialog('stit', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    const auto *record = reinterpret_cast<const stat_control_record *>(get_dialog_item_data(window, 5));
    ASSERT_NE(record, nullptr);
    // The record starts with -1 in its selector and collections and with full red in its text
    // colour. These values come from the item's own procedure while the dialog is made.
    EXPECT_EQ(record->row_selector, -1);
    EXPECT_EQ(record->first_collection, -1);
    EXPECT_EQ(record->second_collection, -1);
    EXPECT_EQ(record->text_color.red, 0xFFFF);
    settle_dialogs();  // draws the item through its procedure
    delete_dialog(window);
}

// ---------------------------------------------------------------- the protocol

class DialogProtocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        hits.clear();
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('twoi', two_items),
            make_dialog_tag('keys', "rectangle top 0 left 0 bottom 200 right 200\n"
                                    "item 'logc' id 1 top 0 left 0 bottom 20 right 20\n"
                                    "item 'logc' id 2 top 20 left 0 bottom 40 right 20\n"
                                    "item 'logc' id 3 top 40 left 0 bottom 60 right 20\n")});
        ASSERT_TRUE(fixture->mounted);
    }
    void TearDown() override { fixture.reset(); }
    // Opens a dialog, ends its fade so that it takes input, and empties the log so that a test
    // sees just the messages it causes itself. Tests that need the creation messages or the fade
    // call new_dialog directly.
    dialog *open(tag code, i16 frame_limit = NONE, u32 flags = 0)
    {
        dialog *window = new_dialog(code, record_hit, nullptr, frame_limit, flags | DIALOG_NO_BACKGROUND);
        settle_dialogs();
        logged_control_messages.clear();
        return window;
    }
    std::unique_ptr<dialog_fixture> fixture;
};

TEST_F(DialogProtocol, ItemLifeRunsCreateInitialiseIdleThenDestroy)
{
    dialog *window = new_dialog('twoi', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    // Messages 0, 1 and 8 go to one item after another in order of creation. Message 5 comes when
    // all items exist and runs from the last created back to the first, as destruction (2) does
    // below.
    EXPECT_EQ(logged_control_messages,
              (std::vector<std::string>{"0:1:first", "1:1", "8:1", "0:2:second", "1:2", "8:2", "5:2", "5:1"}));
    logged_control_messages.clear();
    delete_dialog(window);
    EXPECT_EQ(logged_control_messages, (std::vector<std::string>{"2:2", "2:1"}));
}

TEST_F(DialogProtocol, PointerHitsTheLastCreatedEnabledItemAndCompletesOnRelease)
{
    dialog *window = open('twoi');
    // (70, 40) in the dialog lies in both items: the last created wins.
    EXPECT_TRUE(dispatch(make_input(200 + 70, 100 + 40, NO_KEY_CODE, -1, {primary_click, primary_button})));
    EXPECT_EQ(window->tracked_item, 2);
    EXPECT_EQ(find_dialog_item(window, 2)->pressed, 1);
    // A record without button bits is a release. Over the tracked item it completes the click, but
    // the item acts with the record after it, which is why the list of hits is still empty here.
    EXPECT_TRUE(dispatch(make_input(200 + 70, 100 + 40)));
    EXPECT_EQ(window->tracked_item, NONE);
    EXPECT_TRUE(hits.empty());
    dispatch(make_input());  // the flash step of an item without flag 0x20
    EXPECT_EQ(hits, std::vector<i16>{2});

    // With item 2 disabled the same point falls through to item 1 beneath it.
    set_dialog_item_enabled(window, 2, false);
    hits.clear();
    dispatch(make_input(270, 140, NO_KEY_CODE, -1, {primary_click, primary_button}));
    EXPECT_EQ(window->tracked_item, 1);
    // Released outside: nothing happens.
    dispatch(make_input(0, 0));
    // A second record, so that a flash started by mistake would have had its step and shown up in
    // the list.
    dispatch(make_input());
    EXPECT_TRUE(hits.empty());
}

TEST_F(DialogProtocol, FlashingItemActsOnTheNinthStepAndBlocksTheDialog)
{
    logging_control_flashes = true;
    dialog *window = open('twoi');
    ASSERT_TRUE(click_dialog_item(window, nullptr, 1));
    std::vector<i16> pressed;
    // The item shows pressed for five steps and released for four, and acts on the ninth. Each
    // step also carries a fresh click on item 2, which has to be refused while the flash runs.
    for (i32 step = 1; step <= 9; step++) {
        EXPECT_FALSE(dispatch(make_input(270, 140, NO_KEY_CODE, -1, {primary_click, primary_button}))) << step;
        pressed.push_back(find_dialog_item(window, 1)->pressed);
        EXPECT_EQ(hits.size(), step == 9 ? 1u : 0u) << step;
    }
    EXPECT_EQ(pressed, (std::vector<i16>{1, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(hits, std::vector<i16>{1});
}

TEST_F(DialogProtocol, ShortcutsFireTheirItems)
{
    // Sounds go into the same list as hits, raised by 100: {102, 2} means that sound 2 was played
    // before item 2 acted.
    play_interface_sound_seam = [](i16 index) { hits.push_back(i16(100 + index)); };
    struct shortcut_case {
        const char *what;
        action_queue_record input;
        std::vector<i16> expected;
    };
    // Key code 0 is Escape, so "no key" needs its own value, NO_KEY_CODE. The characters come with
    // key code 200, which is no shortcut itself; they count only together with their action bit,
    // 43 for '.' and 12 for 'x'.
    const shortcut_case cases[] = {
        {"Return", make_input(0, 0, 56), {1}},
        {"keypad Enter", make_input(0, 0, 98), {1}},
        {"Escape", make_input(0, 0, 0), {102, 2}},
        {"'.' with the cancel bit", make_input(0, 0, 200, '.', {43}), {102, 2}},
        {"'.' alone", make_input(0, 0, 200, '.'), {}},
        {"character, other case", make_input(0, 0, 200, 'X', {12}), {3}},
        {"character without its action bit", make_input(0, 0, 200, 'x'), {}},
    };
    // A new dialog for each case, so that no flash or tracked item is carried over.
    for (const shortcut_case &c : cases) {
        dialog *window = open('keys');
        set_dialog_default_item(window, 1);
        set_dialog_cancel_item(window, 2);
        set_dialog_item_shortcut(window, 3, 'x', 12);
        // Emptied after the dialog is open and set up, so that only the shortcut's own effects are
        // compared.
        hits.clear();
        action_queue_record input = c.input;
        dispatch_dialog_event(&input);
        dispatch(make_input());  // the flash step
        EXPECT_EQ(hits, c.expected) << c.what;
        delete_dialog(window);
    }
    play_interface_sound_seam = nullptr;
    // A disabled item never fires.
    dialog *window = open('keys');
    set_dialog_default_item(window, 1);
    set_dialog_item_enabled(window, 1, false);
    hits.clear();
    dispatch(make_input(0, 0, 56));
    dispatch(make_input());
    EXPECT_TRUE(hits.empty());
}

TEST_F(DialogProtocol, TabMovesTheFocusInCreationOrderAndWraps)
{
    // Items 1 and 3 accept the focus, so each move below also has to skip item 2.
    logging_control_focusable = {1, 3};
    dialog *window = open('keys');
    // Focus goes at creation to the last created item that accepts it.
    EXPECT_EQ(get_dialog_focus(window), 3);
    // 30 is the key code of Tab here. From 3, the last created, the focus goes round to 1.
    EXPECT_TRUE(dispatch(make_input(0, 0, 30)));
    EXPECT_EQ(get_dialog_focus(window), 1);  // wrapped past the last created
    EXPECT_TRUE(dispatch(make_input(0, 0, 30)));
    EXPECT_EQ(get_dialog_focus(window), 3);
    // Bit 46 reverses the direction: from 3 past item 2 to 1.
    EXPECT_TRUE(dispatch(make_input(0, 0, 30, -1, {46})));  // backwards
    EXPECT_EQ(get_dialog_focus(window), 1);
    delete_dialog(window);

    // With flag 0x20 Tab is a key like any other for the focused item.
    window = open('keys', NONE, DIALOG_TAB_TO_ITEM);
    logged_control_messages.clear();
    dispatch(make_input(0, 0, 30));
    EXPECT_EQ(get_dialog_focus(window), 3);
    // Message 4 hands the key to the focused item, while the focus itself stays at 3.
    EXPECT_EQ(logged_control_messages.front(), "4:3");
    // A key the item takes activates it.
    hits.clear();
    // Unlike a click, a key the item takes makes it act at once, without a further record for the
    // flash.
    EXPECT_TRUE(dispatch(make_input(0, 0, 200, 'k')));
    EXPECT_EQ(hits, std::vector<i16>{3});
}

// Modal runs: each iteration feeds one queued input record.
std::vector<action_queue_record> queued;
// Counts the turns of the modal loops; the test sets it to 0 before a run.
i32 iterations = 0;
// Stands in for the shell's step in a modal loop. The record is copied and removed before it is
// dispatched, because a callback may start an inner modal run that calls this function again; a
// record still in the queue would then be handled twice.
i32 feed_one()
{
    iterations++;
    if (!queued.empty()) {
        action_queue_record record = queued.front();
        queued.erase(queued.begin());
        dispatch_dialog_event(&record);
    }
    return 0;
}

TEST_F(DialogProtocol, ModalRunsEndByHitOrFrameLimitAndNest)
{
    // The shell's step is a global pointer, so the old one is kept and put back at the end.
    i32 (*saved)() = dialog_shell_iterate;
    dialog_shell_iterate = feed_one;
    dialog *window = open('twoi', 3);
    iterations = 0;
    queued.clear();
    // The queue is empty, so no item can be hit and the frame limit alone ends the run.
    EXPECT_EQ(run_modal_dialog(window), NONE);
    EXPECT_EQ(iterations, 4);  // the first, then frame limit + 1 more

    dialog *other = open('keys');
    set_dialog_default_item(other, 1);
    // The inner run, started from the outer dialog's callback, ends first with its own item.
    static dialog *inner_dialog;
    // Static, because the callback is a lambda without captures and could not reach local
    // variables.
    static i16 inner_result;
    inner_dialog = other;
    // A value that neither a hit nor a run without one gives, so a nested run that did not start
    // would be noticed.
    inner_result = -5;
    // Queues Return and the flash step for the inner dialog, whose default item is 1, and runs it
    // to its end before the outer callback returns.
    window->item_hit = [](dialog *, i16 item) {
        if (item == 2) {
            queued.push_back(make_input(0, 0, 56));
            queued.push_back(make_input());
            inner_result = run_modal_dialog(inner_dialog);
        }
    };
    // Without a limit the outer run can end by its hit alone, however many steps the inner one
    // takes.
    window->frame_limit = NONE;
    // Press, release and flash step on item 2. The third record triggers the callback, and the
    // queue is empty by then, so the inner run reads just its own two records.
    queued = {make_input(270, 140, NO_KEY_CODE, -1, {primary_click, primary_button}), make_input(270, 140), make_input()};
    EXPECT_EQ(run_modal_dialog(window), 2);
    EXPECT_EQ(inner_result, 1);
    dialog_shell_iterate = saved;
}

TEST_F(DialogProtocol, DeletingInCallbacksIsSafe)
{
    i32 (*saved)() = dialog_shell_iterate;
    dialog_shell_iterate = feed_one;
    dialog *window = open('twoi');
    // The dialog is deleted from within its own callback, while the dispatcher and the modal loop
    // are still working on it.
    window->item_hit = [](dialog *d, i16) { delete_dialog(d); };
    queued = {make_input(270, 140, NO_KEY_CODE, -1, {primary_click, primary_button}), make_input(270, 140), make_input()};
    // Deleting the modal dialog ends its run with -1.
    EXPECT_EQ(run_modal_dialog(window), NONE);
    EXPECT_EQ(get_first_dialog(), nullptr);

    // A callback that deletes another dialog below it in the list.
    static dialog *victim;
    // Opened first, so it lies below the dialog that deletes it.
    victim = open('keys');
    dialog *top = open('twoi');
    top->item_hit = [](dialog *, i16) { delete_dialog(victim); };
    dispatch(make_input(270, 140, NO_KEY_CODE, -1, {primary_click, primary_button}));
    dispatch(make_input(270, 140));
    dispatch(make_input());
    EXPECT_EQ(get_first_dialog(), top);
    // The list has to be joined up again after the deletion, with no link left to the deleted
    // dialog.
    EXPECT_EQ(top->next, nullptr);
    dialog_shell_iterate = saved;
}

// The background is laid over the whole dirty area, which grows with each
// item redrawn: an item between two redrawn ones is drawn again too, or the
// background would paint it over.
TEST_F(DialogProtocol, AnItemBetweenTwoRedrawnItemsIsDrawnAgain)
{
    dialog *window = open('keys');
    bitmap *target = new_bitmap(200, 200, 400, PIXEL_FORMAT_1555, 0);
    // The first draw clears the marks from opening, so the second one shows what the two redraw
    // calls bring about.
    draw_dialog(target, window);
    logged_control_messages.clear();
    redraw_dialog_item(window, 1);
    redraw_dialog_item(window, 3);
    draw_dialog(target, window);
    std::vector<std::string> drawn = logged_control_messages;
    // Which items are drawn matters here, not in which order. Items 1 and 3 span y 0 to 20 and 40
    // to 60; together they make an area from 0 to 60, which covers item 2.
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (std::vector<std::string>{"6:1", "6:2", "6:3"}));
    dispose_pointer(target);
}

TEST_F(DialogProtocol, InvalidationMarksOverlappingItemsAndGrowsTheDirtyArea)
{
    dialog *window = open('twoi');
    // Drawing without a target has to be harmless.
    draw_dialog(nullptr, window);
    bitmap *target = new_bitmap(300, 200, 600, PIXEL_FORMAT_1555, 0);
    draw_dialog(target, window);
    rectangle touch = {12, 12, 14, 14};  // inside item 1 only, which overlaps item 2
    invalidate_dialog_rectangle(window, &touch);
    EXPECT_NE(find_dialog_item(window, 1)->flags & ITEM_MARKED, 0);
    // The touched rectangle does not reach item 2. It is marked because item 1, once marked,
    // brings its whole rectangle into the dirty area and that overlaps item 2.
    EXPECT_NE(find_dialog_item(window, 2)->flags & ITEM_MARKED, 0);
    // Both items' rectangles joined the dirty area.
    EXPECT_EQ((std::vector<i16>{window->dirty.top, window->dirty.left, window->dirty.bottom, window->dirty.right}),
              (std::vector<i16>{10, 10, 90, 160}));
    logged_control_messages.clear();
    draw_dialog(target, window);
    // Drawing runs from the last created item to the first.
    EXPECT_EQ(logged_control_messages, (std::vector<std::string>{"6:2", "6:1"}));
    // Top below bottom is how an empty dirty area is written, ready to grow with the next item.
    EXPECT_TRUE(window->dirty.top > window->dirty.bottom);
    EXPECT_NE(window->state_flags & DIALOG_STATE_CLEANED, 0);

    // Only a marked item: drawn alone, and the surface must be sent again.
    window->needs_upload = 0;
    logged_control_messages.clear();
    // Cleared for the one call and set again, which leaves item 1 marked with no dirty area. Item
    // 2 overlaps it but is not drawn, as it is a dirty area that draws in its neighbours.
    window->state_flags &= u16(~DIALOG_STATE_SHOWN);
    redraw_dialog_item(window, 1);  // hidden dialogs gather no dirty area
    window->state_flags |= DIALOG_STATE_SHOWN;
    draw_dialog(target, window);
    EXPECT_EQ(logged_control_messages, (std::vector<std::string>{"6:1"}));
    EXPECT_EQ(window->needs_upload, 1u);
    dispose_pointer(target);
}

TEST_F(DialogProtocol, BackgroundClearsToOpaqueBlackOrToTransparent)
{
    dialog *window = open('twoi');
    for (u16 flags : {u16(0), u16(BITMAP_OWN_OPACITY)}) {
        bitmap *target = new_bitmap(300, 200, 600, PIXEL_FORMAT_1555, flags);
        // Fills the surface with a pattern, so that a pixel the background does not clear can be
        // told from black and from transparent.
        std::memset(reinterpret_cast<u8 *>(target) + target->row_0, 0x5A, 600 * 200);
        invalidate_dialog(window);
        draw_dialog(target, window);
        u16 pixel;
        // y 150 is below both items, which end at 90, so the pixel shows the background alone.
        std::memcpy(&pixel, get_bitmap_row_address(target, 150, 150), 2);
        // 0x8000 is black with the opacity bit set, for a surface without opacity of its own. On a
        // surface that has it the cleared area is 0, fully transparent.
        EXPECT_EQ(pixel, flags ? 0 : 0x8000);
        dispose_pointer(target);
    }
}

TEST_F(DialogProtocol, FadesRunOnTheFrameCounter)
{
    dialog *window = new_dialog('twoi', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    // The frame counter has not moved and the dialog has not been drawn, so the fade is waiting
    // and input is refused.
    update_dialog_animations();
    EXPECT_TRUE(dialogs_are_animating());  // held until drawn
    EXPECT_FALSE(dispatch(make_input(0, 0, 56)));
    draw_dialog_bitmaps();  // nothing to draw here: the hold goes
    std::vector<float> opacity;
    for (i32 i = 0; i < 4; i++) {
        dialog_test_frame++;
        update_dialog_animations();
        opacity.push_back(window->opacity);
    }
    // Each frame adds 8 / 30. After three frames that is 24 / 30; the fourth would give 32 / 30
    // and is held at 1, which also ends the animation.
    EXPECT_NEAR(opacity[0], 8.0f / 30.0f, 1e-6);
    EXPECT_NEAR(opacity[2], 24.0f / 30.0f, 1e-6);
    EXPECT_EQ(opacity[3], 1.0f);
    EXPECT_FALSE(dialogs_are_animating());

    // Fade time 0 ends at once; a counter that went back changes nothing.
    show_dialog(window, false);
    window->state_flags |= DIALOG_STATE_SHOWN;
    // With no fade time there is nothing to divide the elapsed frames by, so the fade has to go
    // straight to its end.
    window->fade_time = 0;
    dialog_test_frame++;
    update_dialog_animations();
    EXPECT_EQ(window->opacity, 0.0f);
    window->fading_in = 1;
    // A counter that runs backwards must neither move the opacity nor finish the fade, even with a
    // fade time of 0.
    dialog_test_frame -= 5;
    update_dialog_animations();
    EXPECT_EQ(window->opacity, 0.0f);
    // Fading in with no frame gone by: still at once, never 0 / 0.
    update_dialog_animations();
    EXPECT_EQ(window->opacity, 1.0f);
    // Zero frames over a fade time of zero would be 0 / 0. The result would be no number, and it
    // would spread to what is computed from it.
    EXPECT_FALSE(std::isnan(window->second_phase));

    // The ripple style runs four times slower.
    dialog *ripple = new_dialog('keys', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND | DIALOG_FADE_RIPPLE);
    draw_dialog_bitmaps();
    dialog_test_frame++;
    update_dialog_animations();
    // One frame adds 2 / 30 instead of 8 / 30.
    EXPECT_NEAR(ripple->opacity, 2.0f / 30.0f, 1e-6);
}

// No item acts while a dialog fades, but the last click or key given then is
// not lost: it is offered first once the fade has ended. Input flushed, or a
// dialog gone meanwhile, drops it.
TEST_F(DialogProtocol, TheLastClickOrKeyOfAFadeActsWhenItEnds)
{
    // What happens between the input given in the fade and the end of the fade.
    enum class between { nothing, flush, a_dialog_deleted };
    struct held_case {
        const char *what;
        std::vector<action_queue_record> in_fade;
        between then;
        std::vector<i16> expected;
    };
    // In the second case the plain record that comes last must not push out the Return before it.
    // The click is at 10, 50, inside item 3 of 'keys', and the records sent afterwards stay at
    // that point so that the release falls on the same item.
    const held_case cases[] = {
        {"Return", {make_input(0, 0, 56)}, between::nothing, {1}},
        {"Escape, then Return: the last", {make_input(0, 0, 0), make_input(0, 0, 56), make_input(5, 5)},
            between::nothing, {1}},
        {"a click on item 3", {make_input(10, 50, NO_KEY_CODE, -1, {primary_click, primary_button})},
            between::nothing, {3}},
        {"plain records", {make_input(10, 50), make_input()}, between::nothing, {}},
        {"Return, then the input flushed", {make_input(0, 0, 56)}, between::flush, {}},
        {"Return, then another dialog deleted", {make_input(0, 0, 56)}, between::a_dialog_deleted, {}},
    };
    for (const held_case &c : cases) {
        SCOPED_TRACE(c.what);
        dialog *other = open('twoi');
        // Made directly and not with open(), which would settle the fade this test needs.
        dialog *window = new_dialog('keys', record_hit, nullptr, NONE, DIALOG_NO_BACKGROUND);
        ASSERT_NE(window, nullptr);
        set_dialog_default_item(window, 1);
        set_dialog_cancel_item(window, 2);
        update_dialog_animations();
        ASSERT_TRUE(dialogs_are_animating());
        hits.clear();
        // The dispatcher reports the records as not taken, although it holds on to the last click
        // or key.
        for (const action_queue_record &input : c.in_fade) EXPECT_FALSE(dispatch(input));
        if (c.then == between::flush) flush_action_queue();
        if (c.then == between::a_dialog_deleted) delete_dialog(other);
        // Ends the fade. The held input is not acted on here but with the next record that is
        // dispatched.
        settle_dialogs();
        EXPECT_TRUE(hits.empty()) << "an item acted during the fade";
        // The held input, then its release and the flash step.
        for (i32 i = 0; i < 3; i++) dispatch(make_input(10, 50));
        EXPECT_EQ(hits, c.expected);
        delete_dialog(window);
        if (c.then != between::a_dialog_deleted) delete_dialog(other);
    }
}

TEST_F(DialogProtocol, IdleItemsMayDeleteTheirDialog)
{
    // Static, so that the control procedure, a lambda without captures, can reach it.
    static dialog *victim;
    control_proc deleting = [](i16 message, dialog *window, i16 item, void *data) -> uintptr_t {
        // Asks for idle calls; other messages, apart from idle itself, go to the default
        // procedure.
        if (message == control_message_wants_idle) return 1;
        if (message == control_message_idle) {
            logged_control_messages.push_back("9:" + std::to_string(item));
            // Both added items run this, so the second call meets a dialog whose deletion has
            // already been asked for.
            delete_dialog(victim);
            return 1;
        }
        return default_control_proc(message, window, item, data);
    };
    victim = open('keys');
    dialog *other = open('twoi');
    rectangle r = {0, 0, 10, 10};
    register_control_type('idlc', deleting);
    add_dialog_item(victim, 'idlc', 7, &r, "");
    add_dialog_item(other, 'idlc', 8, &r, "");
    logged_control_messages.clear();
    idle_dialogs();
    // The deleted dialog's items are destroyed once the pass is over, not during it.
    EXPECT_EQ(logged_control_messages, (std::vector<std::string>{"9:7", "9:8", "2:3", "2:2", "2:1"}));
    EXPECT_EQ(get_first_dialog(), other);
}

TEST_F(DialogProtocol, FrameLimitCallsTheIdleItemOncePerRecord)
{
    // With a limit of 1, a record that hits no item is enough to call the callback with NONE.
    dialog *window = open('twoi', 1);
    dispatch(make_input());
    dispatch(make_input());
    EXPECT_EQ(hits, (std::vector<i16>{NONE, NONE}));
    (void)window;
}

// ---------------------------------------------------------------- 'jpeg' backgrounds

// A picture of width x height, red on its left half and blue on its right.
kit_tag halves_picture(tag code, i32 width, i32 height)
{
    // A text picture in the PPM format, with three samples of 0 to 255 for each pixel.
    std::string source = "P3\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (i32 y = 0; y < height; y++)
        for (i32 x = 0; x < width; x++) source += x < width / 2 ? "255 0 0\n" : "0 0 255\n";
    // The tag starts without data; kit_build_jpeg fills it from the picture.
    kit_tag result = make_kit_tag('jpeg', "halves " + std::to_string(width), {}, code, 1);
    std::string problem;
    EXPECT_TRUE(kit_build_jpeg(std::vector<u8>(source.begin(), source.end()), ".", &result, &problem)) << problem;
    return result;
}

// Red and blue on a scale of 0 to 248.
struct shown_pixel {
    i32 red, blue;
};
// Moves the five bits of a colour up by three, so 31 becomes 248. JPEG does not keep colours
// exactly, hence the tests compare with limits such as 200 and 60. The const_cast is for the
// address function's parameter; the pixel is just read.
shown_pixel pixel_at(const bitmap *target, i32 x, i32 y)
{
    u16 p;
    std::memcpy(&p, get_bitmap_row_address(const_cast<bitmap *>(target), x, y), 2);
    return {((p >> 10) & 31) << 3, (p & 31) << 3};
}

// Adds two JPEG pictures, 'half' of 32 x 16 and 'wide' of 40 x 20, to the mounted dialog.
class DialogBackgroundPicture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{make_dialog_tag('twoi', two_items)});
        ASSERT_TRUE(fixture->mounted);
        std::string error;
        // Pictures live only in monolithic files.
        ASSERT_TRUE(fixture->folder->write_monolithic("tags/small.tag", 3,
                                                      {halves_picture('half', 32, 16), halves_picture('wide', 40, 20)},
                                                      &error))
            << error;
        // The file was written after the fixture's own mount, so the folder is mounted again to
        // find it.
        ASSERT_TRUE(fixture->folder->mount());
    }
    void TearDown() override { fixture.reset(); }
    std::unique_ptr<dialog_fixture> fixture;
};

TEST_F(DialogBackgroundPicture, APictureFittedToTheDialogIsDrawnUnderItsItems)
{
    dialog *window = new_dialog('twoi', nullptr, nullptr, NONE, DIALOG_FIT_BACKGROUND);
    ASSERT_NE(window, nullptr);
    set_dialog_background_picture(window, 'half');
    // The fade-in waits until the dialog has been drawn with its new picture.
    EXPECT_EQ(window->fade_on_hold, 1u);
    bitmap *target = new_bitmap(300, 200, 600, PIXEL_FORMAT_1555, 0);
    logged_control_messages.clear();
    draw_dialog(target, window);
    // Red over the left of the whole 300 x 200 dialog, blue over its right.
    for (auto [x, y] : {std::pair{5, 5}, {100, 190}}) {
        // The colours meet at x 150, the middle of the dialog and not of the 32 pixel picture.
        // Together with the points near the bottom this shows that the picture was stretched in
        // both directions.
        EXPECT_GT(pixel_at(target, x, y).red, 200) << x << "," << y;
        EXPECT_LT(pixel_at(target, x, y).blue, 60) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{295, 5}, {200, 190}}) {
        EXPECT_LT(pixel_at(target, x, y).red, 60) << x << "," << y;
        EXPECT_GT(pixel_at(target, x, y).blue, 200) << x << "," << y;
    }
    // The items were drawn after it, over it.
    EXPECT_EQ(logged_control_messages, (std::vector<std::string>{"6:2", "6:1"}));

    // Back to a collection: the picture goes.
    set_dialog_background(window, NONE, 0);
    // Setting a collection as background clears the picture, so that the two do not both apply.
    EXPECT_EQ(window->background_picture, 0u);
    draw_dialog(target, window);
    EXPECT_EQ(pixel_at(target, 5, 5).red, 0);
    dispose_pointer(target);
    delete_dialog(window);
}

// A picture smaller than its dialog covers its own corner; the rest is
// cleared as a dialog without a picture is, so what was drawn there before
// (a thumb before it was dragged away) goes.
TEST_F(DialogBackgroundPicture, WhatASmallPictureLeavesUncoveredIsCleared)
{
    dialog *window = new_dialog('twoi', nullptr, nullptr, NONE, DIALOG_OWN_BACKGROUND);
    ASSERT_NE(window, nullptr);
    set_dialog_background_picture(window, 'half');
    for (u16 flags : {u16(0), u16(BITMAP_OWN_OPACITY)}) {
        bitmap *target = new_bitmap(300, 200, 600, PIXEL_FORMAT_1555, flags);
        std::memset(reinterpret_cast<u8 *>(target) + target->row_0, 0x5A, 600 * 200);
        invalidate_dialog(window);
        draw_dialog(target, window);
        // The picture covers 32 x 16 pixels: 2, 2 lies inside it, while 250, 150 lies outside both
        // it and the items.
        EXPECT_GT(pixel_at(target, 2, 2).red, 200);  // the picture's corner
        u16 pixel;
        std::memcpy(&pixel, get_bitmap_row_address(target, 250, 150), 2);
        EXPECT_EQ(pixel, flags ? 0 : 0x8000) << flags;
        dispose_pointer(target);
    }
    delete_dialog(window);
}

// A collection 'corn' whose one frame is a 4 × 4 red square.
kit_tag corner_collection()
{
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kest-corner-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    {
        // The braces around the stream close the file before the build below reads it.
        std::ofstream out(folder / "red.pgm");
        out << "P2\n4 4\n255\n";
        for (i32 p = 0; p < 16; p++) out << "1 ";
        out << '\n';
    }
    const std::string text = "color 0 0 0\ncolor 65535 0 0\nbitmap \"red\" \"red.pgm\"\n"
                             "instance origin 0 0 key_point 0 0 bitmap 0\nsequence \"square\" ticks_per_frame 1\nframe 0\n";
    std::vector<u8> data;
    std::string problem;
    EXPECT_TRUE(kit_build_collection_text(text, folder.string(), &data, &problem)) << problem;
    // The collection is in memory by now and the files are no longer needed.
    std::filesystem::remove_all(folder);
    return make_kit_tag('.256', "corner", data, 'corn', 4);
}

// A background picture smaller than its dialog covers its corner; the rest of a
// redrawn area is cleared as a dialog without a picture is, so that nothing
// drawn there before (an old text) shows through.
TEST(DialogBackgroundFrame, TheAreaAFrameLeavesIsClearedBeforeTheItemsDraw)
{
    dialog_fixture fixture({corner_collection(), make_dialog_tag('twoi', two_items)});
    ASSERT_TRUE(fixture.mounted);
    // Backgrounds are set by collection index, which can be looked up once the tag is mounted.
    const i16 corner = get_collection('corn');
    ASSERT_NE(corner, NONE);
    // Built into a bitmap of the dialog's own (a collection's frame drawn
    // straight keeps what lies outside it: the battle's panels show the world there).
    for (u32 creation : {u32(DIALOG_OWN_BACKGROUND)})
    for (u16 flags : {u16(0), u16(BITMAP_OWN_OPACITY)}) {
        dialog *window = new_dialog('twoi', nullptr, nullptr, NONE, creation);
        ASSERT_NE(window, nullptr);
        set_dialog_background(window, corner, 0);
        bitmap *target = new_bitmap(300, 200, 600, PIXEL_FORMAT_1555, flags);
        std::memset(reinterpret_cast<u8 *>(target) + target->row_0, 0x5A, 600 * 200);
        invalidate_dialog(window);
        draw_dialog(target, window);
        EXPECT_GT(pixel_at(target, 1, 1).red, 200) << "the frame in the corner";
        u16 pixel;
        // Outside the 4 × 4 frame and below both items, so the pixel has to have been cleared from
        // the pattern.
        std::memcpy(&pixel, get_bitmap_row_address(target, 150, 150), 2);
        EXPECT_EQ(pixel, flags ? 0 : 0x8000) << "what the frame leaves, with surface flags " << flags;
        dispose_pointer(target);
        delete_dialog(window);
    }
}

TEST_F(DialogBackgroundPicture, ADialogSizedFromItsPictureTakesItAtTheOriginScaledLikeItsItems)
{
    struct size_case {
        u32 flags;
        tag picture;
        i16 width, height;
    };
    // The unscaled dialog takes the picture's 32 x 16 as it is; in design units 40 x 20 becomes 16
    // x 8.
    const size_case cases[] = {
        {DIALOG_SIZE_FROM_BACKGROUND, 'half', 32, 16},
        // Design units of 1600 x 1200 on the 640 x 480 screen: two fifths.
        {DIALOG_SIZE_FROM_BACKGROUND | DIALOG_DESIGN_UNITS, 'wide', 16, 8},
    };
    for (const size_case &c : cases) {
        dialog *window = new_dialog('twoi', nullptr, nullptr, NONE, c.flags);
        ASSERT_NE(window, nullptr);
        set_dialog_background_picture(window, c.picture);
        rectangle bounds;
        get_dialog_rectangle(window, &bounds);
        // The dialog's own rectangle starts at left 200, top 100, but taking the size from a
        // picture moves it to the origin.
        EXPECT_EQ(bounds.left, 0) << c.flags;
        EXPECT_EQ(bounds.top, 0) << c.flags;
        EXPECT_EQ(bounds.right, c.width) << c.flags;
        EXPECT_EQ(bounds.bottom, c.height) << c.flags;
        delete_dialog(window);
    }
}

TEST_F(DialogBackgroundPicture, AMissingPictureLeavesTheBackgroundColourQuietly)
{
    dialog *window = new_dialog('twoi', nullptr, nullptr, NONE, DIALOG_FIT_BACKGROUND | DIALOG_SIZE_FROM_BACKGROUND);
    ASSERT_NE(window, nullptr);
    rgb_color green = {0, 65535, 0, 0};
    set_dialog_background_color(window, &green);
    // A code that no tag has, and two values that stand for no picture at all.
    for (tag missing : {tag('gone'), NONE_TAG, tag(0)}) {
        set_dialog_background_picture(window, missing);
        EXPECT_EQ(window->background_picture, 0u);
        rectangle bounds;
        get_dialog_rectangle(window, &bounds);
        // With no picture to take a size from, the dialog keeps the width of its own rectangle,
        // 500 - 200.
        EXPECT_EQ(bounds.right - bounds.left, 300);
        bitmap *target = new_bitmap(300, 200, 600, PIXEL_FORMAT_1555, 0);
        draw_dialog(target, window);
        u16 p;
        std::memcpy(&p, get_bitmap_row_address(target, 150, 100), 2);
        // y 100 is below the items, so the pixel is the background colour; a green of 65535
        // becomes 31 in five bits.
        EXPECT_EQ((p >> 5) & 31, 31) << std::hex << missing;
        dispose_pointer(target);
    }
    // A missing background picture must not leave an error pending, unlike a missing dialog.
    EXPECT_EQ(get_pending_error_kind(), error_none);
    delete_dialog(window);
}

}  // namespace
