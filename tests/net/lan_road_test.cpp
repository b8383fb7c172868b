// A game on the local network as players meet it, with real processes on
// loopback: this process runs the game itself, offscreen, every click and key
// a real SDL event, and the other seats are kest_net_peer play processes,
// each with its own game folder. The game hosts and a peer joins it; the game
// is played to its end, every seat's per-tick digests are the same, and every
// film (the game's own too) replays headless with those digests.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/game_data.h"
#include "game/lifecycle.h"
#include "core/players.h"
#include "core/recording.h"
#include "game/shell.h"
#include "dialogs/banner_colour_number.h"
#include "dialogs/buttons.h"
#include "dialogs/control_registry.h"
#include "dialogs/list_box.h"
#include "dialogs/simple_controls.h"
#include "dialogs/statistics_controls.h"
#include "interface/action_queue.h"
#include "interface/game_preferences.h"
#include "interface/map_list.h"
#include "interface/overhead_map.h"
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"
#include "net_screens/gathering.h"
#include "net_screens/lobby_screen.h"
#include "net/lan_browser.h"
#include "net/networking_preferences.h"
#include "net_screens/login_dialogs.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "net/transport.h"
#include "foundation/tag_files.h"
#include "support/demo_data.h"
#include "support/net_peers.h"
#include "support/network_play.h"
#include "support/road_driver.h"
#include "support/sdl_driver.h"
#include "support/road_game.h"
#include "support/road_seats.h"
#include "support/scripted_game.h"
#include "support/demo_on_screen.h"
#include "support/tag_folder.h"
#include "support/tick_digest.h"
#include "support/typist.h"

namespace {

constexpr i16 MAIN_MULTIPLAYER = 2, MAIN_QUIT = 7;
constexpr i16 FRAME_LEAVE = 3, FRAME_START = 10;
constexpr i16 SET_UP_MAP = 3, SET_UP_TIME_LIMIT = 24, MAP_LIST = 666;
constexpr u32 NETWORK_MAP = '01yu';
constexpr i32 SHORTEST_TIME_LIMIT = 1800;  // a minute of game time
constexpr i16 RESULTS_TABLE = 1040;          // the results pane's table

class LanRoad : public RoadGame {
protected:
    static void SetUpTestSuite()
    {
        setenv("KEST_LAN_BROADCAST", "loopback", 1);
        start_road_game("kest-lan-road");
        // As the game's start-up does: the main menu offers Multiplayer only with a protocol module.
        initialize_network_protocols();
    }
    void SetUp() override
    {
        RoadGame::SetUp();
        orbhaven_preferences *login = get_orbhaven_preferences();
        ASSERT_NE(login, nullptr);
        std::snprintf(login->first_name, sizeof login->first_name, "%s", "Lena");
        std::snprintf(login->second_name, sizeof login->second_name, "%s", "Harriers");
        save_orbhaven_preferences_record();
    }
};

void set_front_end_side(u16 side)
{
    get_orbhaven_preferences()->front_end_side = side;
    save_orbhaven_preferences_record();
}

// ---------------------------------------------------------------- what is on screen

dialog *gathering_frame() { return get_lobby_dialog(LOBBY_SLOT_FRAME); }

bool set_up_pane_shown()
{
    dialog *pane = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE);
    return pane && (get_front_end_flags() & FRONT_END_HOST_SETUP_PANE) && find_dialog_item(pane, SET_UP_TIME_LIMIT) &&
           dialog_at_rest(pane) && dialog_at_rest(gathering_frame());
}

// A point inside the lower (decreasing) arrow of a number item.
SDL_Point number_down_arrow(dialog *window, i16 item)
{
    rectangle bounds = {};
    get_dialog_item_rectangle(window, item, &bounds);
    const i32 width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    const i32 side = std::min(height, width / 2);
    return dialog_item_point(window, item, 1.0f - float(side) / 2.0f / float(width), 0.75f);
}

bool in_gathering()
{
    return game_globals && game_globals->shell_state != shell_state_game && dialog_at_rest(gathering_frame()) &&
           (get_front_end_flags() & FRONT_END_IN_GATHERING);
}

