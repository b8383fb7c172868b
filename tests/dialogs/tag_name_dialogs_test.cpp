/*
 * Runs the dialogs that ask for a tag's name and checks the returned handle, the tags left in the
 * group and the replace questions shown on the way. A test fills `queued` before it calls a modal
 * function, because that call returns only once the dialog has closed. In the first fixture
 * dialog_shell_iterate points to feed_one, which takes one record from the queue on a pass and
 * notes OK's state and the alert's text in variables that the test reads afterwards. The second
 * fixture runs over the demo data, looks at screen pixels from a per-pass callback and presses
 * Escape through SDL.
 */
#include "dialogs/tag_name_dialogs.h"

#include "core/game_data.h"
#include "game/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/dialogs.h"
#include "dialogs/simple_controls.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "render/screen.h"
#include "support/demo_on_screen.h"
#include "support/dialog_fixture.h"
#include "support/sdl_driver.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr u16 RETURN_KEY = 56;
constexpr u16 ESCAPE_KEY = 0;
constexpr u16 TYPED_KEY = 200;
constexpr u16 PROBE = 0xFFFE;  // not a key: the script looks at the dialogs here

const char *const name_items =
    "rectangle top 0 left 0 bottom 600 right 800\n"
    "item 'butt' id 1 top 500 left 20 bottom 560 right 200 text \"OK\"\n"
    "item 'butt' id 2 top 500 left 400 bottom 560 right 580 text \"Cancel\"\n"
    "item 'edit' id 3 top 20 left 20 bottom 60 right 580\n"
    "item 'stat' id 4 top 70 left 20 bottom 100 right 580\n"
    "item 'lstg' id 999 top 110 left 20 bottom 480 right 580\n";
// Item 4 holds the question: feed_one reads its text from there.
const char *const yes_no_items =
    "rectangle top 0 left 0 bottom 300 right 600\n"
    "item 'butt' id 1 top 200 left 20 bottom 260 right 200 text \"No\"\n"
    "item 'butt' id 2 top 200 left 400 bottom 260 right 580 text \"Yes\"\n"
    "item 'stat' id 3 top 10 left 10 bottom 40 right 590\n"
    "item 'stat' id 4 top 50 left 10 bottom 190 right 590\n";

std::unique_ptr<test_game> game;
std::vector<action_queue_record> queued;
// Counts passes with an empty queue over a whole test, not per dialog; only SetUp clears it. The
// 401st such pass makes the shell quit.
i32 empty_passes;
std::vector<bool> ok_enabled_at_probes;
std::vector<std::string> questions;

// One pass of a modal run: the fades step on, then one scripted record. A
// script that runs dry asks the shell to quit, so a dialog that waits for
// more than the script gives ends the test instead of hanging it.
i32 feed_one()
{
    dialog_test_frame++;
    draw_dialog_bitmaps();
    update_dialog_animations();
    // The text is read before the record is dispatched, since that record may be the key that
    // closes the alert.
    if (alert) {
        if (dialog_item *message = find_dialog_item(alert, 4)) {
            std::string text = reinterpret_cast<static_text_record *>(message->data)->text;
            // The alert stays up for many passes, so a text equal to the last one is not added
            // again. Two alerts in a row with the same words therefore count as one question
            // unless the list is cleared between them.
            if (questions.empty() || questions.back() != text) questions.push_back(text);
        }
    }
    if (queued.empty()) {
        if (++empty_passes > 400) game->shell_state = shell_state_quit;
        return 0;
    }
    // Copied and erased before the dispatch: handling a key may open an alert whose own modal run
    // calls feed_one again, and that run must find the next record in front.
    action_queue_record record = queued.front();
    queued.erase(queued.begin());
    if (record.key_code == PROBE) {
        dialog *window = get_first_dialog();
        // A probe goes no further than here, and reads as false when no dialog is open.
        ok_enabled_at_probes.push_back(window && is_dialog_item_enabled(window, 1));
        return 0;
    }
    dispatch_dialog_event(&record);
    return 0;
}

