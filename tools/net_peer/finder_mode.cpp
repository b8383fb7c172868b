// Mode finder: a game-finder client that logs in, enters a room, chats,
// publishes a hosted game or joins a listed one, and logs what it sees.
#include "net_peer/finder_client.h"
#include "net_peer/peer.h"

#include "net/game_packets.h"
#include "net/game_records.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/networking_library.h"
#include "platform/sockets.h"
#include "foundation/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace net_peer {

// Parses the options, logs in, sets up a game library if hosting or joining, then runs one polling
// loop until time runs out or the stop file appears. Bad options and failed hosting return 1 and a
// failed login returns its own status, but chat or a join that fails during the loop still ends in
// 0.
int finder_mode(int argc, char **argv)
{
    std::string server = "127.0.0.1:6321", user = "peer", password, say, tell_name, tell_text, stop_file;
    // A negative withdraw_after means no timed withdrawal, so 0 can mean at once; for
    // withdraw_after_players it is 0 that switches the trigger off.
    i32 run_ms = 5000, say_after = 0, withdraw_after = -1, withdraw_after_players = 0;
    u32 buddy = 0;
    bool host_game = false, join_game = false;
    // Looked for ahead of the real parsing because play mode has its own option set, and some of
    // its options would be rejected as unknown below.
    for (int index = 2; index < argc; index++)
        if (std::strcmp(argv[index], "--play") == 0) return finder_play_main(argc, argv);
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        if (option == "--host-game") { host_game = true; continue; }
        if (option == "--join-game") { join_game = true; continue; }
        const char *value = index + 1 < argc ? argv[index + 1] : nullptr;
        if (!value) { std::fprintf(stderr, "%s needs a value\n", option.c_str()); return 1; }
        // Steps over the value, so the loop never reads it as an option; the flags above take none
        // and continue before this.
        index++;
        if (take_login_option(option, value, server, user, password, say, say_after)) continue;
        if (option == "--withdraw-after") withdraw_after = std::atoi(value);
        else if (option == "--withdraw-after-players") withdraw_after_players = std::atoi(value);
        else if (option == "--stop-file") stop_file = value;
        else if (option == "--run-ms") run_ms = std::atoi(value);
        else if (option == "--buddy") buddy = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--tell") {
            // Splits at the first colon only, so "Ann:meet at 5:30" gives the name "Ann" and the
            // text "meet at 5:30".
            const char *colon = std::strchr(value, ':');
            if (!colon) { std::fprintf(stderr, "--tell NAME:TEXT\n"); return 1; }
            tell_name.assign(value, colon);
            tell_text = colon + 1;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 1;
        }
    }
    initialize_network_protocols();
    network_player_data player = {};
    // Any nonzero login result becomes the exit status directly. The player is declared in this
    // function's scope because the status block goes on pointing to it.
    if (i32 failed = finder_log_in(server, user, password, &player)) return failed;
    if (buddy && send_buddy_list_update(buddy, true)) std::printf("buddy-added id=%u\n", buddy);

    protocol_config config = 0;
    networking_library *library = nullptr;
    if (protocol_create_config(INET_MODULE_TYPE, PEER_GAME, "kest_net_peer", nullptr, &config) != 0) return 1;
    u8 library_player[PLAYER_DATA_SIZE] = {};
    // The name is limited to 31 characters and a terminator, within the 32 bytes starting at
    // offset 48 of the library's player data.
    std::snprintf(reinterpret_cast<char *>(library_player + 48), 32, "%s", user.c_str());
    char message[256] = {};
    if (host_game || join_game) {
        // Created only when a game is wanted. A client that just chats leaves the pointer null,
        // which the loop and the cleanup both test for.
        library = new_networking_library(LIBRARY_KIND_NETWORKED, 64 * 1024, 64 * 1024, log_packet, nullptr,
                                         PLAYER_DATA_SIZE, message_text, 0, 0);
        if (!library) return 1;
        set_game_packet_library(library);
    }
    if (host_game) {
        inet_set_config_host(config, "");
        // No fixed port is asked for; the one actually in use is read back from the library when
        // the game is published.
        inet_set_config_port(config, 0);
        // The host also joins its own game as a player. If hosting fails the join is skipped, and
        // both failures report through the same message buffer.
        if (!host_network_game(library, config, "", PEER_GAME, message, sizeof message) ||
            !join_network_game(library, config, user.c_str(), "", library_player, PLAYER_DATA_SIZE, message,
                               sizeof message, true)) {
            std::printf("host failed: %s\n", message);
            return 1;
        }
        network_game_record record = {};
        std::snprintf(record.name, sizeof record.name, "%s's game", user.c_str());
        // Must come after hosting has succeeded, since joiners build their address from the port
        // in this record.
        record.port = library_host_port(library);
        if (!publish_metaserver_game(0, &record, 0)) {
            std::printf("publish failed\n");
            return 1;
        }
        std::printf("published port=%u\n", record.port);
        std::fflush(stdout);
    }

    // Each flag means nothing is left to do, so an empty --say or a missing --tell starts out as
    // done and is skipped on every pass.
    bool said = say.empty(), told = tell_name.empty(), joined = false, withdrawn = false, lost = false;
    u32 start = machine_tick_count();
    // Elapsed time is an unsigned difference, so the run length holds across a wrap of the tick
    // counter.
    while (machine_tick_count() - start < u32(run_ms) && !stop_file_exists(stop_file)) {
        socket_poll_events(10);
        idle_metaserver_client();
        if (library) idle_networking_library(library);
        // The flag makes the loss print once. The loop carries on regardless, so a hosted or
        // joined game is still serviced without the metaserver.
        if (!lost && !metaserver_client_connected()) {
            lost = true;
            std::printf("disconnected\n");
        }
        report_lobby_changes();
        // With the default of 0 players the line goes out on the first pass. If sending fails,
        // said stays false and the next pass tries again.
        if (!said && count_lobby_players() >= say_after) said = say_in_room(user, say);
        if (!told) {
            for (i32 index = 0; index < LOBBY_PLAYER_LIMIT && !told; index++) {
                const network_player_data *other = get_lobby_player(index);
                // The name has to match exactly, including case. A player who isn't in the lobby
                // yet is found on a later pass, as the search repeats until the message is sent.
                if (!other || tell_name != other->appearance.player_name) continue;
                u8 record[512];
                i32 length = build_game_finder_chat_record(record, sizeof record, packet_colour{0xFFFF, 0, 0, 0}, 0,
                                                           get_metaserver_player_id(), 0, user.c_str(),
                                                           tell_text.c_str());
                byte_swap_game_finder_chat_record(record);
                // Unlike room chat this goes to one player's identifier. A failed send leaves told
                // false, so the search goes on to later slots and then to later passes.
                told = length > 0 && send_directed_data(other->external_identifier, record, length);
                if (told) std::printf("told %s\n", tell_name.c_str());
            }
        }
        if (join_game && !joined && count_lobby_games() > 0) {
            for (i32 index = 0; index < LOBBY_GAME_LIMIT && !joined; index++) {
                const lobby_game_entry *game = get_lobby_game(index);
                if (!game) continue;
                // Set before the attempt, so only the first listed game is tried, and a failed
                // join is logged rather than repeated every pass.
                joined = true;
                const std::string address = dotted(game->record.host_address) + ":" + std::to_string(game->record.port);
                inet_set_config_host(config, address.c_str());
                if (join_network_game(library, config, user.c_str(), "", library_player, PLAYER_DATA_SIZE, message,
                                      sizeof message))
                    std::printf("joined-game %s id=%d\n", address.c_str(), library_local_player(library));
                else
                    std::printf("join-game failed %s: %s\n", address.c_str(), message);
            }
        }
        // Either trigger is enough. With --withdraw-after 2000 the first pass at or beyond 2000 ms
        // qualifies, and the player count is read only when a library exists.
        const bool withdraw_now =
            (withdraw_after >= 0 && machine_tick_count() - start >= u32(withdraw_after)) ||
            (withdraw_after_players > 0 && library && library_host_player_count(library) >= withdraw_after_players);
        // The condition stays true once the time has passed, so a failed removal is tried again on
        // each pass; withdrawn stops it after success.
        if (host_game && !withdrawn && withdraw_now) {
            withdrawn = remove_metaserver_game();
            if (withdrawn) std::printf("withdrawn\n");
        }
        std::fflush(stdout);
    }
    // The game is left while the library still exists, and only then are the library, its config
    // and the metaserver connection released.
    if (library) {
        leave_network_game(library, message, sizeof message);
        dispose_networking_library(library);
    }
    protocol_dispose_config(config);
    close_metaserver_client();
    std::printf("done\n");
    return 0;
}

}  // namespace net_peer
