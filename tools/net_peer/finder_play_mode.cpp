// Finder mode with --play: a played game found through the game finder.
#include "net_peer/finder_client.h"
#include "net_peer/play_mode.h"

#include "net/game_records.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/networking_preferences.h"
#include "net/transport.h"
#include "platform/sockets.h"
#include "foundation/system.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace net_peer {

// Finder mode with --play: logs in, then hosts and publishes a game or joins
// the first game listed, and plays it as mode play does; back in the lobby
// the host withdraws its game and the seat stays a while, logging the lobby.
int finder_play_main(int argc, char **argv)
{
    std::string server = "127.0.0.1:6321", user = "peer", password, say, say_after_chat;
    i32 say_after = 0;
    u32 linger_ms = 3000;
    bool host_game = false, join_game = false, port_given = false;
    u16 host_port = game_port();
    // A second argument list for play_main, shaped like a real command line: options handled here
    // are left out, and the rest are passed on unchanged.
    std::vector<std::string> play_arguments = {argv[0], "play"};
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        if (option == "--play") continue;
        if (option == "--host-game") {
            // The flag is both kept and translated, since play mode calls it --host. Joining adds
            // no argument, because the address is known only once a game is listed.
            host_game = true;
            play_arguments.push_back("--host");
            continue;
        }
        if (option == "--join-game") { join_game = true; continue; }
        if (option == "--misbehave") { play_arguments.push_back(option); continue; }
        const char *value = index + 1 < argc ? argv[index + 1] : nullptr;
        if (!value) { std::fprintf(stderr, "%s needs a value\n", option.c_str()); return 1; }
        index++;
        if (take_login_option(option, value, server, user, password, say, say_after)) continue;
        if (option == "--say-after-chat") say_after_chat = value;
        else if (option == "--linger-ms") linger_ms = u32(std::strtoul(value, nullptr, 10));
        else {
            // Read here for the port check made in the lobby, and also passed on so that play mode
            // hosts on the same port. A value of 0 skips that check.
            if (option == "--port") {
                port_given = true;
                host_port = u16(std::atoi(value));
            }
            play_arguments.push_back(option);
            play_arguments.push_back(value);
        }
    }
    // Equal flags mean both or neither was given; exactly one role is needed.
    if (host_game == join_game) return play_failure("finder --play takes --host-game or --join-game");
    // The game's joiners reach a listed game on the game port.
    if (host_game && !port_given) play_arguments.insert(play_arguments.end(), {"--port", std::to_string(game_port())});

    // Declared outside the hook that logs in, because the metaserver status block keeps pointing
    // to it through the game and the lobby stay afterwards.
    network_player_data player = {};
    network_game_record published = {};
    bool said = say.empty(), is_published = false;
    // True at once when no chat line is being waited for; otherwise any remembered room line
    // containing the text counts, wherever in the line it appears.
    auto heard = [&] {
        if (say_after_chat.empty()) return true;
        for (const std::string &line : heard_room_chat)
            if (line.find(say_after_chat) != std::string::npos) return true;
        return false;
    };
    // Shared by the waits before the game, the gathering and the stay afterwards. As said is
    // captured by reference, the line is sent once over all of them, when enough players are
    // present and the awaited chat was heard.
    auto lobby_pass = [&] {
        report_lobby_changes();
        if (!said && count_lobby_players() >= say_after && heard()) said = say_in_room(user, say);
    };
    // Runs inside play_main after its options exist, so a joiner can fill in the address there. It
    // returns false when the login fails or no game turns up.
    finder_hooks.before_network = [&](play_options *options) {
        initialize_network_protocols();
        if (finder_log_in(server, user, password, &player) != 0) return false;
        if (host_game) {
            // Another game on this machine may hold the game port a while: the host waits for it in the lobby.
            for (u32 start = machine_tick_count(); host_port && machine_tick_count() - start < GATHERING_LIMIT_MS;) {
                const i32 stream = socket_open(SOCKET_STREAM), datagram = socket_open(SOCKET_DATAGRAM);
                // Both the stream and the datagram socket must bind to the same port; one alone
                // doesn't make it free.
                const bool free = stream >= 0 && datagram >= 0 && socket_bind(stream, 0, host_port) &&
                                  socket_bind(datagram, 0, host_port);
                // The trial sockets are closed whatever the outcome, or they would hold the very
                // port the game is about to use.
                if (stream >= 0) socket_close(stream, true);
                if (datagram >= 0) socket_close(datagram, false);
                if (free) break;
                // The 200 ms between tries is spent polling rather than sleeping, so the login
                // stays serviced and chat and table changes are still handled.
                for (u32 pause = machine_tick_count(); machine_tick_count() - pause < 200;) {
                    socket_poll_events(10);
                    idle_metaserver_client();
                    lobby_pass();
                }
            }
            // Reached when the port came free and also when the wait ran out, so the host goes
            // ahead in both cases.
            return true;
        }
        // A joiner waits in the lobby for a game to be listed, and joins the first.
        for (u32 start = machine_tick_count(); machine_tick_count() - start < GATHERING_LIMIT_MS;) {
            socket_poll_events(10);
            idle_metaserver_client();
            lobby_pass();
            // Tested before the table is read, so a game left in the list by a dropped connection
            // isn't joined.
            if (!metaserver_client_connected()) break;
            for (i32 index = 0; index < LOBBY_GAME_LIMIT; index++)
                if (const lobby_game_entry *game = get_lobby_game(index)) {
                    options->join_address = dotted(game->record.host_address) + ":" + std::to_string(game->record.port);
                    std::printf("joining-game %s\n", options->join_address.c_str());
                    std::fflush(stdout);
                    return true;
                }
        }
        return false;
    };
    finder_hooks.hosting = [&](const network_game_record &record) {
        // Copied into the outer function's variable, so the record passed to publishing outlives
        // this call.
        published = record;
        is_published = publish_metaserver_game(0, &published, 0);
        if (is_published) std::printf("published name=%s port=%u\n", published.name, published.port);
        else std::printf("publish failed\n");
        std::fflush(stdout);
    };
    finder_hooks.gathering_pass = lobby_pass;
    // These pointers refer to the strings' own storage, so play_arguments must not grow or change
    // from here until play_main returns.
    std::vector<char *> play_argv;
    for (std::string &argument : play_arguments) play_argv.push_back(argument.data());
    // Ends the array with a null as a normal argv does; the count passed below leaves it out.
    play_argv.push_back(nullptr);
    int result = play_main(int(play_arguments.size()), play_argv.data());
    // The hooks capture this function's locals by reference, so they must be cleared before it
    // returns.
    finder_hooks = {};

    // A lost connection turns a successful game into exit status 1, while a failure from the game
    // itself keeps its own code.
    if (!metaserver_client_connected()) {
        std::printf("disconnected\n");
        return result ? result : 1;
    }
    // is_published was set by the hosting hook, so a joiner, or a host whose publishing failed,
    // removes nothing.
    if (is_published && remove_metaserver_game()) std::printf("withdrawn\n");
    std::printf("back in the lobby players=%d games=%d\n", count_lobby_players(), count_lobby_games());
    std::fflush(stdout);
    // A linger of 0 skips the stay. Losing the connection here only ends it early; the game's
    // result is still what gets returned.
    for (u32 since = machine_tick_count(); machine_tick_count() - since < linger_ms;) {
        socket_poll_events(10);
        idle_metaserver_client();
        lobby_pass();
        if (!metaserver_client_connected()) {
            std::printf("disconnected\n");
            break;
        }
    }
    close_metaserver_client();
    std::printf("done\n");
    std::fflush(stdout);
    return result;
}

}  // namespace net_peer
