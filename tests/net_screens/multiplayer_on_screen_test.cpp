// The multiplayer screens as a player sees them at the small and the large
// screen size: the local-network join dialog, the game finder's login and the
// host's gathering, opened from the main menu's Multiplayer on the demo data
// set and read back from the offscreen window. And the gathering's Start: off
// until the host has chosen a map, and a game that cannot start says so.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/buttons.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/player_list_control.h"
#include "dialogs/rectangles.h"
#include "interface/action_queue.h"
#include "interface/game_preferences.h"
#include "interface/interface_definition.h"
#include "net_screens/game_records_screen.h"
#include "net_screens/gathering.h"
#include "net_screens/lobby_screen.h"
#include "net_screens/login_dialogs.h"
#include "net/lan_browser.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "net/networking_preferences.h"
#include "net/transport.h"
#include "render/display_devices.h"
#include "render/main_window.h"
#include "render/opengl_frame.h"
#include "render/screen.h"
#include "dialogs/edit_text.h"
#include "dialogs/simple_controls.h"
#include "support/demo_on_screen.h"
#include "support/net_peers.h"
#include "support/program_runner.h"
#include "support/sdl_driver.h"
#include "support/typist.h"

namespace {

struct screen_size {
    i16 width, height;
};

std::string size_name(const screen_size &size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The stored screen mode becomes the one of `size`; the next change of the
// shell's state switches the window to it.
bool store_screen_size(const screen_size &size)
{
    screen_preference_data preferences = {};
    load_screen_preferences(&preferences);
    const i16 device_index = preferences.device >= 0 ? preferences.device : 0;
    const display_device *device = get_display_device(device_index);
    if (!device) return false;
    for (i16 mode = 0; mode < device->mode_count; mode++) {
        if (device->modes[mode].width != size.width || device->modes[mode].height != size.height) continue;
        preferences.device = device_index;
        preferences.mode = mode;
        save_screen_preferences(&preferences);
        return true;
    }
    return false;
}

rectangle on_screen(const dialog *window, const rectangle &local)
{
    rectangle view = {};
    get_screen_view_rectangle(&view);
    const i16 dx = i16(window->bounds.left + view.left), dy = i16(window->bounds.top + view.top);
    return {i16(local.top + dy), i16(local.left + dx), i16(local.bottom + dy), i16(local.right + dx)};
}

std::string text_of(const rectangle &r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

bool rectangles_meet(const rectangle &a, const rectangle &b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool contains(const rectangle &outer, const rectangle &inner)
{
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

i32 width_of(const rectangle &r) { return r.right - r.left; }
i32 height_of(const rectangle &r) { return r.bottom - r.top; }

u32 channel_distance(u32 a, u32 b)
{
    u32 d = 0;
    for (i32 shift : {16, 8, 0}) d = std::max(d, u32(std::abs(i32(a >> shift & 0xFF) - i32(b >> shift & 0xFF))));
    return d;
}

bool is_type(const dialog_item *item, u32 code)
{
    const control_proc procedure = find_control_type(code);
    return procedure && item->procedure == procedure;
}

// One dialog as it was on screen: its place, its items and their labels.
struct seen_dialog {
    bool seen = false;
    rectangle bounds = {};
    struct item_seen {
        i16 id = 0;
        rectangle bounds = {};
        bool visible = false;
        bool enabled = false;
        bool labelled_control = false;  // a button or check box, whose label is `text`
        bool check_box = false;
        std::string text;
    };
    std::vector<item_seen> items;

    bool operator==(const seen_dialog &other) const
    {
        auto same = [](const rectangle &a, const rectangle &b) {
            return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
        };
        if (seen != other.seen || !same(bounds, other.bounds) || items.size() != other.items.size()) return false;
        for (std::size_t i = 0; i < items.size(); i++) {
            const item_seen &a = items[i], &b = other.items[i];
            if (a.id != b.id || !same(a.bounds, b.bounds) || a.visible != b.visible || a.enabled != b.enabled ||
                a.text != b.text)
                return false;
        }
        return true;
    }

    const item_seen *item(i16 id) const
    {
        for (const item_seen &it : items)
            if (it.id == id) return &it;
        return nullptr;
    }
};

seen_dialog look_at(dialog *window)
{
    seen_dialog seen;
    if (!window) return seen;
    seen.seen = true;
    rectangle whole = window->bounds;
    move_rectangle_to(&whole, 0, 0);
    seen.bounds = on_screen(window, whole);
    for (dialog_item *item = window->items; item; item = item->next) {
        seen_dialog::item_seen it;
        it.id = item->id;
        it.bounds = on_screen(window, item->bounds);
        it.visible = is_dialog_item_visible(window, item->id);
        it.enabled = is_dialog_item_enabled(window, item->id);
        it.check_box = is_type(item, 'chek');
        it.labelled_control = it.check_box || is_type(item, 'butt');
        if (it.labelled_control) {
            char label[BUTTON_LABEL_SIZE] = {};
            get_button_text(window, item->id, label);
            it.text = label;
        }
        seen.items.push_back(it);
    }
    return seen;
}

// The screen as drawn, and the dialogs looked at on it.
struct seen_screen {
    screen_pixels frame;
    std::vector<seen_dialog> dialogs;

    u32 mean(const rectangle &r) const
    {
        u64 sum[3] = {}, count = 0;
        for (i32 y = std::max<i32>(r.top, 0); y < std::min<i32>(r.bottom, frame.height); y++)
            for (i32 x = std::max<i32>(r.left, 0); x < std::min<i32>(r.right, frame.width); x++) {
                const u32 c = frame.at(x, y);
                sum[0] += c >> 16 & 0xFF, sum[1] += c >> 8 & 0xFF, sum[2] += c & 0xFF;
                count++;
            }
        if (!count) return 0;
        return u32(sum[0] / count) << 16 | u32(sum[1] / count) << 8 | u32(sum[2] / count);
    }
    // The mean colour of the one-pixel ring `distance` pixels outside `r`.
    u32 ring(const rectangle &r, i32 distance) const
    {
        u64 sum[3] = {}, count = 0;
        const i32 top = r.top - distance, left = r.left - distance, bottom = r.bottom + distance - 1,
                  right = r.right + distance - 1;
        auto add = [&](i32 x, i32 y) {
            if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) return;
            const u32 c = frame.at(x, y);
            sum[0] += c >> 16 & 0xFF, sum[1] += c >> 8 & 0xFF, sum[2] += c & 0xFF;
            count++;
        };
        for (i32 x = left; x <= right; x++) add(x, top), add(x, bottom);
        for (i32 y = top + 1; y < bottom; y++) add(left, y), add(right, y);
        if (!count) return 0;
        return u32(sum[0] / count) << 16 | u32(sum[1] / count) << 8 | u32(sum[2] / count);
    }
    // Pixels of `r` that stand out from the colour most of them share: a label's letters.
    i32 ink(const rectangle &r) const
    {
        std::vector<u32> colours;
        for (i32 y = std::max<i32>(r.top, 0); y < std::min<i32>(r.bottom, frame.height); y++)
            for (i32 x = std::max<i32>(r.left, 0); x < std::min<i32>(r.right, frame.width); x++)
                colours.push_back(frame.at(x, y));
        if (colours.empty()) return 0;
        std::vector<u32> sorted = colours;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        const u32 common = sorted[sorted.size() / 2];
        return i32(std::count_if(colours.begin(), colours.end(), [&](u32 c) { return channel_distance(c, common) > 80; }));
    }
};

// A field shows where it is, empty or not: a frame just around it stands out
// from what lies inside it.
void expect_field_visible(const seen_screen &screen, const seen_dialog &window, i16 id, const char *what)
{
    const seen_dialog::item_seen *item = window.item(id);
    ASSERT_NE(item, nullptr) << what;
    ASSERT_TRUE(item->visible) << what;
    rectangle inside = item->bounds;
    inset_rectangle(&inside, 2, 2);
    const u32 in = screen.mean(inside);
    u32 best = 0;
    for (i32 distance = 1; distance <= 4; distance++) best = std::max(best, channel_distance(screen.ring(item->bounds, distance), in));
    EXPECT_GT(best, 50u) << what << " at " << text_of(item->bounds) << " has no frame: inside " << std::hex << in;
}

// A button's or check box's label is drawn and has room in its item: the
// text in the dialogs' font, beside a check box as wide as the item is tall.
void expect_label_drawn_and_whole(const seen_screen &screen, const seen_dialog &window, i16 id, const char *what)
{
    const seen_dialog::item_seen *item = window.item(id);
    ASSERT_NE(item, nullptr) << what;
    EXPECT_TRUE(item->visible) << what;
    EXPECT_FALSE(item->text.empty()) << what << " has no label";
    const i32 box = item->check_box || what[0] == '!' ? height_of(item->bounds) + 2 : 0;
    const i32 room = width_of(item->bounds) - box;
    EXPECT_LE(get_text_width(get_interface_font(0), -1, item->text.c_str()), room)
        << what << " \"" << item->text << "\" is cut in " << text_of(item->bounds);
    rectangle label = item->bounds;
    label.left = i16(label.left + box);
    EXPECT_GT(screen.ink(label), 8) << what << " \"" << item->text << "\" is not drawn in " << text_of(label);
}

// No two visible items of a dialog overlap, and each lies inside it.
void expect_laid_out(const seen_dialog &window, const char *what, const std::vector<i16> &containers = {})
{
    for (std::size_t a = 0; a < window.items.size(); a++) {
        const auto &first = window.items[a];
        if (!first.visible) continue;
        EXPECT_TRUE(contains(window.bounds, first.bounds))
            << what << " item " << first.id << " " << text_of(first.bounds) << " outside " << text_of(window.bounds);
        for (std::size_t b = a + 1; b < window.items.size(); b++) {
            const auto &second = window.items[b];
            if (!second.visible) continue;
            if (std::find(containers.begin(), containers.end(), first.id) != containers.end() ||
                std::find(containers.begin(), containers.end(), second.id) != containers.end())
                continue;
            EXPECT_FALSE(rectangles_meet(first.bounds, second.bounds))
                << what << " items " << first.id << " " << text_of(first.bounds) << " and " << second.id << " "
                << text_of(second.bounds) << " overlap";
        }
    }
}

// What a case's choice of dialogs saw on this pass, for its failure's story.
std::string pass_note;

// A gather-mode peer hosting on the test's game port under the game's code,
// playing the script; its port is written to host.port in the folder.
// The host's steps wait on the game under test, which may take minutes on a
// loaded machine to log in and reach the join dialog: the host stays until the
// case ends it (the entry's own time limit still bounds a hang), where its
// default minute a step ran out and took the game off the list unseen.
peer_process start_gathering_host(const peer_game_folder &peers, const std::string &script)
{
    return start_peer_in_mode(peers.path, "host", "gather",
        {"--host", "--port", std::to_string(game_port()), "--port-file", peers.path + "/host.port", "--game-code",
            "kest", "--manifest", std::string(KEST_CONTENT_DIR) + "/demo.kit", "--folder", peers.path + "/host",
            "--seat", "0", "--script", script, "--step-limit-ms", "1200000"});
}

class MultiplayerOnScreen : public DemoOnScreen, public ::testing::WithParamInterface<screen_size> {
protected:
    static void SetUpTestSuite()
    {
        start_on_demo_data("kest-multiplayer-on-screen");
        // As the game's start does, after the rest of start-up.
        initialize_network_protocols();
    }
    void SetUp() override
    {
        as_a_new_player();
        ASSERT_TRUE(store_screen_size(GetParam())) << "no mode of " << size_name(GetParam());
        open_main_menu(true);
        ASSERT_EQ(get_screen_width(), GetParam().width);
        ASSERT_EQ(get_screen_height(), GetParam().height);
    }
    void TearDown() override
    {
        front_end_pass_observer = nullptr;
        gathering_pass_hook = nullptr;
        stop_watching();
    }

    // The front end as a player opens it from the main menu, on the side
    // last used (1 the local network, 0 the game finder). Each pass `which`
    // may work the screens and returns the dialogs to look at, once they are
    // there; then the player leaves by the gathering's Leave and the top
    // bar's leave.
    seen_screen visit_front_end(u16 side, const std::function<std::vector<dialog *>(i32 pass)> &which,
        const std::string &keep_as, bool as_ann = true)
    {
        const bool logged_in = log_in_as_ann(side, as_ann);
        EXPECT_TRUE(logged_in);
        if (!logged_in) return {};

        static std::function<void()> each_pass;
        i32 passes = 0, seen_at = -1, settled_passes = 0;
        // What the passes saw, kept where it changed: a case that never looks
        // says why when it fails.
        std::string passes_seen, last_seen;
        pass_note.clear();
        seen_screen seen;
        // The dialogs as looked at, and the frame counter then.
        std::vector<seen_dialog> looked;
        u32 looked_at_frame = 0;
        each_pass = [&] {
            passes++;
            if (seen_at < 0) {
                const std::vector<dialog *> windows = which(passes);
                // Looked at once every dialog has been at rest for a few
                // passes, so that the frame read back shows their last words.
                bool settled = !windows.empty();
                for (dialog *window : windows) settled = settled && dialog_settled(window);
                settled_passes = settled ? settled_passes + 1 : 0;
                std::vector<seen_dialog> now;
                if (settled_passes >= 3)
                    for (dialog *window : windows) now.push_back(look_at(window));
                const std::string state = "screen " + std::to_string(get_current_screen()) + ", " +
                    std::to_string(windows.size()) + " dialogs, settled " + std::to_string(std::min(settled_passes, 3)) +
                    (now.empty() ? "" : now == looked ? ", as looked" : ", changed") +
                    (opengl_get_frame_counter() != looked_at_frame ? "" : ", no frame since the look") +
                    (pass_note.empty() ? "" : ", " + pass_note);
                if (state != last_seen && passes_seen.size() < 8000)
                    passes_seen += "  pass " + std::to_string(passes) + ": " + state + "\n";
                last_seen = state;
                // A label set after the pass's frame shows in a later one: the
                // screen is read once a frame was drawn after the dialogs were
                // looked at and they are still as they were then. A screen at
                // rest draws only when something asks, so the look asks for
                // that frame (nothing else may change for as long as we wait).
                if (!now.empty() && now == looked && opengl_get_frame_counter() != looked_at_frame) {
                    seen_at = passes;
                    seen.frame = read_screen_pixels();
                    seen.dialogs = std::move(now);
                    keep_screenshot(keep_as + "_" + size_name(GetParam()));
                } else if (passes < 3000) {
                    if (looked != now) {
                        looked_at_frame = opengl_get_frame_counter();
                        if (!now.empty()) request_frame();
                    }
                    looked = std::move(now);
                    return;
                }
            }
            if (passes > 6000) shell_set_next_state(shell_state_quit);  // a hang shows as a quit
            if (passes % 30) return;
            if (get_front_end_flags() & FRONT_END_IN_GATHERING) {
                if (dialog *frame = get_lobby_dialog(LOBBY_SLOT_FRAME)) click_dialog_item(frame, nullptr, LOBBY_LEAVE);
                return;
            }
            for (dialog *window = get_first_dialog(); window; window = window->next)
                if (!window->deleted && window->item_hit == handle_top_bar_item) {
                    click_dialog_item(window, nullptr, 3);
                    break;
                }
        };
        front_end_pass_observer = [] { each_pass(); };
        gathering_pass_hook = [] { each_pass(); };
        main_menu_click(2);
        for (i32 i = 0; i < 120 && !(main_menu_is_open() && !shell_state_change_pending()); i++) shell_iterate();
        front_end_pass_observer = nullptr;
        gathering_pass_hook = nullptr;
        each_pass = nullptr;
        EXPECT_GE(seen_at, 0) << "after " << passes << " passes: screen " << get_current_screen() << "\n"
                              << passes_seen;
        return seen;
    }
};

std::vector<dialog *> login_on_screen(i32)
{
    if (get_current_screen() != SCREEN_LOGIN || !get_login_dialog()) return {};
    return {get_login_dialog()};
}

// The gathering the player hosts from the join dialog: the set-up pane, the
// players pane and the frame.
std::vector<dialog *> hosted_gathering(i32 pass)
{
    if (get_front_end_flags() & FRONT_END_IN_GATHERING) {
        dialog *content = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE), *players = get_lobby_dialog(LOBBY_SLOT_PLAYER_PANE);
        if (!content || !players || !dialog_settled(players)) return {};
        return {content, players, get_lobby_dialog(LOBBY_SLOT_FRAME)};
    }
    dialog *join = get_join_dialog();
    if (join && dialog_settled(join) && pass % 60 == 0) click_dialog_item(join, nullptr, JOIN_HOST_BUTTON);
    return {};
}

// The host's address typed into the settled join dialog, then Join (again
// every 60 passes until the gathering opens).
void join_the_local_host(i32 pass)
{
    dialog *join = get_join_dialog();
    if (!join || !dialog_settled(join) || pass % 60) return;
    set_edit_text(join, JOIN_ADDRESS, "127.0.0.1");
    handle_join_dialog_item(join, JOIN_ADDRESS);
    handle_join_dialog_item(join, JOIN_JOIN_BUTTON);
}

}  // namespace

// The login names each of its eight choices, and its password field shows
// where it is before anything is typed.
TEST_P(MultiplayerOnScreen, the_login_labels_its_choices_and_shows_its_fields)
{
    const seen_screen screen = visit_front_end(0, login_on_screen, "login");
    ASSERT_EQ(screen.dialogs.size(), 1u);
    const seen_dialog &login = screen.dialogs[0];
    for (i16 choice = LOGIN_FIRST_CHOICE; choice <= LOGIN_LAST_CHOICE; choice++) {
        SCOPED_TRACE(testing::Message() << "choice " << choice);
        expect_label_drawn_and_whole(screen, login, choice, "a choice");
    }
    expect_field_visible(screen, login, LOGIN_PASSWORD, "the password field");
    expect_label_drawn_and_whole(screen, login, LOGIN_KEEP_PASSWORD, "!Keep password");
    expect_field_visible(screen, login, LOGIN_PLAYER_NAME, "the name");
    expect_field_visible(screen, login, LOGIN_TEAM_NAME, "the team name");
    expect_field_visible(screen, login, LOGIN_PLAYER_ROW, "the player's row");
    expect_label_drawn_and_whole(screen, login, LOGIN_SETUP, "Setup Login");
    expect_laid_out(login, "the login");
    EXPECT_TRUE(contains({0, 0, GetParam().height, GetParam().width}, login.bounds)) << text_of(login.bounds);
}

// The join dialog frames its list of games, and its address, name and team
// fields show where they are, empty or not.
// The login's Name is the player's name, changed where it is shown.
TEST_P(MultiplayerOnScreen, the_logins_name_field_renames_the_player)
{
    static std::string shown, nickname;
    shown.clear();
    nickname.clear();
    visit_front_end(0, [](i32) -> std::vector<dialog *> {
        dialog *login = login_on_screen(0).empty() ? nullptr : get_login_dialog();
        if (!login) return {};
        if (shown.empty()) {
            char text[64] = {};
            get_edit_text(login, LOGIN_PLAYER_NAME, text, sizeof text);
            shown = text[0] ? text : "(empty)";
            set_edit_text(login, LOGIN_PLAYER_NAME, "Bea");
            handle_login_dialog_item(login, LOGIN_PLAYER_NAME);
            const auto *line = reinterpret_cast<const static_text_record *>(get_control_data(login, 10));
            nickname = line ? line->text : "";
        }
        return {login};
    }, "login_renamed");
    EXPECT_EQ(shown, "Ann");
    EXPECT_STREQ(get_orbhaven_preferences()->first_name, "Bea");
    EXPECT_NE(nickname.find("Bea"), std::string::npos) << nickname;
}

TEST_P(MultiplayerOnScreen, the_join_dialog_frames_its_list_and_shows_its_fields)
{
    const seen_screen screen = visit_front_end(1, [](i32) -> std::vector<dialog *> {
        if (!get_join_dialog()) return {};
        return {get_join_dialog()};
    }, "join");
    ASSERT_EQ(screen.dialogs.size(), 1u);
    const seen_dialog &join = screen.dialogs[0];
    expect_field_visible(screen, join, JOIN_GAME_LIST, "the list of games");
    expect_field_visible(screen, join, JOIN_ADDRESS, "the address");
    expect_field_visible(screen, join, JOIN_PLAYER_NAME, "the name");
    expect_field_visible(screen, join, JOIN_TEAM_NAME, "the team");
    expect_label_drawn_and_whole(screen, join, JOIN_HOST_BUTTON, "Host");
    expect_laid_out(join, "the join dialog");
}

// The host's gathering: the set-up pane and the players pane side by side,
// each of a size to hold its items, below the tabs and above the chat; the
// pane's labels whole and apart, its name and password fields and the
// player list showing where they are.
TEST_P(MultiplayerOnScreen, the_hosts_gathering_gives_its_panes_room)
{
    const seen_screen screen = visit_front_end(1, hosted_gathering, "gathering");
    ASSERT_EQ(screen.dialogs.size(), 3u);
    const seen_dialog &set_up = screen.dialogs[0], &players = screen.dialogs[1], &frame = screen.dialogs[2];
    ASSERT_TRUE(set_up.seen && players.seen && frame.seen);
    const i32 width = GetParam().width, height = GetParam().height;
    SCOPED_TRACE(testing::Message() << "set-up " << text_of(set_up.bounds) << ", players " << text_of(players.bounds));
    EXPECT_GE(width_of(set_up.bounds), width * 2 / 5);
    EXPECT_GE(height_of(set_up.bounds), height * 2 / 5);
    EXPECT_GE(width_of(players.bounds), width / 4);
    EXPECT_GE(height_of(players.bounds), height * 2 / 5);
    EXPECT_FALSE(rectangles_meet(set_up.bounds, players.bounds));
    const rectangle whole_screen = {0, 0, i16(height), i16(width)};
    EXPECT_TRUE(contains(whole_screen, set_up.bounds));
    EXPECT_TRUE(contains(whole_screen, players.bounds));

    expect_laid_out(set_up, "the set-up pane");
    expect_laid_out(players, "the players pane");
    expect_laid_out(frame, "the frame");
    // The frame's chat and buttons are not under the panes.
    for (const auto &item : frame.items) {
        if (!item.visible) continue;
        EXPECT_FALSE(rectangles_meet(item.bounds, set_up.bounds)) << "frame item " << item.id << " under the set-up pane";
        EXPECT_FALSE(rectangles_meet(item.bounds, players.bounds)) << "frame item " << item.id << " under the players pane";
    }

    for (i16 box : {2, 6, 7, 8, 9, 10, 15, 17, 18, 19}) {
        SCOPED_TRACE(testing::Message() << "check box " << box);
        expect_label_drawn_and_whole(screen, set_up, box, "a set-up check box");
    }
    expect_label_drawn_and_whole(screen, set_up, 3, "the map button");
    expect_label_drawn_and_whole(screen, set_up, 4, "the game type button");
    expect_field_visible(screen, set_up, 1, "the game's name");
    expect_field_visible(screen, set_up, 22, "the game's password");
    expect_field_visible(screen, players, LOBBY_PLAYER_LIST, "the player list");
    expect_field_visible(screen, frame, 444, "the chat");
    expect_field_visible(screen, frame, LOBBY_CHAT_EDIT, "the chat line");
    expect_label_drawn_and_whole(screen, frame, LOBBY_LEAVE, "Leave");
}

// A joining player's gathering: the host's game described in the summary
// pane and both players in the players pane, side by side with room to read.
TEST_P(MultiplayerOnScreen, a_joining_players_gathering_shows_the_game_and_the_players)
{
    peer_game_folder peers;
    // The host gathers on this test's game port, waits for us and, once we left, leaves too.
    peer_process host = start_gathering_host(peers, "players 2;players 1;leave");
    ASSERT_EQ(wait_for_port(peers.path + "/host.port"), game_port()) << log_text(host);

    static i32 players_listed;
    players_listed = 0;
    const seen_screen screen = visit_front_end(1, [](i32 pass) -> std::vector<dialog *> {
        if (get_front_end_flags() & FRONT_END_IN_GATHERING) {
            dialog *content = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE), *players = get_lobby_dialog(LOBBY_SLOT_PLAYER_PANE);
            list_box *list = players ? get_list_item_box(players, LOBBY_PLAYER_LIST) : nullptr;
            if (!content || !players || !list || list->row_count < 2 || !dialog_settled(players)) return {};
            players_listed = list->row_count;
            return {content, players, get_lobby_dialog(LOBBY_SLOT_FRAME)};
        }
        join_the_local_host(pass);
        return {};
    }, "joined_gathering");
    wait_peer(host, 60);
    ASSERT_EQ(screen.dialogs.size(), 3u) << "the host said:\n" << log_text(host);
    const seen_dialog &summary = screen.dialogs[0], &players = screen.dialogs[1], &frame = screen.dialogs[2];
    EXPECT_EQ(players_listed, 2);
    const i32 width = GetParam().width, height = GetParam().height;
    EXPECT_GE(width_of(summary.bounds), width * 2 / 5) << text_of(summary.bounds);
    EXPECT_GE(height_of(summary.bounds), height * 2 / 5) << text_of(summary.bounds);
    EXPECT_GE(width_of(players.bounds), width / 4) << text_of(players.bounds);
    EXPECT_GE(height_of(players.bounds), height * 2 / 5) << text_of(players.bounds);
    EXPECT_FALSE(rectangles_meet(summary.bounds, players.bounds));
    expect_laid_out(summary, "the summary pane");
    expect_laid_out(players, "the players pane");
    expect_field_visible(screen, players, LOBBY_PLAYER_LIST, "the player list");
    expect_field_visible(screen, summary, 4444, "the game's description");
    // The description is written in it.
    const seen_dialog::item_seen *description = summary.item(4444);
    ASSERT_NE(description, nullptr);
    EXPECT_GT(screen.ink(description->bounds), 40) << "the game's description is empty";
    expect_laid_out(frame, "the frame");
    expect_label_drawn_and_whole(screen, frame, 8, "Ready");
}

INSTANTIATE_TEST_SUITE_P(sizes, MultiplayerOnScreen, ::testing::Values(screen_size{640, 480}, screen_size{1024, 768}),
    [](const ::testing::TestParamInfo<screen_size> &info) { return size_name(info.param); });

namespace {

// The rows of the gathering's player list as the list holds them: each
// player's name, the own row first of all.
struct listed_player {
    u32 key = 0;
    std::string name;
};

std::vector<listed_player> players_listed(dialog *pane)
{
    std::vector<listed_player> rows;
    list_box *list = pane ? get_list_item_box(pane, LOBBY_PLAYER_LIST) : nullptr;
    for (i32 row = 0; list && row < list->row_count; row++) {
        network_player_data record = {};
        const u32 key = get_player_list_row_key(pane, LOBBY_PLAYER_LIST, row);
        if (!get_player_list_record(pane, LOBBY_PLAYER_LIST, key, &record)) continue;
        rows.push_back({key, std::string(record.appearance.player_name, strnlen(record.appearance.player_name, 32))});
    }
    return rows;
}

}  // namespace

// A headless seat hosts a skirmish with a minute's time limit and the player
// joins it by its address: the gathering describes the game with that limit,
// and the player's own row is listed under the name of the Local network page.
TEST_P(MultiplayerOnScreen, a_joined_headless_host_is_described_with_its_time_limit)
{
    peer_game_folder peers;
    const std::string manifest = std::string(KEST_CONTENT_DIR) + "/demo.kit";
    // It waits for a second player who is never ready, and is ended after the test.
    peer_process host = start_peer_in_mode(peers.path, "host", "play",
        {"--host", "--port", std::to_string(game_port()), "--port-file", peers.path + "/host.port", "--game-code",
            "kest", "--manifest", manifest, "--folder", peers.path + "/host", "--seat", "0", "--players", "3",
            "--ticks", "1800"});
    ASSERT_EQ(wait_for_port(peers.path + "/host.port"), game_port()) << log_text(host);

    static std::string description;
    static std::vector<listed_player> rows;
    static u32 own_key;
    description.clear();
    rows.clear();
    const seen_screen screen = visit_front_end(1, [](i32 pass) -> std::vector<dialog *> {
        if (get_front_end_flags() & FRONT_END_IN_GATHERING) {
            dialog *content = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE), *players = get_lobby_dialog(LOBBY_SLOT_PLAYER_PANE);
            list_box *list = players ? get_list_item_box(players, LOBBY_PLAYER_LIST) : nullptr;
            if (!content || !players || !list || list->row_count < 2 || !dialog_settled(players)) return {};
            char text[1024] = {}, options[1024] = {};
            // Looked at once the host's description has come (it names the game).
            if (!get_current_network_game_record()->name[0]) return {};
            const network_game_record *shown = get_game_info_record(content, 4444);
            if (!shown) return {};
            describe_game_info(shown, 0, text, sizeof text, options, sizeof options);
            description = std::string(text) + options;
            rows = players_listed(players);
            own_key = u32(library_local_player(get_network_library()));
            return {content, players, get_lobby_dialog(LOBBY_SLOT_FRAME)};
        }
        join_the_local_host(pass);
        return {};
    }, "joined_headless_host");
    kill(host.pid, SIGTERM);
    wait_peer(host, 30);
    ASSERT_EQ(screen.dialogs.size(), 3u) << "the host said:\n" << log_text(host);
    // The summary shows the host's description: the game's name and its limit.
    EXPECT_EQ(description.rfind("Yule Field", 0), 0u) << description;
    EXPECT_NE(description.find("Time limit: 1 minute"), std::string::npos) << description;
    bool own_listed = false;
    for (const listed_player &row : rows) {
        SCOPED_TRACE(testing::Message() << "row of " << row.key);
        EXPECT_FALSE(row.name.empty());
        if (row.key == own_key) own_listed = row.name == "Ann";
    }
    EXPECT_TRUE(own_listed) << "the player's own row is not \"Ann\"";
}

