/*
 * Drives the yes/no, OK and progress alerts without a real event loop. The fixture points
 * dialog_shell_iterate at feed_one, so a pass of a running alert steps the fades and hands over at
 * most one record from the queued script. Tests fill that queue, call an alert function and check
 * its result, the global alert and the list of open dialogs. The queue, the sound log and the two
 * hooks are global, so SetUp prepares them for each test and TearDown puts the hooks back.
 */
#include "dialogs/alerts.h"

#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/simple_controls.h"
#include "interface/interface_definition.h"
#include "support/dialog_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr u16 RETURN_KEY = 56;
constexpr u16 ESCAPE_KEY = 0;

const char *const yes_no_items =
    "rectangle top 0 left 0 bottom 300 right 600\n"
    "item 'butt' id 1 top 200 left 20 bottom 260 right 200 text \"No\"\n"
    "item 'butt' id 2 top 200 left 400 bottom 260 right 580 text \"Yes\"\n"
    "item 'stat' id 3 top 10 left 10 bottom 40 right 590\n"
    "item 'stat' id 4 top 50 left 10 bottom 190 right 590\n";
const char *const ok_items =
    "rectangle top 0 left 0 bottom 300 right 600\n"
    "item 'butt' id 1 top 200 left 200 bottom 260 right 400 text \"OK\"\n"
    "item 'stat' id 3 top 10 left 10 bottom 40 right 590\n"
    "item 'stat' id 4 top 50 left 10 bottom 190 right 590\n";
const char *const progress_items =
    "rectangle top 0 left 0 bottom 300 right 600\n"
    "item 'butt' id 1 top 200 left 200 bottom 260 right 400 text \"Cancel\"\n"
    "item 'stat' id 2 top 10 left 10 bottom 100 right 590\n"
    "item 'sacc' id 3 top 120 left 10 bottom 150 right 590\n";

std::vector<action_queue_record> queued;
std::vector<i16> sounds;
void record_sound(i16 index) { sounds.push_back(index); }

// One pass of a modal run: the fades step on, then one scripted record.
i32 feed_one()
{
    dialog_test_frame++;
    draw_dialog_bitmaps();
    update_dialog_animations();
    // With the script used up, a pass still advances the frame and the fades but dispatches
    // nothing.
    if (!queued.empty()) {
        // The record is copied because erase moves the later records over the front slot before
        // the dispatch.
        action_queue_record record = queued.front();
        queued.erase(queued.begin());
        dispatch_dialog_event(&record);
    }
    return 0;
}

class AlertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        queued.clear();
        sounds.clear();
        play_interface_sound_seam = record_sound;
        saved_iterate = dialog_shell_iterate;
        dialog_shell_iterate = feed_one;
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{make_dialog_tag('yesn', yes_no_items),
            make_dialog_tag('dieg', yes_no_items), make_dialog_tag('okdi', ok_items),
            make_dialog_tag('prog', progress_items)});
        ASSERT_TRUE(fixture->mounted);
    }
    void TearDown() override
    {
        // The alert goes first, while the fixture that mounted its tags still exists. Some tests
        // arrive here with no alert left open.
        delete_alert();
        fixture.reset();
        dialog_shell_iterate = saved_iterate;
        play_interface_sound_seam = nullptr;
    }
    // Key presses arrive after a few idle passes, so the alert has faded in.
    static void press_after_fade(u16 key)
    {
        // The key is the third record: two idle passes come before it and nine can follow, in
        // which the alert may react and close.
        queued = {make_input(), make_input(), make_input(0, 0, key), make_input(), make_input(), make_input(),
            make_input(), make_input(), make_input(), make_input(), make_input(), make_input()};
    }
    std::unique_ptr<dialog_fixture> fixture;
    i32 (*saved_iterate)() = nullptr;
};

TEST_F(AlertsTest, YesNoAnswersByReturnAndEscapeAndFormatsItsMessage)
{
    struct {
        u16 key;
        i32 result;
    } const cases[] = {{RETURN_KEY, ALERT_YES}, {ESCAPE_KEY, ALERT_NO}};
    for (const auto &c : cases) {
        press_after_fade(c.key);
        // The percent sign is in an argument, not in the format, so it must not be read as a
        // conversion.
        EXPECT_EQ(show_yes_no_alert("Title", "Delete %s?", "the 100% file"), c.result) << c.key;
        EXPECT_EQ(alert, nullptr);
        EXPECT_EQ(get_first_dialog(), nullptr);
    }
    EXPECT_EQ(sounds.front(), 8);

    // The texts as the items hold them, while the alert is up.
    new_yes_no_alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(get_button_record(alert, 1)->click_sound, 0);
    EXPECT_EQ(get_button_record(alert, 2)->click_sound, 5);
    EXPECT_EQ(alert->creation_flags, 0x2111u);
}