// The front end's and the gathering's loops run passes of their own, outside
// the shell's: the road's steps run on those too.
// Those loops do not wait for the next frame as the shell does: each pass is
// held to a frame's length, so that a key held a few passes is held as long as
// a finger holds it and the 30 Hz input thread sees it.
road_driver *running_road = nullptr;
void road_pass_outside_the_shell()
{
    static std::chrono::steady_clock::time_point last;
    const auto frame = std::chrono::milliseconds(33);
    const auto now = std::chrono::steady_clock::now();
    if (now - last < frame) std::this_thread::sleep_for(frame - (now - last));
    last = std::chrono::steady_clock::now();
    if (running_road) running_road->pass_outside_the_shell();
}

// Runs a road with the steps on every pass, the front end's included.
std::string run_road(road_driver &road)
{
    running_road = &road;
    front_end_pass_observer = road_pass_outside_the_shell;
    gathering_pass_hook = road_pass_outside_the_shell;
    const std::string failure = road.run(200000);
    front_end_pass_observer = nullptr;
    gathering_pass_hook = nullptr;
    running_road = nullptr;
    return failure;
}

// ---------------------------------------------------------------- the seats beside the game

struct peer_seat {
    std::string label;
    peer_process process;
    std::string digests, film;
};

peer_seat start_play_peer(const std::string &folder, const std::string &label, i32 seat, i32 players,
    std::vector<std::string> role)
{
    peer_seat peer;
    peer.label = label;
    peer.digests = folder + "/" + label + ".digests";
    peer.film = folder + "/" + label + ".film";
    std::vector<std::string> arguments = {"--manifest", std::string(KEST_CONTENT_DIR) + "/demo.kit", "--folder",
        folder + "/" + label, "--seat", std::to_string(seat), "--players", std::to_string(players), "--digests",
        peer.digests, "--film", peer.film, "--game-code", "kest"};
    arguments.insert(arguments.end(), role.begin(), role.end());
    peer.process = start_peer_in_mode(folder, label, "play", arguments);
    return peer;
}

// Every seat's digests agree, and every film replays headless with them.
void expect_one_game(const std::vector<tick_digest> &ours, u32 ended_tick, const std::vector<peer_seat> &peers)
{
    std::vector<road_seat> seats;
    for (const peer_seat &peer : peers) seats.push_back({peer.label, &peer.process, peer.digests, peer.film});
    expect_one_road_game(ours, ended_tick, seats);
}


// The road's last steps from the main menu (Quit), run; then the seats are
// waited for and a stopped road is reported with every seat's log (and the
// end of the game's own log when KEST_ROAD_TRACE is set). Empty when the road ran to its end.
std::string quit_and_run(road_driver &road, const std::string &menu_step, std::unique_ptr<trace_scope> &tracing,
    std::vector<peer_seat> &seats, const std::string &game_log)
{
    road.then(menu_step, main_menu_settled, [&] {
        road.click(dialog_item_point(get_first_dialog(), MAIN_QUIT), 2);
    }, 3600);
    road.then("Quit leaves the game", game_is_quitting, nullptr, 600);
    const std::string failure = run_road(road);
    tracing.reset();
    for (peer_seat &peer : seats) wait_peer(peer.process, 120);
    if (!failure.empty() && std::getenv("KEST_ROAD_TRACE")) std::system(("tail -40 " + game_log).c_str());
    std::string logs;
    for (const peer_seat &peer : seats) logs += peer.label + ":\n" + network_play::log_text(peer.process);
    EXPECT_EQ(failure, "") << "the road stopped at: " << failure << "\n" << logs;
    return failure;
}

// What the player does first in a network game on screen: the camera shows
// our own units from the start, no player list stands open and the overhead
// map has opened with our units on it; a band selects our units and a click on open
// ground moves them, Control with a click attacks the place. Both orders are
// the player's own commands in the game's command stream.
struct mouse_orders {
    size_t commands_before = 0;
    SDL_Point ground = {};
    i32 band_units = 0;
    bool moved = false, attacked = false;
};