// A game hosted on the local network as the join dialog lists it: its row
// shows the game's picture, "LAN", its title and its name side by side,
// none over another, each whole.
TEST_P(MultiplayerOnScreen, the_join_dialogs_row_of_a_local_game_draws_its_parts_apart)
{
    peer_game_folder peers;
    peer_process host = start_gathering_host(peers, "players 2");
    ASSERT_EQ(wait_for_port(peers.path + "/host.port"), game_port()) << log_text(host);
    static rectangle row;
    static network_game_record game;
    const seen_screen screen = visit_front_end(1, [](i32) -> std::vector<dialog *> {
        dialog *join = get_join_dialog();
        list_box *list = join ? get_list_item_box(join, JOIN_GAME_LIST) : nullptr;
        pass_note = !list ? "no list"
                          : std::to_string(list->row_count) + " rows, scroll " + std::to_string(list->scroll) +
                                ", browsing " + std::to_string(lan_browser_active()) + ", games " +
                                std::to_string(std::count_if(get_lobby_game_table(),
                                    get_lobby_game_table() + LOBBY_GAME_LIMIT,
                                    [](const lobby_game_entry &entry) { return entry.state != LOBBY_FREE_ENTRY; }));
        if (!list || list->row_count < 1 || list->scroll != 0) return {};
        std::memcpy(&game, list->rows[0].data, sizeof game);
        const rectangle local = {i16(list->bounds.top + list->vertical_margin + list->rows[0].top),
            i16(list->bounds.left + list->horizontal_margin),
            i16(list->bounds.top + list->vertical_margin + list->rows[0].top + list->rows[0].height),
            i16(list->bounds.right - list->horizontal_margin)};
        row = on_screen(join, local);
        return {join};
    }, "join_listed");
    kill(host.pid, SIGTERM);
    wait_peer(host, 30);
    ASSERT_EQ(screen.dialogs.size(), 1u) << "the host said:\n" << log_text(host);

    game_row_texts texts;
    describe_game_row(&game, &texts);
    EXPECT_STREQ(texts.version, "LAN");
    const game_row_layout layout = lay_out_game_row(&row, &game, &texts);
    SCOPED_TRACE(testing::Message() << "row " << text_of(row) << ": picture " << text_of(layout.picture) << ", heading "
                                    << text_of(layout.heading) << ", columns " << text_of(layout.columns));
    // Side by side, each inside the row.
    EXPECT_LE(layout.picture.right, layout.heading.left);
    EXPECT_LE(layout.heading.right, layout.columns.left);
    for (const rectangle *part : {&layout.picture, &layout.heading, &layout.columns}) EXPECT_TRUE(contains(row, *part));
    // The heading's texts and the game's name are whole in their places.
    const i16 font = get_interface_font(2);
    EXPECT_LE(get_text_width(font, -1, texts.title), width_of(layout.heading)) << texts.title;
    EXPECT_LE(get_text_width(font, -1, texts.version), width_of(layout.heading)) << texts.version;
    const std::string name(game.name, strnlen(game.name, sizeof game.name));
    EXPECT_LE(get_text_width(font, -1, name.c_str()) + 2, width_of(layout.columns)) << name;
    // And drawn there: the picture, the heading and the name each show.
    EXPECT_GT(screen.ink(layout.picture), 20) << "no picture";
    EXPECT_GT(screen.ink(layout.heading), 20) << "no heading";
    EXPECT_GT(screen.ink(layout.columns), 20) << "no name";
    // Nothing is drawn across the gaps between them.
    const rectangle gaps[] = {{row.top, layout.picture.right, row.bottom, layout.heading.left},
        {row.top, layout.heading.right, row.bottom, layout.columns.left}};
    for (const rectangle &gap : gaps) {
        ASSERT_GT(width_of(gap), 0) << text_of(gap);
        EXPECT_EQ(screen.ink(gap), 0) << "something is drawn across the gap " << text_of(gap);
    }
}