void idle(i32 passes)
{
    for (i32 i = 0; i < passes; i++) queued.push_back(make_input());
}
void key(u16 code)
{
    queued.push_back(make_input(0, 0, code));
    idle(2);
}
void type(const std::string &text)
{
    // Going through u8 keeps a character above 0x7F positive in the i16 instead of sign-extending
    // it.
    for (char c : text) queued.push_back(make_input(0, 0, TYPED_KEY, i16(u8(c))));
}
void probe()
{
    queued.push_back(make_input(0, 0, PROBE));
}

class TagNameDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        queued.clear();
        ok_enabled_at_probes.clear();
        questions.clear();
        empty_passes = 0;
        game = std::make_unique<test_game>(game_kind_local);
        // Saved here and put back in TearDown, so that feed_one does not stay installed for other
        // tests in the program.
        saved_iterate = dialog_shell_iterate;
        dialog_shell_iterate = feed_one;
        fixture = std::make_unique<dialog_fixture>(
            std::vector<kit_tag>{make_dialog_tag('stpt', name_items), make_dialog_tag('yesn', yes_no_items)});
        ASSERT_TRUE(fixture->mounted);
        alpha = create_local_tag('save', "Alpha", 1);
        beta = create_local_tag('save', "Beta", 1);
        ASSERT_NE(alpha, NONE);
        ASSERT_NE(beta, NONE);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the alert goes first, while the fixture and the game it was
        // opened under still exist.
        delete_alert();
        fixture.reset();
        dialog_shell_iterate = saved_iterate;
        game.reset();
    }
    // The names of the group's tags, sorted.
    static std::vector<std::string> saves()
    {
        tag_info pattern;
        reset_tag_info(&pattern);
        pattern.group_tag = 'save';
        std::vector<tag_handle> handles(2000);
        i32 count = find_matching_tags(&pattern, handles.data(), i32(handles.size()));
        std::vector<std::string> names;
        for (i32 i = 0; i < count; i++) names.push_back(get_tag_name(handles[size_t(i)]));
        std::sort(names.begin(), names.end());
        return names;
    }
    std::unique_ptr<dialog_fixture> fixture;
    i32 (*saved_iterate)() = nullptr;
    tag_handle alpha = NONE, beta = NONE;
};