void give_orders_by_mouse(road_driver &road, const game_trace &played, mouse_orders &orders)
{
    road.then("the camera starts on our own units", [&] {
        return road.waited() > 30 && !units_in_view(local_team_index, true).empty();
    }, [&] {
        EXPECT_FALSE(get_player_chooser_shown());
        const dialog *chooser = get_game_interface_dialog(bar_player_chooser);
        EXPECT_TRUE(!chooser || chooser->opacity == 0.0f) << "the player list is drawn though nothing opened it";
        EXPECT_TRUE(overhead_map_is_open()) << "the overhead map did not open";
        EXPECT_GT(overhead_map_pixels(read_screen_pixels(), true), 0) << "our units are not on the overhead map";
        drag_band_around(road, points_of_units_in_view(local_team_index));
    }, 150);
    road.then("the band selects our units", [&] {
        const std::vector<i16> chosen = selected_units();
        const bool ours = !chosen.empty() && std::all_of(chosen.begin(), chosen.end(), [](i16 unit) {
            return get_monster(unit)->team == local_team_index;
        });
        if (road.waited() > 20 && get_pointer_state() == pointer_idle && ours) return true;
        // A machine too loaded to sample the drag between its passes loses
        // it, as a player's stalled game would, and a unit of another camp
        // may have walked into the band: the player drags again, around
        // where our units stand now.
        if (road.waited() % 100 == 99 && get_pointer_state() == pointer_idle) {
            const std::vector<SDL_Point> points = points_of_units_in_view(local_team_index);
            if (!points.empty()) drag_band_around(road, points);
        }
        return false;
    }, [&] {
        orders.band_units = i32(selected_units().size());
        for (i16 unit : selected_units()) EXPECT_EQ(get_monster(unit)->team, local_team_index);
        orders.commands_before = played.commands.size();
        // Open ground a little ahead of them: a click there moves them.
        orders.ground = open_ground_near({get_screen_width() / 2, get_screen_height() / 2 - 40});
        road.click(orders.ground, 2);
    }, 400);
    road.then("the move is in the command stream", [&] {
        return command_taken(played, orders.commands_before, {movement_command}, local_player_index);
    }, [&] {
        orders.moved = true;
        orders.commands_before = played.commands.size();
        road.key(SDL_SCANCODE_LCTRL, true, 4);
        road.click(open_ground_near({orders.ground.x - 60, orders.ground.y - 20}), 8);
        road.key(SDL_SCANCODE_LCTRL, false, 16);
    }, 300);
    road.then("the attack is in the command stream", [&] {
        return command_taken(played, orders.commands_before, {attack_location_command, attack_command},
            local_player_index);
    }, [&] { orders.attacked = true; }, 300);
}
}  // namespace

