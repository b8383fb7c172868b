// The game-finder road as a new player meets it, every click and key a real
// SDL event: the main menu, Multiplayer, the game finder's side, the account
// and nickname steps and the login, the lobby with two other players (each a
// kest_net_peer process) and its chat both ways, a game one of them publishes
// joined from the games pane into the gathering, Ready, the game played with
// the two to its time limit, back to the gathering and the lobby, out by the
// lobby's Leave and the top bar to the main menu, and Quit. The game finder is
// the real kest_finder program; after the game the server lists everyone in
// the room again and the game no more, every seat's digests agree, and every
// film replays headless with them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "core/recording.h"
#include "game/shell.h"
#include "dialogs/buttons.h"
#include "dialogs/chat_control.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "interface/action_queue.h"
#include "interface/game_preferences.h"
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"
#include "net_screens/gathering.h"
#include "net_screens/lobby_screen.h"
#include "net_screens/login_dialogs.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "foundation/tag_files.h"
#include "net/networking_preferences.h"
#include "net/transport.h"
#include "support/demo_data.h"
#include "support/network_play.h"
#include "support/typist.h"
#include "support/road_driver.h"
#include "support/road_game.h"
#include "support/road_seats.h"
#include "support/scripted_game.h"
#include "support/demo_on_screen.h"
#include "support/tag_folder.h"
#include "support/tick_digest.h"

namespace {

constexpr i16 MAIN_MULTIPLAYER = 2, MAIN_QUIT = 7;
constexpr i16 TOP_BAR_GAME_FINDER = 1, TOP_BAR_LEAVE = 3;
constexpr i16 FRAME_READY = 8;
constexpr u32 NETWORK_MAP = '01yu';

// A click handed over at once (each press and release in an input sample of
// its own) into an empty input queue: the queue holds a second of samples,
// and on a busy machine a slow pass can leave it full, so that the click's
// samples would be dropped.
void click_now(SDL_Point at)
{
    flush_action_queue();
    click_at_once(at);
}

// ---- what the front end shows

dialog *top_bar()
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && window->item_hit == handle_top_bar_item) return window;
    return nullptr;
}

bool login_screen_at_rest(i16 screen)
{
    return get_current_screen() == screen && dialog_at_rest(get_login_dialog());
}

dialog *lobby_frame() { return get_lobby_dialog(LOBBY_SLOT_FRAME); }

// In the gathering the same slot holds the gathering's frame.
dialog *gathering_frame() { return get_lobby_dialog(LOBBY_SLOT_FRAME); }

bool in_gathering()
{
    return game_globals && game_globals->shell_state != shell_state_game && dialog_at_rest(gathering_frame()) &&
           (get_front_end_flags() & FRONT_END_IN_GATHERING);
}

// The lobby chat's lines as "SENDER: TEXT".
std::vector<std::string> lobby_chat_lines()
{
    std::vector<std::string> lines;
    dialog *frame = lobby_frame();
    const void *data = nullptr;
    u16 size = 0;
    for (i32 row = 0; frame && get_list_item_row(frame, LOBBY_CHAT_ITEM, row, &data, &size); row++)
        if (size >= sizeof(chat_row)) {
            const chat_row *line = static_cast<const chat_row *>(data);
            lines.push_back(std::string(line->sender) + ": " + line->text);
        }
    return lines;
}