// A new player's name typed on the Local network page, key by key, is the
// name of the player's own row when the player hosts, and the one the page
// shows the next time it opens.
TEST_P(MultiplayerOnScreen, the_name_typed_on_the_local_network_page_names_the_player)
{
    std::memset(get_orbhaven_preferences()->first_name, 0, sizeof get_orbhaven_preferences()->first_name);
    save_orbhaven_preferences_record();
    static typist keys;
    static bool typed;
    static std::vector<listed_player> rows;
    static u32 own_key;
    keys = typist();
    typed = false;
    rows.clear();
    const seen_screen screen = visit_front_end(1, [](i32 pass) -> std::vector<dialog *> {
        if (get_front_end_flags() & FRONT_END_IN_GATHERING) {
            dialog *players = get_lobby_dialog(LOBBY_SLOT_PLAYER_PANE);
            list_box *list = players ? get_list_item_box(players, LOBBY_PLAYER_LIST) : nullptr;
            if (!list || list->row_count < 1 || !dialog_settled(players)) return {};
            rows = players_listed(players);
            own_key = u32(library_local_player(get_network_library()));
            return {players};
        }
        dialog *join = get_join_dialog();
        if (!join || !dialog_settled(join)) return {};
        if (!typed) typed = keys.type(join, JOIN_PLAYER_NAME, "bea");
        else if (pass % 60 == 0) click_dialog_item(join, nullptr, JOIN_HOST_BUTTON);
        return {};
    }, "typed_name_gathering", false);
    ASSERT_TRUE(typed);
    ASSERT_EQ(screen.dialogs.size(), 1u);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].key, own_key);
    EXPECT_EQ(rows[0].name, "bea") << "the host's own row";
    // The row's name is drawn: letters beside the colour swatch.
    static std::string shown;
    shown = "(not seen)";
    visit_front_end(1, [](i32) -> std::vector<dialog *> {
        dialog *join = get_join_dialog();
        if (!join || !dialog_settled(join)) return {};
        shown = edit_text_of(join, JOIN_PLAYER_NAME);
        return {join};
    }, "join_again", false);
    EXPECT_EQ(shown, "bea");
}

