// The join and login dialogs as a player works them: the front end runs on
// the demo data set in this process, every click and key goes onto SDL's queue
// as a real event, and the game finder is the real kest_finder program.
#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/buttons.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "foundation/string_lists.h"
#include "dialogs/simple_controls.h"
#include "interface/action_queue.h"
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"
#include "net/inet_module.h"
#include "net/lan_browser.h"
#include "net/networking_preferences.h"
#include "net_screens/login_dialogs.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net_screens/network_front_end.h"
#include "render/screen.h"
#include "support/demo_data.h"
#include "support/net_peers.h"
#include "support/program_runner.h"
#include "support/road_driver.h"
#include "support/sdl_driver.h"
#include "support/demo_on_screen.h"
#include "support/tag_folder.h"
#include "support/typist.h"

namespace {

// ---------------------------------------------------------------- the banner's pixels

TEST(FlagPreview, a_banner_pixel_takes_its_colour_scaled_by_its_intensity)
{
    const rgb_color white = {65535, 65535, 65535, 0}, red = {65535, 0, 0, 0}, half = {32768, 32768, 32768, 0};
    struct tint_case {
        u16 pixel;
        const rgb_color *colour;
        u16 expected;
    };
    const tint_case cases[] = {
        // The brightest pixel at full colour: the product passes 2^31.
        {0x8000 | 31 << 10, &white, 0x8000 | 30 << 10 | 30 << 5 | 30},
        {0x8000 | 31 << 10, &red, 0x8000 | 30 << 10},
        {0x8000 | 31 << 10, &half, 0x8000 | 15 << 10 | 15 << 5 | 15},
        {0x8000 | 16 << 10, &white, 0x8000 | 15 << 10 | 15 << 5 | 15},
        {0x8000, &white, 0x8000},
        // No colour: the intensity itself in every channel.
        {0x8000 | 31 << 10, nullptr, 0xFFFF},
    };
    for (const tint_case &row : cases) {
        SCOPED_TRACE(row.pixel);
        EXPECT_EQ(tint_banner_pixel(row.pixel, row.colour), row.expected);
    }
}

TEST(FlagPreview, a_mask_or_logo_smaller_than_the_banner_is_never_read_past)
{
    const rgb_color first = {65535, 0, 0, 0}, second = {0, 0, 65535, 0};
    constexpr i32 width = 6, height = 4;
    std::vector<u16> banner(width * height, u16(0x8000 | 31 << 10));
    banner[0] = 0x1234;  // transparent: left alone
    // A 2 x 2 mask, all first colour, in a heap block of its own size.
    std::vector<u8> mask(4, 3);
    // A 3 x 3 logo, opaque only at (1, 1).
    std::vector<u16> logo(9, 0);
    logo[4] = 0x8000 | 0x1F;
    compose_flag_preview(banner.data(), width, height, mask.data(), 2, 2, 2, logo.data(), 3, &first, &second);
    EXPECT_EQ(banner[0], 0x1234);
    EXPECT_EQ(banner[1], tint_banner_pixel(0x8000 | 31 << 10, &first)) << "inside the mask";
    EXPECT_EQ(banner[1 * width + 1], 0x8000 | 0x1F) << "the logo's opaque pixel";
    EXPECT_EQ(banner[2], tint_banner_pixel(0x8000 | 31 << 10, &second)) << "right of the mask";
    EXPECT_EQ(banner[3 * width + 5], tint_banner_pixel(0x8000 | 31 << 10, &second)) << "past both";
}

// ---------------------------------------------------------------- the dialogs by events

using steady = std::chrono::steady_clock;

// Steps run in order from every pass of the front end and of its modal waits;
// a step returns true once it is done.
std::deque<std::function<bool()>> steps;
steady::time_point deadline;
bool timed_out = false;

void run_steps()
{
    while (!steps.empty() && steps.front()()) steps.pop_front();
    if (!steps.empty() && steady::now() > deadline && !timed_out) {
        timed_out = true;
        shell_set_next_state(shell_state_quit);
    }
}

i32 pass_with_steps()
{
    i32 result = shell_iterate();
    run_steps();
    return result;
}

void then(std::function<bool()> step) { steps.push_back(std::move(step)); }
void at_this_point(std::function<void()> action)
{
    then([action] {
        action();
        return true;
    });
}
void pause_for(i32 ms)
{
    auto until = std::make_shared<steady::time_point>();
    then([until, ms] {
        if (*until == steady::time_point()) *until = steady::now() + std::chrono::milliseconds(ms);
        return steady::now() >= *until;
    });
}
void wait_for(std::function<bool()> condition) { then(std::move(condition)); }

// A peer hosting "Peer game" on the game port for a minute, found by the
// browser's probes on the loopback network.
peer_process host_peer_game(const peer_game_folder &peers)
{
    setenv("KEST_LAN_BROADCAST", "loopback", 1);
    return start_peer(peers.path, "host",
        {"--host", "--port", std::to_string(game_port()), "--port-file", peers.path + "/port", "--game-code",
            "kest", "--name", "Peer game", "--run-ms", "60000"});
}

// A dialog found when the step runs (they come and go as the screens change).
using dialog_finder = std::function<dialog *()>;

void wait_settled(dialog_finder find)
{
    wait_for([find] { return dialog_settled(find()); });
}

void click(dialog_finder find, i16 item)
{
    at_this_point([find, item] {
        SDL_Point at = dialog_item_point(find(), item);
        push_motion(at);
        push_button(at, true);
    });
    pause_for(80);
    at_this_point([find, item] { push_button(dialog_item_point(find(), item), false); });
    pause_for(80);
}

// A tap: down and up in one pump. The input thread sees the press latched, so
// the key is never held: a pass slowed by a loaded machine cannot keep it down
// past the game's own key repeat and type the character twice.
void key(SDL_Scancode scancode)
{
    at_this_point([scancode] {
        push_key(scancode, true);
        push_key(scancode, false);
    });
    pause_for(100);
}

void type(const std::string &text)
{
    for (char c : text) {
        if (c >= 'a' && c <= 'z') key(SDL_Scancode(SDL_SCANCODE_A + (c - 'a')));
        else if (c >= '1' && c <= '9') key(SDL_Scancode(SDL_SCANCODE_1 + (c - '1')));
        else if (c == '0') key(SDL_SCANCODE_0);
        else if (c == '.') key(SDL_SCANCODE_PERIOD);
        else ADD_FAILURE() << "the script cannot type " << c;
    }
}

void erase(i32 count)
{
    for (i32 i = 0; i < count; i++) key(SDL_SCANCODE_BACKSPACE);
}

// Types into the field as a player does, checking each key in the field:
// the keys land on a later pass than the one that pushed them, later still on
// a loaded machine, where a key can also repeat. What follows runs once the
// field holds the text.
void type_into(dialog_finder find, i16 item, const std::string &text)
{
    auto typing = std::make_shared<typist>();
    wait_for([find, item, text, typing] { return typing->type(find(), item, text); });
}

dialog *join_dialog() { return get_join_dialog(); }
dialog *login_dialog() { return get_login_dialog(); }
// The game finder's message after a failed login: its one button is 2. The
// connecting window shown while the login waits is the same dialog, told
// apart by its text: on a loaded machine it stays up long enough to be taken
// for the message, and its button cancels the login.
dialog *message_dialog()
{
    dialog *newest = newest_dialog();
    if (get_login_dialog() || !newest || !find_dialog_item(newest, 2) || find_dialog_item(newest, 7)) return nullptr;
    const dialog_item *text = find_dialog_item(newest, 1);
    const char *bad_password = get_string_from_list(get_string_list('smni'), 1);
    if (!text || !text->data || !bad_password) return nullptr;
    return std::strcmp(reinterpret_cast<const static_text_record *>(text->data)->text, bad_password) == 0 ? newest : nullptr;
}

std::string button_text(dialog *window, i16 item)
{
    char text[BUTTON_LABEL_SIZE] = {};
    if (window) get_button_text(window, item, text);
    return text;
}

class LoginDialogs : public DemoOnScreen {
protected:
    static void SetUpTestSuite()
    {
        start_on_demo_data("kest-login-dialogs");
    }
    void SetUp() override
    {
        // The shell rests in a state with no screen of its own, as it does
        // while the front end runs: the shell's passes inside the front end's
        // waits then open nothing over it.
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        // As the shell does on its way into the front end: no world, the interface's data ready.
        ASSERT_TRUE(initialize_kest_for_new_map(nullptr));
        steps.clear();
        timed_out = false;
        deadline = steady::now() + std::chrono::seconds(90);
        set_input_sampling_enabled(true);
        front_end_pass_observer = run_steps;
        dialog_shell_iterate = pass_with_steps;
    }
    void TearDown() override
    {
        front_end_pass_observer = nullptr;
        dialog_shell_iterate = shell_iterate;
        set_input_sampling_enabled(false);
        shell_set_next_state(NONE);
        flush_action_queue();
        EXPECT_FALSE(timed_out) << steps.size() << " steps were not reached in time";
    }

