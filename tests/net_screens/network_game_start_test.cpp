// Starting and joining network games in process: the join's configuration
// fields, the password question, the host's set-up pane and the game type
// chooser, each modal dialog driven a frame at a time.
#include "net_screens/network_game_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/picture_control.h"
#include "dialogs/simple_controls.h"
#include "foundation/string_lists.h"
#include "net/game_records.h"
#include "net_screens/lobby_screen.h"
#include "net/metaserver.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net/networking_preferences.h"
#include "platform/sockets.h"
#include "support/demo_valley.h"
#include "support/dialog_fixture.h"
#include "support/dialog_frames.h"

namespace {

// Builds the text of a string list, one entry to a line and each line ended by a newline: stem
// "type" with count 3 gives "type 0\ntype 1\ntype 2\n". The number in an entry is its index in the
// list, and a count of 0 gives an empty text.
std::string numbered_strings(const char *stem, i32 count)
{
    std::string text;
    for (i32 n = 0; n < count; n++) text += std::string(stem) + " " + std::to_string(n) + "\n";
    return text;
}

// Holds the dialog frames a test runs in and clears the state that would outlive it. The front
// end's flags, the current game and the host's copy are reached through free functions, not
// through the fixture, so what one test leaves there the next would find.
class NetworkGameStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The set-up pane and the lobby's texts are the gathering's; these stand for them. Sixteen
        // game types, so that the two never offered are there to be left out.
        frames = std::make_unique<dialog_frames>(std::vector<kit_tag>{
            make_dialog_tag('neop', "rectangle top 200 left 580 bottom 760 right 1560\n"
                                    "item 'edit' id 1 top 10 left 10 bottom 50 right 400\n"
                                    "item 'butt' id 2 top 60 left 10 bottom 100 right 300 text \"Teams\"\n"
                                    "item 'butt' id 3 top 110 left 10 bottom 150 right 300\n"
                                    "item 'butt' id 4 top 160 left 10 bottom 200 right 300\n"
                                    "item 'slid' id 5 top 210 left 10 bottom 250 right 300\n"
                                    "item 'butt' id 10 top 260 left 10 bottom 300 right 300 text \"No limits\"\n"
                                    "item 'edit' id 22 top 310 left 10 bottom 350 right 400\n"
                                    "item 'stat' id 27 top 360 left 10 bottom 400 right 400\n"),
            make_kit_text_tag('stli', "lobby texts", numbered_strings("mulo", 70), 'mulo'),
            make_kit_text_tag('stli', "game type names", numbered_strings("type", 16), 'innn'),
        }, true, 3000);
        // A fatal failure here makes the framework skip the test's body, but TearDown still runs.
        ASSERT_TRUE(frames->ready) << frames->error;
        set_front_end_flags(0);
        set_metaserver_room_flag(false);
    }
    void TearDown() override
    {
        // The handler captures the test's locals by reference, and those are gone once the body
        // has returned, so it is dropped before anything below could run another frame.
        on_frame = nullptr;
        delete_lobby_dialogs();
        // A test that stops at a failed assertion has not freed its copy. The pointer is unset
        // first, so the front end does not hold a deleted record.
        if (network_game_record *copy = get_host_game_copy()) {
            set_host_game_copy(nullptr);
            delete copy;
        }
        dispose_network_game(true);
        set_metaserver_room_flag(false);
        // The frames go last, after the dialogs and the game that were made while they were up.
        frames.reset();
    }
    std::unique_ptr<dialog_frames> frames;
};

}  // namespace

TEST(JoinAddress, TheHostsAddressPortAndNameGoIntoTheConfiguration)
{
    // The record starts zeroed, and the three fields set below are the ones the configuration
    // takes: 0x0A000001 is 10.0.0.1.
    network_game_record record = {};
    record.host_address = 0x0A000001;
    record.port = 3453;
    std::snprintf(record.name, sizeof(record.name), "%s", "Meadow");
    // The transport's text has every field; only their values change.
    char config[256] = "type=1\tIPaddr=1.2.3.4\tIPport=0\tgameName=";
    ASSERT_TRUE(write_join_address(config, sizeof(config), &record));
    // The new values are longer than the old ones, so the text behind each has to move along. The
    // type field is not the join's to change and stays as it was.
    EXPECT_STREQ(config, "type=1\tIPaddr=10.0.0.1\tIPport=3453\tgameName=Meadow");

    // The bytes are read from the most significant.
    record.host_address = 0xC0A80A7F;
    // The text now holds the first call's values, so this also shows that filled fields are
    // replaced and not added to. 0xC0, 0xA8, 0x0A and 0x7F are 192, 168, 10 and 127.
    ASSERT_TRUE(write_join_address(config, sizeof(config), &record));
    // The TAB in the sought text proves that the address ends there, with no digits left over from
    // the value before.
    EXPECT_NE(std::string(config).find("IPaddr=192.168.10.127\t"), std::string::npos);

    // Too small a text is refused, not overrun.
    char small[24] = "IPaddr=1\tIPport=1";
    EXPECT_FALSE(write_join_address(small, sizeof(small), &record));

    // A listed name comes from the game finder or a peer: its TABs cannot add
    // fields, so the host's address stays the one the transport reads.
    record.host_address = 0x0A000001;
    std::snprintf(record.name, sizeof(record.name), "%s", "x\tIPaddr=6.6.6.6\tmode=0");
    char listed[256] = "type=1\tgameName=\tmode=2\tIPaddr=1.2.3.4\tIPport=0";
    ASSERT_TRUE(write_join_address(listed, sizeof(listed), &record));
    // The TABs in the name have become spaces, so what looked like fields is part of gameName's
    // value. The name stands ahead of the real IPaddr here, where a reader going from the left
    // would otherwise meet the false address first.
    EXPECT_STREQ(listed, "type=1\tgameName=x IPaddr=6.6.6.6 mode=0\tmode=2\tIPaddr=10.0.0.1\tIPport=3453");
}

