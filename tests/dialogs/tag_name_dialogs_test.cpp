#include "dialogs/tag_name_dialogs.h"

#include "core/game_data.h"
#include "core/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/dialogs.h"
#include "dialogs/simple_controls.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "support/dialog_fixture.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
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
const char *const yes_no_items =
    "rectangle top 0 left 0 bottom 300 right 600\n"
    "item 'butt' id 1 top 200 left 20 bottom 260 right 200 text \"No\"\n"
    "item 'butt' id 2 top 200 left 400 bottom 260 right 580 text \"Yes\"\n"
    "item 'stat' id 3 top 10 left 10 bottom 40 right 590\n"
    "item 'stat' id 4 top 50 left 10 bottom 190 right 590\n";

std::unique_ptr<test_game> game;
std::vector<action_queue_record> queued;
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
    if (alert) {
        if (dialog_item *message = find_dialog_item(alert, 4)) {
            std::string text = reinterpret_cast<static_text_record *>(message->data)->text;
            if (questions.empty() || questions.back() != text) questions.push_back(text);
        }
    }
    if (queued.empty()) {
        if (++empty_passes > 400) game->shell_state = shell_state_quit;
        return 0;
    }
    action_queue_record record = queued.front();
    queued.erase(queued.begin());
    if (record.key_code == PROBE) {
        dialog *window = get_first_dialog();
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
    EXPECT_EQ(saves(), (std::vector<std::string>{"Alpha", "beta"}));
    ASSERT_EQ(questions.size(), 1u);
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
    for (i32 i = 0; i < 1000; i++) ASSERT_NE(create_local_tag('save', ("Filler " + std::to_string(i)).c_str(), 1), NONE);
    ASSERT_NE(create_local_tag('save', "Last", 1), NONE);
    idle(10);
    key(ESCAPE_KEY);
    idle(10);
    EXPECT_FALSE(confirm_tag_name('save', "LAST"));
    EXPECT_EQ(questions.size(), 1u);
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

}  // namespace