    // The front end from the main menu, on the side given.
    static i16 run_front_end_on_side(u16 side)
    {
        orbhaven_preferences *record = get_orbhaven_preferences();
        record->front_end_side = side;
        save_orbhaven_preferences_record();
        game_setup setup = {};
        return run_multiplayer_front_end(&setup, &setup);
    }

};

TEST_F(LoginDialogs, an_address_typed_and_deleted_switches_the_join_button_and_back)
{
    std::string typed_label, erased_label;
    bool typed_enabled = false, erased_enabled = true;
    wait_settled(join_dialog);
    at_this_point([&] { erased_label = button_text(join_dialog(), JOIN_JOIN_BUTTON); });
    type_into(join_dialog, JOIN_ADDRESS, "127.0.0.1");
    network_game_record joining = {};
    at_this_point([&] {
        typed_label = button_text(join_dialog(), JOIN_JOIN_BUTTON);
        typed_enabled = is_dialog_item_enabled(join_dialog(), JOIN_JOIN_BUTTON);
        // A game chosen earlier leaves nothing behind for the typed address: no
        // password is asked for on its account and its name is not sent.
        network_game_record *selected = get_front_end_selected_game();
        std::strcpy(selected->name, "Earlier game");
        std::strcpy(selected->password, "a");
        handle_join_dialog_item(join_dialog(), JOIN_JOIN_BUTTON);
        joining = *selected;
        take_pending_screen_request(nullptr);
    });
    erase(12);
    type_into(join_dialog, JOIN_ADDRESS, "");
    at_this_point([&] {
        erased_label = button_text(join_dialog(), JOIN_JOIN_BUTTON);
        erased_enabled = is_dialog_item_enabled(join_dialog(), JOIN_JOIN_BUTTON);
        set_front_end_exit_word(1);
    });
    EXPECT_EQ(run_front_end_on_side(1), 1);
    EXPECT_EQ(typed_label, "Join By IP");
    EXPECT_TRUE(typed_enabled);
    EXPECT_EQ(joining.host_address, 0x7F000001u);
    EXPECT_STREQ(joining.name, "");
    EXPECT_STREQ(joining.password, "");
    EXPECT_EQ(erased_label, "Join Game");
    EXPECT_FALSE(erased_enabled) << "no game is listed, so there is nothing to join";
}

TEST_F(LoginDialogs, a_game_hosted_on_the_local_network_is_listed_and_selecting_it_enables_join)
{
    constexpr u32 LOOPBACK = 0x7F000001;
    peer_game_folder peers;
    peer_process host = host_peer_game(peers);
    ASSERT_EQ(wait_for_port(peers.path + "/port"), game_port());
    // The host answers before the dialog's second starts.
    ASSERT_TRUE(host_answers_probes(game_port(), 30000)) << log_text(host);

    bool listed = false, heard_not_listed = false;
    bool enabled_before = true, enabled_after = false, found_selected = false;
    network_game_record selected = {};
    u32 table_identifier = 0;
    // The dialog lists the game on the pass its browser hears it: no pass of
    // the front end ends with the host in the game table and not in the
    // list. How soon the host's answer comes is the peer's and the machine's
    // business, so the wait for it is bounded only by the script's limit.
    wait_for([&] {
        if (!join_dialog()) return false;
        bool heard = false;
        for (i32 i = 0; i < LOBBY_GAME_LIMIT; i++)
            if (const lobby_game_entry *entry = get_lobby_game(i)) heard |= entry->record.host_address == LOOPBACK;
        listed = find_game_row(join_dialog(), JOIN_GAME_LIST, LOOPBACK) >= 0;
        heard_not_listed |= heard && !listed;
        return listed;
    });
    at_this_point([&] { enabled_before = is_dialog_item_enabled(join_dialog(), JOIN_JOIN_BUTTON); });
    wait_settled(join_dialog);
    at_this_point([&] {
        SDL_Point at = list_row_on_screen(join_dialog(), JOIN_GAME_LIST,
                                      find_game_row(join_dialog(), JOIN_GAME_LIST, LOOPBACK));
        push_motion(at);
        push_button(at, true);
    });
    pause_for(80);
    at_this_point([&] {
        SDL_Point at = list_row_on_screen(join_dialog(), JOIN_GAME_LIST,
                                      find_game_row(join_dialog(), JOIN_GAME_LIST, LOOPBACK));
        push_button(at, false);
    });
    wait_for([&] {
        network_game_record any = {};
        return get_selected_game(join_dialog(), JOIN_GAME_LIST, &any);
    });
    at_this_point([&] {
        enabled_after = is_dialog_item_enabled(join_dialog(), JOIN_JOIN_BUTTON);
        found_selected = get_selected_game(join_dialog(), JOIN_GAME_LIST, &selected);
        for (i32 i = 0; i < LOBBY_GAME_LIMIT; i++)
            if (const lobby_game_entry *entry = get_lobby_game(i))
                if (entry->record.host_address == LOOPBACK) table_identifier = entry->record.game_identifier;
        set_front_end_exit_word(1);
    });
    EXPECT_EQ(run_front_end_on_side(1), 1);
    wait_peer(host, 1);

    ASSERT_TRUE(listed) << "the hosted game never appeared in list 888";
    EXPECT_FALSE(heard_not_listed) << "the list showed the game a pass after its browser heard it";
    EXPECT_FALSE(enabled_before) << "nothing is selected yet";
    ASSERT_TRUE(found_selected);
    EXPECT_TRUE(enabled_after);
    EXPECT_STREQ(selected.name, "Peer game");
    EXPECT_EQ(selected.host_address, LOOPBACK);
    EXPECT_EQ(selected.parameters.head.parameter_words_32[1], LOCAL_NETWORK_GAME_VERSION);
    // Only the dialog's copy is numbered; the shared table keeps the host's address.
    EXPECT_EQ(selected.game_identifier, 0u);
    EXPECT_EQ(table_identifier, LOOPBACK);
}

// A game the browser heard before the join dialog opened (while the side's
// screens came up) is in the dialog's list once it opens, though the dialog
// empties the game table and the browser reports a host when it first hears it.
TEST_F(LoginDialogs, a_game_heard_before_the_join_dialog_opens_is_listed_in_it)
{
    constexpr u32 LOOPBACK = 0x7F000001;
    peer_game_folder peers;
    peer_process host = host_peer_game(peers);
    ASSERT_EQ(wait_for_port(peers.path + "/port"), game_port());
    ASSERT_TRUE(host_answers_probes(game_port(), 30000)) << log_text(host);
    const auto in_the_table = [] {
        for (i32 i = 0; i < LOBBY_GAME_LIMIT; i++)
            if (const lobby_game_entry *entry = get_lobby_game(i); entry && entry->record.host_address == LOOPBACK)
                return true;
        return false;
    };
    ASSERT_TRUE(start_lan_browser());
    const steady::time_point limit = steady::now() + std::chrono::seconds(30);
    while (!in_the_table() && steady::now() < limit) {
        poll_lan_browser();
        std::this_thread::yield();
    }
    ASSERT_TRUE(in_the_table()) << "the browser never heard the host";

    bool listed = false;
    wait_for([&] {
        listed = join_dialog() && find_game_row(join_dialog(), JOIN_GAME_LIST, LOOPBACK) >= 0;
        return listed;
    });
    at_this_point([] { set_front_end_exit_word(1); });
    EXPECT_EQ(run_front_end_on_side(1), 1);
    wait_peer(host, 1);
    EXPECT_TRUE(listed) << "the game heard before the dialog opened is not in its list";
}

TEST_F(LoginDialogs, logging_on_without_keeping_the_password_uses_the_typed_one_and_stores_none)
{
    finder_program finder;
    ASSERT_TRUE(finder.launch({"ottilie"})) << "the game finder did not start";
    const std::string address = "127.0.0.1:" + std::to_string(finder.port);
    setenv("KEST_GAME_FINDER", address.c_str(), 1);
    orbhaven_preferences *record = get_orbhaven_preferences();
    std::strcpy(record->user_name, "ottilie");
    std::strcpy(record->first_name, "Ottilie");
    std::memset(record->password, 0, sizeof record->password);
    save_orbhaven_preferences_record();

    bool keep_box_on = true, retried = false, logged_in = false;
    i16 screen_after_bad_password = 0;
    std::string typed_password, stored_during_login = "(not read)";
    // A wrong password first: the game finder's message, then the login dialog again.
    wait_settled(login_dialog);
    at_this_point([&] { keep_box_on = get_button_state(login_dialog(), LOGIN_KEEP_PASSWORD) != 0; });
    click(login_dialog, LOGIN_PASSWORD);
    // The record keeps 15 characters and a terminator: the field takes no more.
    type("wrongpasswordtoolong");
    wait_for([] { return std::strlen(get_front_end_password_text()) >= 15; });
    pause_for(300);
    at_this_point([&] { typed_password = get_front_end_password_text(); });
    click(login_dialog, LOGIN_LOG_ON);
    wait_settled(message_dialog);
    // The login is still under way: what the game would find on disk were it to die now.
    at_this_point([&] { stored_during_login = get_orbhaven_preferences()->password; });
    click(message_dialog, 2);
    wait_settled(login_dialog);
    at_this_point([&] {
        screen_after_bad_password = get_current_screen();
        retried = true;
    });
    click(login_dialog, LOGIN_PASSWORD);
    type("secret");
    wait_for([] { return std::string(get_front_end_password_text()) == "secret"; });
    click(login_dialog, LOGIN_LOG_ON);
    wait_for([&] { return metaserver_logged_in() && get_front_end_mode() == FRONT_END_MODE_LOBBY; });
    at_this_point([&] {
        logged_in = true;
        set_front_end_exit_word(1);
    });
    EXPECT_EQ(run_front_end_on_side(0), 1);
    leave_game_finder();
    unsetenv("KEST_GAME_FINDER");

    EXPECT_FALSE(keep_box_on) << "no password was stored, so none is kept";
    EXPECT_EQ(typed_password.size(), 15u) << typed_password;
    EXPECT_TRUE(retried);
    EXPECT_EQ(screen_after_bad_password, SCREEN_LOGIN);
    EXPECT_TRUE(logged_in) << "the typed password logged on";
    EXPECT_STREQ(get_orbhaven_preferences()->password, "") << "the stored record keeps no password";
    EXPECT_EQ(stored_during_login, "") << "not even while the login waits";
}

// Choosing the stored player in the login dialog's list makes the login
// record's names and colours those of the local player the network is given.
TEST_F(LoginDialogs, choosing_the_stored_player_gives_its_names_and_colours_to_the_local_player)
{
    const u16 first[4] = {60000, 1000, 2000, 0}, second[4] = {3000, 4000, 50000, 0};
    orbhaven_preferences *record = get_orbhaven_preferences();
    std::snprintf(record->first_name, sizeof record->first_name, "Ottilie");
    std::snprintf(record->second_name, sizeof record->second_name, "Kestrels");
    std::memcpy(record->first_colour, first, sizeof record->first_colour);
    std::memcpy(record->second_colour, second, sizeof record->second_colour);
    save_orbhaven_preferences_record();

    network_player_data before = {}, after = {};
    wait_settled(login_dialog);
    at_this_point([&] {
        network_player_data *local = get_front_end_local_player();
        std::memset(&local->appearance, 0, sizeof local->appearance);
        before = *local;
        SDL_Point at = list_row_on_screen(login_dialog(), LOGIN_PLAYER_ROW, 0);
        push_motion(at);
        push_button(at, true);
    });
    pause_for(80);
    at_this_point([&] { push_button(list_row_on_screen(login_dialog(), LOGIN_PLAYER_ROW, 0), false); });
    wait_for([] { return get_front_end_local_player()->appearance.player_name[0] != 0; });
    at_this_point([&] {
        after = *get_front_end_local_player();
        set_front_end_exit_word(1);
    });
    EXPECT_EQ(run_front_end_on_side(0), 1);

    EXPECT_STREQ(before.appearance.player_name, "");
    EXPECT_STREQ(after.appearance.player_name, "Ottilie");
    EXPECT_STREQ(after.appearance.team_name, "Kestrels");
    EXPECT_EQ(std::memcmp(after.appearance.primary_colour, first, sizeof first), 0);
    EXPECT_EQ(std::memcmp(after.appearance.secondary_colour, second, sizeof second), 0);
}

}  // namespace