bool has_line(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> lobby_player_names()
{
    std::vector<std::string> names;
    for (i32 i = 0; i < get_lobby_copy_player_count(); i++)
        if (const network_player_data *player = get_lobby_copy_player(i))
            names.push_back(std::string(player->appearance.player_name,
                strnlen(player->appearance.player_name, sizeof player->appearance.player_name)));
    return names;
}

// The waits are timed: how many passes fill a second depends on what each
// draws and on how busy the machine is. Waits on the other players'
// processes are wide, as they start, log in and play on a busy machine too.
constexpr std::chrono::milliseconds PEER_WAIT{240000};
// And the front end's own steps: a few seconds on a quiet machine.
constexpr std::chrono::milliseconds FRONT_END_WAIT{60000};

class FinderRoad : public RoadGame {
protected:
    static void SetUpTestSuite()
    {
        setenv("KEST_LAN_BROADCAST", "loopback", 1);
        start_road_game("kest-finder-road");
        // As the game's start-up does: the main menu offers Multiplayer only with a protocol module.
        initialize_network_protocols();
    }
    void SetUp() override
    {
        RoadGame::SetUp();
        // A new player: no login record yet, and the local-network side last used.
        orbhaven_preferences *record = get_orbhaven_preferences();
        ASSERT_NE(record, nullptr);
        std::memset(record->user_name, 0, sizeof record->user_name);
        std::memset(record->first_name, 0, sizeof record->first_name);
        std::memset(record->password, 0, sizeof record->password);
        record->front_end_side = 1;
        save_orbhaven_preferences_record();
    }
    void TearDown() override
    {
        front_end_pass_observer = nullptr;
        gathering_pass_hook = nullptr;
        unsetenv("KEST_GAME_FINDER");
        RoadGame::TearDown();
    }
};

road_driver *active_road = nullptr;
void road_outside_pass()
{
    if (active_road) active_road->pass_outside_the_shell();
}

TEST_F(FinderRoad, log_in_chat_join_a_published_game_play_it_and_come_back)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    finder_program finder;
    ASSERT_TRUE(finder.launch({"ottilie", "bram", "cosima", "dorit"})) << "the game finder did not start";
    const std::string server = "127.0.0.1:" + std::to_string(finder.port);
    setenv("KEST_GAME_FINDER", server.c_str(), 1);

    // Two other players: one hosts and publishes a game for three, the other
    // joins the first game listed. Each answers our chat line, so that its own
    // comes while our lobby is on screen.
    peer_game_folder peers;
    const std::string manifest = std::string(KEST_CONTENT_DIR) + "/demo.kit";
    auto seat = [&](const char *user, i32 index, bool host, const char *say) {
        const std::string label = "seat" + std::to_string(index);
        std::vector<std::string> arguments = {"--play", host ? "--host-game" : "--join-game", "--server", server,
            "--user", user, "--password", "secret", "--say", say, "--say-after-players", "3", "--say-after-chat",
            "hello from otti", "--manifest", manifest,
            "--folder", peers.path + "/" + label, "--seat", std::to_string(index), "--players", "3", "--ticks",
            std::to_string(network_play::GAME_TICKS), "--digests", peers.path + "/" + label + ".digests", "--film",
            peers.path + "/" + label + ".film", "--linger-ms", "30000"};
        return start_peer_in_mode(peers.path, label, "finder", arguments);
    };
    std::vector<peer_process> seats = {seat("bram", 0, true, "evening all"), seat("cosima", 2, false, "ready when you are")};

    road_driver road;
    active_road = &road;
    front_end_pass_observer = road_outside_pass;
    gathering_pass_hook = road_outside_pass;
    game_trace played;
    std::unique_ptr<trace_scope> tracing;
    bool in_game_seen = false, network_game = false, back_in_gathering = false;
    u32 map_played = 0;
    game_end_note ended;
    std::vector<std::string> names_in_lobby, chat_seen, names_after;
    std::string room_tab, room_name, login_user, login_nickname;
    typist keys;
    i32 player_rows_drawn = 0;
    peer_process lookout;
    road.watch = [&] {
        ended.look();
        if (std::getenv("KEST_ROAD_TRACE")) {
            static std::string last;
            const std::string now = "screen " + std::to_string(get_current_screen()) + " mode " +
                std::to_string(get_front_end_mode()) + " flags " + std::to_string(get_front_end_flags()) +
                " shell " + std::to_string(game_globals ? game_globals->shell_state : -1);
            if (now != last) std::printf("front end: %s\n", (last = now).c_str());
        }
        // The host closes the game at once after its end, so the gathering
        // may close before it comes to rest.
        if (ended.tick && (get_front_end_flags() & FRONT_END_IN_GATHERING) &&
            (get_front_end_flags() & FRONT_END_BACK_AFTER_GAME))
            back_in_gathering = true;
        if (road_in_game()) {
            in_game_seen = true;
            network_game |= game_globals->game_kind == game_kind_network;
        }
    };

    // Every click is handed over at once, each press and release in an input
    // sample of its own: the front end's passes are not paced, and a release
    // sharing a sample with the next click's press would leave the item
    // pressed first holding that click.
    // ---- the main menu, the local-network side, then the game finder's
    road.then("the main menu settles", main_menu_settled,
        [&] { click_now(dialog_item_point(get_first_dialog(), MAIN_MULTIPLAYER)); }, FRONT_END_WAIT);
    road.then("the local-network side opens", [] { return dialog_at_rest(get_join_dialog()) && top_bar(); },
        [&] { click_now(dialog_item_point(top_bar(), TOP_BAR_GAME_FINDER)); }, FRONT_END_WAIT);
    // ---- a new player: the account and nickname steps, then the password
    road.then("the login dialog opens", [] { return login_screen_at_rest(SCREEN_LOGIN); },
        [&] { click_now(dialog_item_point(get_login_dialog(), LOGIN_SETUP)); }, FRONT_END_WAIT);
    road.then("the account step opens", [] { return login_screen_at_rest(SCREEN_ACCOUNT); }, nullptr,
        FRONT_END_WAIT);
    road.then("the user name is typed", [&] { return keys.type(get_login_dialog(), ACCOUNT_USER_NAME, "ottilie"); },
        [&] { click_now(dialog_item_point(get_login_dialog(), LOGIN_SETUP)); }, FRONT_END_WAIT);
    road.then("the nickname step opens", [] { return login_screen_at_rest(SCREEN_NICKNAME); }, nullptr,
        FRONT_END_WAIT);
    road.then("the nickname is typed", [&] { return keys.type(get_login_dialog(), NICKNAME_NAME, "otti"); },
        [&] { click_now(dialog_item_point(get_login_dialog(), LOGIN_SETUP)); }, FRONT_END_WAIT);
    road.then("the login dialog shows again", [] { return login_screen_at_rest(SCREEN_LOGIN); }, [&] {
        login_user = get_front_end_login_record()->user_name;
        login_nickname = get_front_end_login_record()->first_name;
    }, FRONT_END_WAIT);
    road.then("the password is typed", [&] { return keys.type(get_login_dialog(), LOGIN_PASSWORD, "secret"); },
        [&] { click_now(dialog_item_point(get_login_dialog(), LOGIN_LOG_ON)); }, FRONT_END_WAIT);

    // ---- the lobby: the room, both other players, the chat both ways
    // The other players build the demo data set before they log in: that takes a while.
    road.then("the lobby shows the room with both other players", [] {
        dialog *pane = get_lobby_dialog(LOBBY_SLOT_PLAYER_PANE);
        return get_front_end_mode() == FRONT_END_MODE_LOBBY && dialog_at_rest(lobby_frame()) && dialog_at_rest(pane) &&
               get_lobby_copy_player_count() >= 3 && get_list_item_row_count(pane, LOBBY_PLAYER_LIST) >= 3;
    }, [&] {
        names_in_lobby = lobby_player_names();
        room_name = get_current_room_name();
        char text[BUTTON_LABEL_SIZE] = {};
        if (dialog *tab = dialog_with_item(LOBBY_ROOM_TAB)) get_button_text(tab, LOBBY_ROOM_TAB, text);
        room_tab = text;
        dialog *pane = get_lobby_dialog(LOBBY_SLOT_PLAYER_PANE);
        list_box *list = get_list_item_box(pane, LOBBY_PLAYER_LIST);
        if (list) {
            rectangle view = {};
            get_screen_view_rectangle(&view);
            const screen_pixels frame = read_screen_pixels();
            const i32 left = view.left + pane->bounds.left + list->bounds.left;
            const i32 top = view.top + pane->bounds.top + list->bounds.top + list->vertical_margin;
            const i32 row_height = list->row_count ? list->rows[0].height : 0;
            if (row_height > 0)
                player_rows_drawn = drawn_rows(frame, left, top, list->bounds.right - list->bounds.left,
                    row_height * 4, row_height);
        }
    }, PEER_WAIT);
    road.then("the chat line is typed",
        [&] { return keys.type(lobby_frame(), LOBBY_CHAT_EDIT, "hello from otti"); }, nullptr, FRONT_END_WAIT);
    // Return sends it (the frame's send button is its hidden default item).
    road.then("Return is pressed", [&] { return keys.tap(SDL_SCANCODE_RETURN); }, nullptr, FRONT_END_WAIT);
    road.then("the other players' lines and ours show in the chat", [] {
        const std::vector<std::string> lines = lobby_chat_lines();
        return has_line(lines, "evening all") && has_line(lines, "ready when you are") &&
               has_line(lines, "hello from otti");
    }, [&] { chat_seen = lobby_chat_lines(); }, PEER_WAIT);

    // ---- the published game, joined from the games pane
    road.then("the published game is listed", [] {
        dialog *pane = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE);
        return (get_front_end_flags() & FRONT_END_GAMES_PANE) && dialog_at_rest(pane) && dialog_at_rest(lobby_frame()) &&
               get_list_item_row_count(pane, LOBBY_GAME_LIST) == 1;
    }, [&] {
        click_now(list_row_on_screen(get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE), LOBBY_GAME_LIST, 0));
    }, PEER_WAIT);
    // Join is enabled once the lobby has taken the row's selection.
    road.then("the game's row is selected and Join enabled", [] {
        network_game_record chosen;
        return dialog_at_rest(lobby_frame()) &&
               get_selected_game(get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE), LOBBY_GAME_LIST, &chosen) &&
               is_dialog_item_enabled(lobby_frame(), LOBBY_JOIN);
    }, [&] {
        // The game's digests are taken from its first tick on.
        tracing = std::make_unique<trace_scope>(&played);
        click_now(dialog_item_point(lobby_frame(), LOBBY_JOIN));
    }, FRONT_END_WAIT);
    // Everyone must be ready before the host starts: Ready in the gathering.
    road.then("the gathering opens with Ready", [&] {
        dialog *frame = gathering_frame();
        return in_gathering() && find_dialog_item(frame, FRAME_READY) && is_dialog_item_enabled(frame, FRAME_READY);
    }, [&] { click_now(dialog_item_point(gathering_frame(), FRAME_READY)); }, PEER_WAIT);
    road.then("the host starts the game once all are ready", [&] { return road_in_game(); }, [&] {
        const auto setup = get_shell_game_setup();
        map_played = setup->parameters.head.mesh_tag;
    }, PEER_WAIT);
    // The time limit ends the game; the game goes back to the gathering, and
    // as the host leaves it, to the lobby.
    // The host's going is told: the message, closed by its OK.
    std::string told;
    road.then("the game ends and the lobby shows again", [&] {
        if (!ended.tick || !game_globals || game_globals->shell_state == shell_state_game) return false;
        if (dialog *message = host_lost_message(); message && dialog_at_rest(message)) {
            if (told.empty()) told = static_text_of(message, 4);
            if (road.waited() % 30 == 0) road.click(dialog_item_point(message, 1));
            return false;
        }
        return !(get_front_end_flags() & FRONT_END_IN_GATHERING) && get_front_end_mode() == FRONT_END_MODE_LOBBY &&
               dialog_at_rest(lobby_frame());
    }, [&] { tracing.reset(); }, PEER_WAIT);
    road.then("the game is gone from the games pane", [] {
        dialog *pane = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE);
        return get_lobby_copy_game_count() == 0 && get_lobby_copy_player_count() == 3 &&
               (!pane || get_list_item_row_count(pane, LOBBY_GAME_LIST) <= 0);
    }, [&] {
        names_after = lobby_player_names();
        // Someone else logging in now sees what the server lists.
        lookout = start_peer_in_mode(peers.path, "lookout", "finder",
            {"--server", server, "--user", "dorit", "--password", "secret", "--run-ms", "3000"});
    }, PEER_WAIT);
    road.then("the lookout has looked", [&] {
        int status = 0;
        if (waitpid(lookout.pid, &status, WNOHANG) != lookout.pid) return false;
        lookout.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }, nullptr, PEER_WAIT);

    // ---- out: the lobby's Leave, the top bar's Leave, Quit
    road.then("the lobby settles for leaving", [] { return dialog_at_rest(lobby_frame()); },
        [&] { click_now(dialog_item_point(lobby_frame(), LOBBY_LEAVE)); }, FRONT_END_WAIT);
    road.then("the login dialog shows after the lobby", [] { return login_screen_at_rest(SCREEN_LOGIN) && top_bar(); },
        [&] { click_now(dialog_item_point(top_bar(), TOP_BAR_LEAVE)); }, FRONT_END_WAIT);
    road.then("the main menu shows again", main_menu_settled, [&] {
        EXPECT_FALSE(metaserver_client_connected()) << "the game finder's connection stayed open";
        click_now(dialog_item_point(get_first_dialog(), MAIN_QUIT));
    }, FRONT_END_WAIT);
    road.then("Quit leaves the game", game_is_quitting, nullptr, 600);

    const std::string failure = road.run(std::numeric_limits<i32>::max());
    tracing.reset();
    active_road = nullptr;
    for (peer_process &peer : seats) wait_peer(peer, failure.empty() ? 90 : 5);
    if (lookout.pid > 0 && lookout.exit_status == -1) wait_peer(lookout, 10);
    for (const peer_process &peer : seats) std::printf("%s\n", network_play::log_text(peer).c_str());
    ASSERT_EQ(failure, "") << "the road stopped at: " << failure;
    EXPECT_EQ(told, get_networking_string(NETWORKING_DISCONNECTED)) << "the host left without a word to the player";

    // The new player's account and nickname steps filled the login record.
    EXPECT_EQ(login_user, "ottilie");
    EXPECT_EQ(login_nickname, "otti");
    // The lobby: the room, the two other players listed and drawn, and the chat both ways.
    EXPECT_FALSE(room_name.empty());
    EXPECT_EQ(room_tab, room_name) << "the room's name is not on its tab";
    EXPECT_TRUE(has_line(names_in_lobby, "bram") && has_line(names_in_lobby, "cosima") &&
                has_line(names_in_lobby, "otti"))
        << ::testing::PrintToString(names_in_lobby);
    EXPECT_GE(player_rows_drawn, 3) << "the player list's rows are not drawn";
    for (const peer_process &peer : seats) {
        bool heard = false;
        for (const std::string &line : lines_starting(log_lines(peer), "room-chat "))
            heard |= line.find("text=hello from otti") != std::string::npos;
        EXPECT_TRUE(heard) << "our chat line never reached " << peer.log_path;
    }

    // The game was played here to its end with the peers, as a network game on the network map.
    EXPECT_TRUE(in_game_seen && network_game);
    EXPECT_EQ(map_played, NETWORK_MAP);
    EXPECT_TRUE(back_in_gathering) << "the game did not go back to the gathering after the game";
    for (const peer_process &peer : seats)
        EXPECT_EQ(lines_starting(log_lines(peer), "end barrier passed").size(), 1u) << network_play::log_text(peer);

    // After the game: the host withdrew it, and everyone is back in the room.
    EXPECT_TRUE(has_line(names_after, "bram") && has_line(names_after, "cosima") && has_line(names_after, "otti"))
        << ::testing::PrintToString(names_after);
    EXPECT_EQ(lookout.exit_status, 0);
    const std::vector<std::string> lookout_lines = log_lines(lookout);
    const std::vector<std::string> counts = lines_starting(lookout_lines, "players ");
    ASSERT_FALSE(counts.empty()) << network_play::log_text(lookout);
    EXPECT_EQ(counts.back(), "players 4") << network_play::log_text(lookout);
    EXPECT_TRUE(lines_starting(lookout_lines, "game name=").empty()) << "the played game is still listed\n"
                                                                     << network_play::log_text(lookout);
    for (const char *name : {"bram", "cosima", "otti"}) {
        bool listed = false;
        for (const std::string &line : lines_starting(lookout_lines, "player id="))
            listed |= line.find(std::string("name=") + name) != std::string::npos;
        EXPECT_TRUE(listed) << name << " is not in the room after the game\n" << network_play::log_text(lookout);
    }

    // Every seat's digests agree, and every film replays with them.
    expect_one_road_game(ticks_before(played, ended.tick), ended.tick,
        {seat_in_folder(peers.path, seats[0], 0), seat_in_folder(peers.path, seats[1], 2)});
}

}  // namespace