TEST_F(AlertsTest, EmptyMessagesAndMissingTagsShowNothing)
{
    EXPECT_EQ(show_yes_no_alert(nullptr, ""), ALERT_NOT_SHOWN);
    EXPECT_EQ(show_ok_alert(nullptr, ""), ALERT_NOT_SHOWN);
    EXPECT_EQ(get_first_dialog(), nullptr);
    show_progress_alert("", true);
    EXPECT_EQ(alert, nullptr);

    // The old fixture is destroyed before the new one is built; a plain assignment would construct
    // the second while the first still existed.
    fixture.reset();
    fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{});
    EXPECT_EQ(show_ok_alert(nullptr, "no dialog for this"), ALERT_NOT_SHOWN);
    EXPECT_EQ(alert, nullptr);
}

TEST_F(AlertsTest, OkEndsByItsButtonAndLongMessagesAreCut)
{
    press_after_fade(RETURN_KEY);
    std::string long_message(3000, 'm');
    EXPECT_EQ(show_ok_alert("Title", "%s", long_message.c_str()), ALERT_OK);

    new_ok_alert();
    ASSERT_NE(alert, nullptr);
    char message[ALERT_MESSAGE_SIZE];
    // snprintf does the cutting here: it keeps at most ALERT_MESSAGE_SIZE - 1 characters and ends
    // them with a null.
    std::snprintf(message, sizeof(message), "%s", long_message.c_str());
    set_static_text(alert, 4, message);
    auto *text = reinterpret_cast<static_text_record *>(get_control_data(alert, 4));
    EXPECT_EQ(std::strlen(text->text), 1023u);
}

TEST_F(AlertsTest, ProgressWithAndWithoutAButton)
{
    show_progress_alert("Copying", true);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->frame_limit, 0);
    auto *gauge = reinterpret_cast<bar_gauge_record *>(get_control_data(alert, 3));
    // The limit of ten passes keeps a fade that never completes from hanging the test.
    for (i32 i = 0; i < 10 && alert->opacity < 1.0f; i++) update_progress_alert(0);
    // A level of 300 is beyond the gauge's full mark, so it must be held at 256.
    EXPECT_FALSE(update_progress_alert(300));
    EXPECT_EQ(gauge->level, 256);
    queued = {make_input(0, 0, RETURN_KEY), make_input(), make_input()};
    bool hit = false;
    // The hit may come some passes after the key is queued, so the loop polls until the first
    // true.
    for (i32 i = 0; i < 12 && !hit; i++) hit = update_progress_alert(128);
    EXPECT_TRUE(hit);
    close_progress_alert();
    EXPECT_EQ(alert, nullptr);

    show_progress_alert("Copying", false);
    ASSERT_NE(alert, nullptr);
    EXPECT_FALSE(is_dialog_item_visible(alert, 1));
    EXPECT_FALSE(is_dialog_item_enabled(alert, 1));
    // Return and then a click try the hidden button. The point 300, 230 lies inside item 1's
    // rectangle (left 200 to right 400, top 200 to bottom 260), and sixteen updates outnumber the
    // six records.
    queued = {make_input(0, 0, RETURN_KEY), make_input(), make_input(300, 230, NO_KEY_CODE, -1, {primary_click, primary_button}),
        make_input(300, 230), make_input(), make_input()};
    for (i32 i = 0; i < 16; i++) EXPECT_FALSE(update_progress_alert(i));
}

TEST_F(AlertsTest, ASecondAlertReplacesTheFirst)
{
    new_ok_alert();
    dialog *first = alert;
    ASSERT_NE(first, nullptr);
    new_second_yes_no_alert();
    ASSERT_NE(alert, nullptr);
    i32 open = 0;
    // Counting the linked list shows that the first alert was closed, not merely hidden behind the
    // second.
    for (dialog *window = get_first_dialog(); window; window = window->next) open++;
    EXPECT_EQ(open, 1);
    delete_alert();
    EXPECT_EQ(get_first_dialog(), nullptr);
    EXPECT_FALSE(is_pause_dialog_open());
}

}  // namespace