// The game hosts: Multiplayer, the local network's Host (Return, the join
// dialog's default while nothing is listed), the set-up pane's map chooser
// (Return is its OK) for the network map and the shortest time limit; a peer
// joins at the port the game hosts on; Start; the skirmish ends (one team
// left, or the time limit) and the game goes back to the gathering; Leave goes
// back to the main menu, and Quit.
TEST_F(LanRoad, the_game_hosts_and_a_peer_joins_it)
{
    set_front_end_side(1);
    peer_game_folder peers;
    std::vector<peer_seat> seats;
    road_driver road;
    game_trace played;
    std::unique_ptr<trace_scope> tracing;
    u32 last_tick = 0;
    game_end_note ended;
    i32 players_in_list = 0, clicks_on_time_limit = 0;
    u16 port = 0;
    i32 host_retries = 0;
    u32 map_played = 0, time_limit_played = 0;
    bool returned_to_gathering = false;
    road.watch = [&] {
        ended.look();
        if (tracing && game_globals && game_globals->shell_state == shell_state_game) last_tick = game_globals->game_time;
    };

    road.then("the main menu settles", main_menu_settled, [&] {
        road.click(dialog_item_point(get_first_dialog(), MAIN_MULTIPLAYER), 2);
    });
    road.then("the local network's join dialog settles", [] {
        dialog *join = get_join_dialog();
        return join && dialog_at_rest(join) && get_front_end_mode() == FRONT_END_MODE_LOCAL_NETWORK;
    }, [&] {
        // Nothing is listed: Return is the Host button.
        EXPECT_FALSE(is_dialog_item_enabled(get_join_dialog(), JOIN_JOIN_BUTTON));
        road.tap(SDL_SCANCODE_RETURN, 2);
    });
    // Hosting binds the game port: while another program holds it, Host does
    // nothing, and the player tries again a little later.
    road.then("Host opens the gathering with the set-up pane", [&] {
        if (set_up_pane_shown()) return true;
        if (road.waited() % 300 == 299 && dialog_at_rest(get_join_dialog())) {
            host_retries++;
            road.tap(SDL_SCANCODE_RETURN);
        }
        return false;
    }, [&] {
        port = library_host_port(get_network_library());
        EXPECT_NE(port, 0);
        // The map's button opens the chooser.
        road.click(dialog_item_point(get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE), SET_UP_MAP), 2);
    }, 18000);
    road.then("the map chooser settles", [] {
        dialog *chooser = dialog_with_item(MAP_LIST);
        return chooser && dialog_at_rest(chooser);
    }, [&] {
        // The first row; the next while it is not the network map.
        road.click(dialog_item_point(dialog_with_item(MAP_LIST), MAP_LIST, 0.5f, 0.03f), 2);
    }, 600);
    road.then("the network map is chosen in the chooser", [&] {
        dialog *chooser = dialog_with_item(MAP_LIST);
        return chooser && get_map_list_checksum(chooser, MAP_LIST) == NETWORK_MAP && dialog_at_rest(chooser);
    }, [&] {
        // Return is the chooser's OK.
        road.tap(SDL_SCANCODE_RETURN, 2);
    }, 600);
    road.then("the set-up shows the network map", [] {
        return !dialog_with_item(MAP_LIST) && get_host_game_copy() &&
               get_host_game_copy()->parameters.head.mesh_tag == NETWORK_MAP;
    }, nullptr, 600);
    // The time limit's down arrow, clicked until the shortest.
    road.then("the time limit is the shortest", [&] {
        dialog *pane = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE);
        if (!pane || !dialog_at_rest(pane)) return false;
        if (get_number_value(pane, SET_UP_TIME_LIMIT) <= SHORTEST_TIME_LIMIT &&
            get_host_game_copy()->parameters.head.time_limit <= u32(SHORTEST_TIME_LIMIT))
            return true;
        if (road.waited() % 12 == 0) {
            road.click(number_down_arrow(pane, SET_UP_TIME_LIMIT));
            clicks_on_time_limit++;
        }
        return false;
    }, [&] {
        // The peer joins at the game's own port, the one the game hosts on.
        seats.push_back(start_play_peer(peers.path, "joiner", 1, 2,
            {"--join", "127.0.0.1:" + std::to_string(port), "--ticks", std::to_string(SHORTEST_TIME_LIMIT)}));
    }, 1200);
    road.then("the peer arrives, ready, and Start is enabled", [&] {
        return get_network_player_count() == 2 && get_network_player(1)->word_16 &&
               is_dialog_item_enabled(gathering_frame(), FRAME_START) && dialog_at_rest(gathering_frame());
    }, [&] {
        players_in_list = get_network_player_count();
        tracing = std::make_unique<trace_scope>(&played);
        road.click(dialog_item_point(gathering_frame(), FRAME_START), 2);
    }, 18000);
    road.then("the game starts", road_in_game, [&] {
        const auto setup = get_shell_game_setup();
        map_played = setup->parameters.head.mesh_tag;
        time_limit_played = setup->parameters.head.time_limit;
    }, 3600);
    mouse_orders orders;
    give_orders_by_mouse(road, played, orders);
    // Back in the gathering the results pane shows the game's score table:
    // a row for each of the two players, drawn.
    i32 result_rows = -1;
    road.then("the game ends and goes back to the gathering", [&] {
        if (in_gathering() && (get_front_end_flags() & FRONT_END_BACK_AFTER_GAME)) returned_to_gathering = true;
        dialog *results = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE);
        return returned_to_gathering && ended.tick && results && dialog_at_rest(results);
    }, [&] {
        dialog *results = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE);
        rectangle table = {}, view = {};
        if (results && find_dialog_item(results, RESULTS_TABLE) && is_dialog_item_visible(results, RESULTS_TABLE) &&
            get_dialog_item_rectangle(results, RESULTS_TABLE, &table)) {
            get_screen_view_rectangle(&view);
            const i32 left = table.left + results->bounds.left + view.left, top = table.top + results->bounds.top + view.top;
            result_rows = drawn_rows(read_screen_pixels(), left, top, table.right - table.left,
                table.bottom - table.top, STATISTICS_TABLE_ROW_HEIGHT);
            EXPECT_EQ(get_statistics_table_kind(results, RESULTS_TABLE), 0) << "the score table";
        }
        tracing.reset();
        dialog *frame = gathering_frame();
        road.click(dialog_item_point(frame, FRAME_LEAVE), 2);
    }, 12000);
    const std::string failure =
        quit_and_run(road, "Leave goes back to the main menu", tracing, seats, folder->root.string() + "/kest_log.txt");
    EXPECT_EQ(players_in_list, 2);
    EXPECT_EQ(map_played, NETWORK_MAP);
    EXPECT_EQ(time_limit_played, u32(SHORTEST_TIME_LIMIT));
    EXPECT_GE(result_rows, 2) << "the results table after the game";
    std::fflush(stdout);
    std::printf("road: the game ended at tick %u (last %u) after %d passes; Host pressed again %d times, the time "
                "limit's arrow clicked %d times\n", ended.tick, last_tick, road.passes(), host_retries, clicks_on_time_limit);
    ASSERT_EQ(failure, "");
    expect_one_game(ticks_before(played, ended.tick), ended.tick, seats);
}