TEST_F(TagNameDialogs, CancelLeavesTheTagsAndSpacesKeepOkDisabled)
{
    idle(10);
    probe();
    type("   ");
    probe();
    key(RETURN_KEY);  // OK is disabled: nothing happens
    key(ESCAPE_KEY);
    EXPECT_EQ(new_tag_dialog("Name the game", 'save', "Gamma", 1), NONE);
    // The proposed "Gamma" is acceptable, so the first probe reads true. The second can read false
    // only if the first typed space replaces that text: "Gamma" with spaces after it would still
    // be a usable name.
    EXPECT_EQ(ok_enabled_at_probes, (std::vector<bool>{true, false}));
    EXPECT_EQ(saves(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(get_first_dialog(), nullptr);
    EXPECT_TRUE(questions.empty());
    EXPECT_NE(game->shell_state, shell_state_quit);
}

TEST_F(TagNameDialogs, NewNameOfAnotherCaseAsksAndReplaces)
{
    idle(10);
    type("beta");
    key(RETURN_KEY);
    idle(10);
    key(RETURN_KEY);  // the alert's default: yes
    idle(10);
    tag_handle made = new_tag_dialog("Name the game", 'save', "Gamma", 3);
    ASSERT_NE(made, NONE);
    EXPECT_STREQ(get_tag_name(made), "beta");
    // Still two tags: "beta" took the place of "Beta" instead of joining it, as the clash is found
    // without regard to case.
    EXPECT_EQ(saves(), (std::vector<std::string>{"Alpha", "beta"}));
    ASSERT_EQ(questions.size(), 1u);
    // The literal is split after \xD2 because a hex escape takes in all hex digits that follow,
    // here the b and e of "beta".
    EXPECT_EQ(questions[0], "Are you sure you want to replace the saved game \xD2" "beta\xD3?");
    EXPECT_NE(game->shell_state, shell_state_quit);

    // "No" keeps the dialog open, its text there to change.
    questions.clear();
    idle(10);
    type("Alpha");
    key(RETURN_KEY);
    idle(10);
    key(ESCAPE_KEY);  // no
    idle(4);
    // The text is still "Alpha" with the caret at its end, so this key makes "Alpha2", a free name
    // that raises no second question.
    type("2");
    key(RETURN_KEY);
    idle(10);
    made = new_tag_dialog("Name the game", 'save', "", 3);
    ASSERT_NE(made, NONE);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(saves(), (std::vector<std::string>{"Alpha", "Alpha2", "beta"}));
}

TEST_F(TagNameDialogs, RenamingToOwnNameInAnotherCaseAsksNothing)
{
    idle(10);
    // The only tag that matches "ALPHA" is the one being renamed, which must not count as a clash.
    type("ALPHA");
    key(RETURN_KEY);
    idle(10);
    rename_tag_dialog(&alpha, "Rename", 'save');
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(saves(), (std::vector<std::string>{"ALPHA", "Beta"}));
    EXPECT_NE(game->shell_state, shell_state_quit);
}

// After "yes" the other tag of that name goes, and the renamed one takes the
// name, instead of the rename failing on a name in use.
TEST_F(TagNameDialogs, RenamingOntoATakenNameReplacesTheOtherAfterAsking)
{
    idle(10);
    type("BETA");
    key(RETURN_KEY);
    idle(10);
    key(RETURN_KEY);
    idle(10);
    rename_tag_dialog(&alpha, "Rename", 'save');
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(saves(), (std::vector<std::string>{"BETA"}));
    EXPECT_STREQ(get_tag_name(alpha), "BETA");
}

TEST_F(TagNameDialogs, NameBeyondTheFirstThousandTagsStillAsks)
{
    // With Alpha, Beta and "Last" the group holds 1003 tags, so a search that gathered just the
    // first 1000 matches could miss "Last".
    for (i32 i = 0; i < 1000; i++) ASSERT_NE(create_local_tag('save', ("Filler " + std::to_string(i)).c_str(), 1), NONE);
    ASSERT_NE(create_local_tag('save', "Last", 1), NONE);
    idle(10);
    key(ESCAPE_KEY);
    idle(10);
    EXPECT_FALSE(confirm_tag_name('save', "LAST"));
    EXPECT_EQ(questions.size(), 1u);
    // An unused name is confirmed without a question, which is why no keys are queued for it.
    EXPECT_TRUE(confirm_tag_name('save', "Nowhere"));
    EXPECT_EQ(questions.size(), 1u);
    // Other groups ask about a film.
    questions.clear();
    ASSERT_NE(create_local_tag('reco', "Clip", 1), NONE);
    idle(10);
    key(RETURN_KEY);
    idle(10);
    EXPECT_TRUE(confirm_tag_name('reco', "clip"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Are you sure you want to replace the film \xD2" "clip\xD3?");
}

TEST(TagNames, AcceptableNamesHoldSomethingReadable)
{
    struct {
        const char *name;
        bool accepted;
    } const cases[] = {{"", false}, {"   ", false}, {"\t \t", false}, {"a", true}, {" 7 ", true}, {"...", true},
                       {"\xC8t\xE9", true}};
    for (const auto &c : cases) EXPECT_EQ(is_acceptable_tag_name(c.name), c.accepted) << c.name;
    EXPECT_FALSE(is_acceptable_tag_name(nullptr));
}


// The name dialog as a player meets it over the main menu: the game on the
// demo data, the dialog run modally, Escape pressed as a real key.
class TagNameDialogsOnScreen : public DemoOnScreen {
protected:
    static void SetUpTestSuite() { start_on_demo_data("kest-tag-names-on-screen"); }
    void SetUp() override
    {
        as_a_new_player();
        open_main_menu_and_settle();
    }
    void TearDown() override { stop_watching(); }
};

// Its panel hides what lies beneath it, and OK and Cancel show their labels.
TEST_F(TagNameDialogsOnScreen, the_panel_is_opaque_and_both_buttons_are_labelled)
{
    const screen_pixels beneath = read_screen_pixels();
    // `settled` is the pass on which the dialog was first seen at rest, -1 until then; the later
    // steps are timed from it.
    i32 passes = 0, settled = -1;
    bool looked = false;
    // Captures locals by reference, so on_pass is cleared below before they go out of scope.
    on_pass = [&] {
        if (++passes == 600) shell_set_next_state(shell_state_quit);
        dialog *window = dialog_with_item(999);
        if (!window || !dialog_settled(window) || !find_dialog_item(window, 3)) return;
        if (settled < 0) settled = passes;
        if (passes == settled + 2) {
            keep_screenshot("tag_name_dialog");
            const screen_pixels frame = read_screen_pixels();
            rectangle view = {};
            get_screen_view_rectangle(&view);
            // Window bounds count from the view and item rectangles from the window, so an item's
            // pixel is view plus window plus item.
            const i32 left = view.left + window->bounds.left, top = view.top + window->bounds.top;
            const i32 width = window->bounds.right - window->bounds.left;
            const i32 height = window->bounds.bottom - window->bounds.top;
            // The margin left of the items, inside the frame: one colour, not what lies beneath.
            rectangle list = {};
            get_dialog_item_rectangle(window, 999, &list);
            std::map<u32, i32> colours;
            i32 differing = 0, total = 0;
            // Leaves out the top and bottom tenth, and a strip at the left for the frame: a window
            // 600 pixels wide is read from 600 / 100 + 3 = 9 pixels in.
            for (i32 y = top + height / 10; y < top + height * 9 / 10; y++)
                for (i32 x = left + width / 100 + 3; x < left + list.left - 1; x++) {
                    colours[frame.at(x, y)]++;
                    total++;
                    if (frame.at(x, y) != beneath.at(x, y)) differing++;
                }
            EXPECT_EQ(colours.size(), 1u) << "the margin is not one panel";
            EXPECT_GT(differing, total * 9 / 10) << "what lies beneath shows through";
            // Each button's middle holds its label: pixels that stand out
            // from its face (whose own grain differs by a shade only).
            for (i16 item : {i16(1), i16(2)}) {
                rectangle button = {};
                get_dialog_item_rectangle(window, item, &button);
                const i32 w = button.right - button.left, h = button.bottom - button.top;
                std::map<u32, i32> face;
                for (i32 y = top + button.top + h / 4; y < top + button.top + h * 3 / 4; y++)
                    for (i32 x = left + button.left + w / 6; x < left + button.right - w / 6; x++)
                        face[frame.at(x, y)]++;
                u32 ground = 0;
                i32 most = 0;
                for (const auto &entry : face)
                    if (entry.second > most) most = entry.second, ground = entry.first;
                i32 standing_out = 0;
                for (const auto &entry : face)
                    if (contrast_ratio(entry.first, ground) >= 3) standing_out += entry.second;
                // The least number of label pixels grows with the button: one 60 high needs more
                // than 60.
                EXPECT_GT(standing_out, h) << "button " << item << " has no label";
            }
            looked = true;
            push_key(SDL_SCANCODE_ESCAPE, true);
        }
        if (passes == settled + 4) push_key(SDL_SCANCODE_ESCAPE, false);
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    EXPECT_EQ(new_tag_dialog("Name the film", 'reco', "a film", 1), NONE);
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
    // NONE alone would not show that the pixel checks ran, since they sit behind several
    // conditions.
    EXPECT_TRUE(looked);
}

}  // namespace