// A joiner whose host goes is told so: a message that the connection to the
// host was lost, which OK closes, and the screens go on.
TEST_P(MultiplayerOnScreen, a_joiner_whose_host_leaves_is_told_so)
{
    peer_game_folder peers;
    // The host leaves as soon as we have come.
    peer_process host = start_gathering_host(peers, "players 2;leave");
    ASSERT_EQ(wait_for_port(peers.path + "/host.port"), game_port()) << log_text(host);

    // The message is a modal alert: its passes are the shell's, watched here.
    static std::string told;
    static bool gathered, stuck;
    static i32 alert_passes;
    told.clear();
    gathered = stuck = false;
    alert_passes = 0;
    on_pass = [] {
        dialog *newest = newest_dialog();
        if (!newest || !find_dialog_item(newest, 4) || get_join_dialog() == newest || !dialog_settled(newest)) return;
        const auto *text = reinterpret_cast<const static_text_record *>(get_control_data(newest, 4));
        if (!text || !is_type(find_dialog_item(newest, 4), 'stat')) return;
        if (told.empty()) {
            told = text->text;
            keep_screenshot("host_left_" + size_name(GetParam()));
        }
        // OK is clicked once, and again only if the message is still up two
        // seconds later: each click starts the button's flash over, and the
        // alert ends only when a flash has run out.
        if (alert_passes % 60 == 0) click_dialog_item(newest, nullptr, 1);
        // An alert that OK does not close shows as a failure, not a hang.
        if (++alert_passes > 1800) {
            stuck = true;
            shell_set_next_state(shell_state_quit);
        }
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    get_orbhaven_preferences()->front_end_side = 1;
    save_orbhaven_preferences_record();
    static i32 passes;
    passes = 0;
    // The host's address typed into the join dialog, then Join; after the
    // message, the screens go on by themselves (the top bar's leave if they
    // stop at the join dialog).
    front_end_pass_observer = [] {
        passes++;
        if (passes > 6000) shell_set_next_state(shell_state_quit);  // a hang shows as a quit
        if (get_front_end_flags() & FRONT_END_IN_GATHERING) {
            gathered = true;
            return;
        }
        dialog *join = get_join_dialog();
        if (!join || !dialog_settled(join) || passes % 60) return;
        if (gathered) {
            for (dialog *window = get_first_dialog(); window; window = window->next)
                if (!window->deleted && window->item_hit == handle_top_bar_item) click_dialog_item(window, nullptr, 3);
            return;
        }
        set_edit_text(join, JOIN_ADDRESS, "127.0.0.1");
        handle_join_dialog_item(join, JOIN_ADDRESS);
        handle_join_dialog_item(join, JOIN_JOIN_BUTTON);
    };
    gathering_pass_hook = [] {
        passes++;
        gathered = true;
        if (passes > 6000) shell_set_next_state(shell_state_quit);
    };
    main_menu_click(2);
    for (i32 i = 0; i < 120 && !(main_menu_is_open() && !shell_state_change_pending()); i++) shell_iterate();
    front_end_pass_observer = nullptr;
    gathering_pass_hook = nullptr;
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
    wait_peer(host, 60);
    EXPECT_TRUE(gathered) << "the host said:\n" << log_text(host);
    EXPECT_FALSE(stuck) << "OK did not close the message";
    EXPECT_EQ(told, get_networking_string(NETWORKING_DISCONNECTED));
}