namespace {

constexpr i16 FRAME_READY = 8;
constexpr u32 LOOPBACK = 0x7F000001;

dialog *top_bar()
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && window->item_hit == handle_top_bar_item) return window;
    return nullptr;
}

// A peer hosts on the game port under the game's code, two more peers join
// it, and the game joins it: found in the join dialog's list by broadcast
// (the row selected, Join) or by its address typed into the dialog (Join By
// IP); the gathering, Ready; the host starts, the skirmish is played to its
// end, the game goes back to the gathering until the host leaves it, and the
// top bar's Leave goes back to the main menu.
void join_a_peer_hosting(bool by_address, const std::string &game_log)
{
    set_front_end_side(1);
    peer_game_folder peers;
    std::vector<peer_seat> seats;
    // The host waits for the game and the two other peers.
    seats.push_back(start_play_peer(peers.path, "host", 0, 4,
        {"--host", "--port", std::to_string(game_port()), "--port-file", peers.path + "/host.port", "--ticks",
            std::to_string(SHORTEST_TIME_LIMIT)}));
    ASSERT_EQ(network_play::wait_long_for_port(peers.path + "/host.port"), game_port())
        << network_play::log_text(seats[0].process);
    for (i32 seat : {2, 3})
        seats.push_back(start_play_peer(peers.path, "joiner" + std::to_string(seat), seat, 4,
            {"--join", "127.0.0.1:" + std::to_string(game_port())}));

    road_driver road;
    game_trace played;
    std::unique_ptr<trace_scope> tracing;
    game_end_note ended;
    road.watch = [&] { ended.look(); };
    bool back_in_gathering = false, left_by_top_bar = false;
    road.then("the main menu settles", main_menu_settled, [&] {
        road.click(dialog_item_point(get_first_dialog(), MAIN_MULTIPLAYER), 2);
    });
    if (by_address) {
        road.then("the local network's join dialog settles", [] {
            dialog *join = get_join_dialog();
            return join && dialog_at_rest(join) && get_front_end_mode() == FRONT_END_MODE_LOCAL_NETWORK;
        }, nullptr, 1800);
        // Typed a key at a time and checked as it goes: a pass that stalls
        // with a key down on a loaded machine makes the key repeat.
        auto keys = std::make_shared<typist>();
        road.then("the address is typed and button 3 reads Join By IP", [keys] {
            dialog *join = get_join_dialog();
            if (!keys->type(join, JOIN_ADDRESS, "127.0.0.1")) return false;
            char label[BUTTON_LABEL_SIZE] = {};
            get_button_text(join, JOIN_JOIN_BUTTON, label);
            return std::string(label) == "Join By IP" && is_dialog_item_enabled(join, JOIN_JOIN_BUTTON) &&
                   dialog_at_rest(join);
        }, [&] { road.click(dialog_item_point(get_join_dialog(), JOIN_JOIN_BUTTON), 2); }, 6000);
    } else {
        road.then("the peer's game is listed", [] {
            dialog *join = get_join_dialog();
            return join && dialog_at_rest(join) && find_game_row(join, JOIN_GAME_LIST, LOOPBACK) >= 0;
        }, [&] {
            dialog *join = get_join_dialog();
            road.click(list_row_on_screen(join, JOIN_GAME_LIST, find_game_row(join, JOIN_GAME_LIST, LOOPBACK)), 2);
        }, 1800);
        road.then("selecting it enables Join", [] {
            network_game_record selected = {};
            dialog *join = get_join_dialog();
            return join && get_selected_game(join, JOIN_GAME_LIST, &selected) && selected.host_address == LOOPBACK &&
                   is_dialog_item_enabled(join, JOIN_JOIN_BUTTON) && dialog_at_rest(join);
        }, [&] { road.click(dialog_item_point(get_join_dialog(), JOIN_JOIN_BUTTON), 2); }, 300);
    }
    road.then("Join opens the gathering", [] {
        return in_gathering() && find_dialog_item(gathering_frame(), FRAME_READY) &&
               is_dialog_item_enabled(gathering_frame(), FRAME_READY);
    }, [&] {
        tracing = std::make_unique<trace_scope>(&played);
        road.click(dialog_item_point(gathering_frame(), FRAME_READY), 2);
    }, 3600);
    road.then("the host starts the game once all are ready", road_in_game, nullptr, 18000);
    mouse_orders orders;
    give_orders_by_mouse(road, played, orders);
    // After the game the host leaves: the game goes back to the gathering,
    // which ends as the host goes, and on to the main menu (or to the local
    // network's screen, whose top bar's Leave goes there).
    // The player is told why: the message that the host is gone, closed by its OK.
    std::string told;
    road.then("the game ends and the host leaves", [&] {
        if (in_gathering() && (get_front_end_flags() & FRONT_END_BACK_AFTER_GAME)) back_in_gathering = true;
        if (!ended.tick || !game_globals || game_globals->shell_state == shell_state_game) return false;
        if (dialog *message = host_lost_message(); message && dialog_at_rest(message)) {
            if (told.empty()) told = static_text_of(message, 4);
            if (road.waited() % 30 == 0) road.click(dialog_item_point(message, 1));
            return false;
        }
        return main_menu_settled() || (get_join_dialog() && dialog_at_rest(get_join_dialog()) && dialog_at_rest(top_bar()));
    }, [&] {
        tracing.reset();
        if (get_join_dialog()) {
            left_by_top_bar = true;
            road.click(dialog_item_point(top_bar(), 3), 2);
        }
    }, 12000);
    const std::string failure = quit_and_run(road, "the main menu shows again", tracing, seats, game_log);
    std::printf("road: back in the gathering %d, left by the top bar %d\n", back_in_gathering, left_by_top_bar);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(told, get_networking_string(NETWORKING_DISCONNECTED)) << "the host left without a word to the player";
    expect_one_game(ticks_before(played, ended.tick), ended.tick, seats);
}

}  // namespace

TEST_F(LanRoad, the_game_finds_a_peer_hosting_and_joins_it) 
{
    join_a_peer_hosting(false, folder->root.string() + "/kest_log.txt");
}

TEST_F(LanRoad, the_game_joins_a_peer_by_its_typed_address) 
{
    join_a_peer_hosting(true, folder->root.string() + "/kest_log.txt");
}