TEST(HostCopy, TheNameIsCutOrReplacedAndTwoPlayersAtLeast)
{
    // A name of nothing but spaces and TABs counts as empty and gets the default, while "  !  "
    // has one visible character and keeps its blanks too. Limits of 1, 0 and below are lifted to
    // 2. The last name is cut to 31 characters, and its limit of 16 is left alone.
    struct {
        const char *name;
        i16 limit;
        const char *expected_name;
        i16 expected_limit;
    } cases[] = {
        {"Meadow", 8, "Meadow", 8},
        {"", 0, "fisjstiqs", 2},
        {"      ", 1, "fisjstiqs", 2},
        {" \t \t", -3, "fisjstiqs", 2},
        {"  !  ", 2, "  !  ", 2},
        {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", 16, "abcdefghijklmnopqrstuvwxyz01234", 16},
    };
    for (auto c : cases) {
        network_game_record copy = {};
        std::memcpy(copy.name, c.name, std::min(std::strlen(c.name), sizeof(copy.name)));  // 40 characters fill it unended
        // The word is unsigned, so a limit of -3 is stored as 65533. It must be compared as a
        // signed number to be lifted to 2; taken as it stands it would pass for a very large
        // limit.
        copy.parameters.head.parameter_word_18 = u16(c.limit);
        // Any value other than the expected one will do, so that the check below shows the
        // identifier was really overwritten.
        copy.game_identifier = 5;
        prepare_host_game_copy(&copy);
        EXPECT_STREQ(copy.name, c.expected_name) << '"' << c.name << '"';
        EXPECT_EQ(i16(copy.parameters.head.parameter_word_18), c.expected_limit) << c.name;
        EXPECT_EQ(copy.game_identifier, 0xFFFFFFFFu);
    }
}

TEST_F(NetworkGameStart, TheTextQuestionTakesAtMostSizeLessOneCharacters)
{
    // Item 2 confirms the question and item 1 cancels it. The last column is what the caller's
    // buffer must hold afterwards.
    struct {
        const char *name;
        const char *typed;
        i16 item;
        i32 size;
        i32 result;
        const char *kept;
    } cases[] = {
        {"confirmed", "secret", 2, 256, ASK_FOR_TEXT_CONFIRMED, "secret"},
        {"cut to the buffer", "abcdefghij", 2, 5, ASK_FOR_TEXT_CONFIRMED, "abcd"},
        {"cancelled", "typed", 1, 256, ASK_FOR_TEXT_CANCELLED, "before"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[256] = "before";
        // The old text must end within the size that is passed: with a size of 5, "before" becomes
        // "befo".
        buffer[c.size - 1] = 0;
        frames_run = 0;
        bool password_style = false;
        // The text is put in on frame 3 and the button clicked on frame 5, so the dialog has run
        // in between. The count is set back to 0 for each case, or these frames would already be
        // past.
        on_frame = [&](dialog *window) {
            if (frames_run == 3) {
                text_buffer *edit = get_edit_text_buffer(window, 5);
                // A failed assertion leaves only this handler, not the test. The click on frame 5
                // still comes and ends the dialog, and the style check after it fails.
                ASSERT_NE(edit, nullptr);
                password_style = test_text_buffer_flags(edit, 8);
                set_edit_text(window, 5, c.typed);
            }
            if (frames_run == 5) click_dialog_item(window, nullptr, c.item);
        };
        EXPECT_EQ(ask_for_text(buffer, c.size, true, "Title", "%s", "Password?"), c.result);
        // Ten typed characters and a size of 5 leave "abcd" and the ending zero. A cancelled
        // question leaves the buffer untouched.
        EXPECT_STREQ(buffer, c.kept);
        EXPECT_TRUE(password_style);
        EXPECT_EQ(alert, nullptr);
    }
    char buffer[8] = "";
    // Without a buffer, or without room for even the ending zero, the question is not put at all,
    // which the caller can tell from a cancel.
    EXPECT_EQ(ask_for_text(nullptr, 8, false, "Title", "%s", "x"), ASK_FOR_TEXT_NOT_RUN);
    EXPECT_EQ(ask_for_text(buffer, 0, false, "Title", "%s", "x"), ASK_FOR_TEXT_NOT_RUN);
}

// Joining on the local network: a game with a password asks for it, and
// cancelling abandons the join before anything is sent; a game without one
// asks nothing and goes straight to the host (none listens here, so the
// library's error is shown).
TEST_F(NetworkGameStart, APasswordIsAskedOnlyWhenTheGameHasOneAndCancellingAbandonsTheJoin)
{
    struct {
        const char *password;
        bool question_seen;
        bool error_seen;
    } cases[] = {{"a", true, false}, {"", false, true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.password);
        // This is the front end's own record, not a copy, so writing to it chooses the game to
        // join. Its port stays 0.
        network_game_record *selected = get_front_end_selected_game();
        *selected = {};
        selected->host_address = 0x7F000001;
        std::snprintf(selected->name, sizeof(selected->name), "%s", "Meadow");
        std::snprintf(selected->password, sizeof(selected->password), "%s", c.password);
        bool question = false, error = false;
        frames_run = 0;
        on_frame = [&](dialog *window) {
            // Answers on frames 5, 15, 25 and so on, so that a second dialog opening after the
            // first is answered too and cannot hold up the test.
            if (frames_run % 10 != 5) return;
            // Item 5 is the question's text field; a dialog without it is counted as the error.
            // Item 1 cancels the question and closes the alert, so one click serves both.
            if (find_dialog_item(window, 5)) question = true;
            else error = true;
            click_dialog_item(window, nullptr, 1);
        };
        EXPECT_FALSE(start_or_join_network_game(true));
        EXPECT_EQ(question, c.question_seen);
        EXPECT_EQ(error, c.error_seen);
        // The selected record gave no port, yet the current game has the usual one, whether the
        // join was cancelled at the question or failed at the host.
        EXPECT_EQ(get_front_end_current_game()->port, game_port());
        dispose_network_game(true);
    }
}

// Hosting while something else holds the game port: the player is told why,
// as a failed join tells it, and is not left in a half-made game.
TEST_F(NetworkGameStart, HostingOnATakenPortSaysWhy)
{
    i32 holder = socket_open(SOCKET_STREAM);
    ASSERT_GE(holder, 0);
    socket_set_reuse_address(holder);
    // Address 0 takes the port on every interface. Listening matters as well: on Linux two sockets
    // that both allow address reuse can share a bound port as long as neither listens.
    if (!socket_bind(holder, 0, game_port()) || !socket_listen(holder, 1)) {
        // Skipping returns from the test at once, so the socket is closed first.
        socket_close(holder, true);
        GTEST_SKIP() << "the game port is in use by another program";
    }
    network_game_record *game = get_front_end_current_game();
    *game = {};
    std::snprintf(game->name, sizeof(game->name), "%s", "Meadow");
    game->port = game_port();
    // The whole set of flags is kept and put back, since the hosting flag would turn a later join
    // into hosting.
    const u32 flags = get_front_end_flags();
    set_front_end_flags(flags | FRONT_END_HOSTING);
    bool alert_seen = false;
    frames_run = 0;
    on_frame = [&](dialog *window) {
        if (frames_run % 10 != 5) return;
        alert_seen = true;
        click_dialog_item(window, nullptr, 1);
    };
    EXPECT_FALSE(start_or_join_network_game(true));
    EXPECT_TRUE(alert_seen);
    set_front_end_flags(flags);
    dispose_network_game(true);
    socket_close(holder, true);
}

TEST_F(NetworkGameStart, TheSetUpPaneHidesTwoItemsInARankedRoom)
{
    for (bool ranked : {false, true}) {
        SCOPED_TRACE(ranked);
        set_metaserver_room_flag(ranked);
        network_game_record *current = get_front_end_current_game();
        *current = {};
        // Bits 7 and 20 are the two a ranked room must clear; bit 0 is there to show that other
        // flags are kept. The value 0x100081 becomes 1 when ranked and stays whole otherwise.
        current->parameters.head.parameter_flags = (1u << 7) | (1u << 20) | 1u;
        current->parameters.head.network_game_type = 2;
        // The test owns this copy; the front end is only given a pointer to it.
        network_game_record *copy = new network_game_record(*current);
        std::memset(copy->name, ' ', sizeof(copy->name));  // blanks to the end, unended
        set_host_game_copy(copy);
        run_host_game_dialog();
        dialog *pane = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(is_dialog_item_visible(pane, 2), !ranked);
        EXPECT_EQ(is_dialog_item_visible(pane, 10), !ranked);
        const u32 kept = ranked ? 1u : (1u << 7) | (1u << 20) | 1u;
        EXPECT_EQ(copy->parameters.head.parameter_flags, kept);
        // The flags are cleared in the current game too, not just in the copy the pane edits, so
        // the two agree.
        EXPECT_EQ(current->parameters.head.parameter_flags, kept);
        char name[64] = "";
        get_edit_text(pane, 1, name, sizeof(name));
        // The blank name was replaced before the pane was filled, so the player sees the default
        // in the field.
        EXPECT_STREQ(name, "fisjstiqs");
        EXPECT_EQ(get_front_end_flags() & LOBBY_CONTENT_PANES, FRONT_END_HOST_SETUP_PANE);
        // The pane is deleted while the copy it was set up from still exists, and the pointer is
        // unset before the copy is freed.
        delete_lobby_dialogs();
        set_host_game_copy(nullptr);
        delete copy;
    }
}

TEST_F(NetworkGameStart, TheGameTypeChooserNeverOffersTypes13And14)
{
    ASSERT_EQ(string_list_count(get_string_list('innn')), 16);
    network_game_record record = {};
    // Sixteen set bits, as many as there are names in the list, so that the absence of 13 and 14
    // comes from the chooser and not from the record.
    record.parameters.head.parameter_words_32[0] = 0xFFFF;  // every type allowed
    record.parameters.head.network_game_type = 3;
    // Here item 2 cancels and item 1 accepts, the reverse of the password question. Cancelling
    // goes first because it leaves type 3 in the record, which the second pass expects to find
    // selected; accepting first would leave 7.
    for (i16 ending : {2, 1}) {
        std::vector<u32> offered;
        frames_run = 0;
        on_frame = [&](dialog *window) {
            if (frames_run == 3) {
                for (i32 row = 0; row < get_list_item_row_count(window, 1099); row++) {
                    const void *data = nullptr;
                    u16 size = 0;
                    if (get_list_item_row(window, 1099, row, &data, &size))
                        offered.push_back(static_cast<const string_list_row *>(data)->value);
                }
                EXPECT_EQ(get_string_list_selection(window, 1099), 3);
                select_string_list_value(window, 1099, 7);
                // Selecting a value from code is followed by a click on the list itself, so that
                // the dialog takes up the new choice as it would the player's. The description is
                // looked at three frames later.
                click_dialog_item(window, nullptr, 1099);
            }
            if (frames_run == 6) {
                const auto *text = reinterpret_cast<const static_text_record *>(get_control_data(window, 3));
                ASSERT_NE(text, nullptr);
                // The text in item 3 belongs to the newly selected type 7, whose description is
                // entry 14 of its list.
                EXPECT_STREQ(text->text, get_string_from_list(get_string_list('mugd'), 14));
                click_dialog_item(window, nullptr, ending);
            }
        };
        choose_game_type(&record);
        std::vector<u32> expected;
        for (u32 type = 0; type < 16; type++)
            if (type != 13 && type != 14) expected.push_back(type);
        std::sort(offered.begin(), offered.end());  // the list shows them by name
        EXPECT_EQ(offered, expected);
        // Only accepting writes the choice to the record; after a cancel it still has type 3.
        EXPECT_EQ(record.parameters.head.network_game_type, ending == 1 ? 7 : 3) << ending;
        EXPECT_EQ(newest_open_dialog(), nullptr);
    }
}

TEST_F(NetworkGameStart, AMapPictureIsShownOnlyForAMapWithAPreview)
{
    dialog *window = new_dialog('negu', nullptr, nullptr, NONE, 0x510);
    ASSERT_NE(window, nullptr);
    show_map_picture(window, 5, '50vo');
    // This points at the control's own data, so the same pointer shows the change after the second
    // call.
    const picture_record *picture = reinterpret_cast<const picture_record *>(get_control_data(window, 5));
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->picture, nullptr);
    rectangle bounds = {};
    ASSERT_TRUE(get_dialog_item_rectangle(window, 5, &bounds));
    // The picture must fit the item's rectangle in both directions.
    EXPECT_LE(picture->picture->width, bounds.right - bounds.left);
    EXPECT_LE(picture->picture->height, bounds.bottom - bounds.top);
    // A map without a preview has to clear the picture already there, or the last map's would stay
    // beside the new name.
    show_map_picture(window, 5, 'none');
    EXPECT_EQ(picture->picture, nullptr);
    delete_dialog(window);
}
