// A headless network player for tests and for trying the network by hand.
//
//   kest_net_peer library --host [--port N] [--port-file PATH] [--password P] [--name NAME] [--game-code CODE]
//                         [--send-after-players N] [--send DEST:TEXT] [--clock] [--run-ms MS]
//   kest_net_peer library --join ADDRESS:PORT [--name NAME] [--password P]
//                         [--send-after-players N] [--send DEST:TEXT] [--commands N] [--run-ms MS]
//   either side: [--repeat N] [--until-chats N] [--stop-file PATH]
//   a host also: [--until-alone]; a joiner also: [--until-commands-back]
//
//   kest_net_peer finder --server HOST:PORT --user NAME --password P [--say TEXT] [--say-after-players N]
//                        [--tell NAME:TEXT] [--host-game] [--join-game] [--withdraw-after MS] [--run-ms MS]
//                        [--buddy ID] [--withdraw-after-players N] [--stop-file PATH]
//   kest_net_peer finder --play --host-game|--join-game --server HOST:PORT --user NAME --password P
//                        [--say TEXT] [--say-after-players N] [--say-after-chat TEXT] [--linger-ms MS]
//                        and the options of mode play
//
// With --play, finder mode logs in once its game folder is ready, then plays
// one game as mode play does: --host-game hosts it on the game port (as the
// game's, KEST_GAME_PORT or 3453; --port says otherwise) and publishes it in
// the room; --join-game waits for the first game listed and joins it.
// --say-after-chat holds the seat's line until a room chat line holding TEXT
// is heard. After the game the host withdraws it
// and the seat stays in the lobby --linger-ms (default 3000), logging what it
// sees ("back in the lobby players=N games=N", "players N", "player id=ID
// name=NAME"). Exit status as mode play's.
//
// Mode "library" hosts or joins through the real networking library, sends its
// scripted chat packets once it knows N players (DEST is a player identifier,
// 254 the host, 255 everyone), and logs every packet and event on standard
// output, one line each. With --repeat the scripted packets go out N times, one
// round per pass of the loop, which makes steady traffic. It leaves after --run-ms (default 3000) and exits 0
// when it was accepted (or hosted), 2 when refused, 1 on any other failure.
// Ends on what was seen rather than on the time, which a busy machine
// stretches, with --run-ms as the limit: --until-chats N leaves once N chat
// packets came; a host with --until-alone leaves once the players it waited
// for (--send-after-players) have come and all gone again; a joiner with
// --until-commands-back leaves once its --commands came back stamped. A clock
// host whose loop missed a whole tick of the network clock (the process was
// not run meanwhile) logs "late from=T to=T", the clock at its two passes.
// In modes library and finder (without --play), --stop-file ends the peer as
// soon as PATH exists: a test that has seen what it waited for ends it then,
// and --run-ms is only the limit. A finder host with --withdraw-after-players
// withdraws its game once that many players are in it.
// The host's local-network replies carry --name; --game-code hosts under
// another four-character game code (the game's own
// 'kest' makes the host visible to the game's local-network browser).
// A host with --clock handles packets to its library as a game host does:
// it starts the network clock once it knows N players, relays commands with
// their stamps and sends keep-alives. A joiner with --commands sends N
// commands to the host's library, one every 20 ms, once it knows N players.
//
//   kest_net_peer gather --host|--join ADDRESS:PORT --manifest KIT --folder DIR [--seat S] [--port-file PATH]
//                        [--script STEPS] [--setup PATH] [--port N] [--game-code CODE] [--linger-ms MS]
//                        [--password P] [--step-limit-ms MS]
//
// Mode "gather" sits in the real gathering screen on the kit's lobby dialogs
// ('nema' in lobby slot 0, 'plli' in 9, and 'neop' for the host or 'gasa' for
// a joiner in 10), with the real library and networking layer. STEPS, split
// by ';', are done in order, each once the one before is done: hits
// ("chat TEXT", "ready", "team ID" to join player ID's team, "leave-team",
// "close", "name TEXT", "password TEXT" and "option N" on the host's set-up pane, "start",
// "leave"), "quit" (the process vanishes), "sleep MS" and waits ("players N",
// "wait-ready ID 0|1", "wait-team ID TEAM", "wait-chat TEXT", "wait-name TEXT").
// It logs what it sees: "chat SENDER: TEXT", "ready label TEXT", "players
// ID:TEAM:READY:CLOSED ...", "name TEXT" and, on the host, "description sent"; at the
// end "ended started=0|1", and with --setup the game setup's bytes. The host
// listens on --port (default any) under --game-code (default 'kpee'; 'kest'
// makes its gathering visible to the game's local-network browser) with the
// game name "Gathering". --linger-ms keeps the network game open that long
// after the screen ends, before leaving it. A joiner gives --password (default
// none) when it joins. A wait that is not done within --step-limit-ms (default
// 60000) ends the process with status 1 and "failed: step ACTION ARGUMENT not
// done within MS ms": a test sees the step it missed instead of hanging.
//
//   kest_net_peer play --host|--join ADDRESS:PORT --manifest KIT --folder DIR [--players N] [--seat S]
//                      [--port N] [--port-file PATH] [--ticks T] [--digests PATH] [--film PATH]
//                      [--barrier-ms MS] [--leave-at TICK] [--killed-at TICK] [--misbehave]
//                      [--corrupt-at TICK] [--start-delay-ms MS] [--hang-at TICK] [--map TAG] [--game-code CODE]
//                      [--join-limit-ms MS] [--end-late-ms MS]
//
// Mode "play" plays a map of the demo data set (--map: Yule Field '01yu', the
// network map, as a skirmish by default; 'ashf' the Ashford battle) as one seat of a
// network game through the game's networking layer: the host gathers until N
// players are there (no screens) and starts with configuration setting 15;
// every seat starts the game from the received description, passes the start
// barrier, gives its scripted orders through the command builders, plays
// until the time limit of T ticks ends the game, passes the end barrier and
// writes its per-tick digests and its film. --barrier-ms scales the barriers'
// limits down; --leave-at makes a joiner vanish at that tick; --misbehave makes
// a joiner send forged, malformed and replayed packets all game long, the
// networking fuzz targets' seeds among them, through the library and raw on
// its stream, and comes two seconds late to the end barrier, sending old
// packets and commands meanwhile; --corrupt-at makes a joiner break its stream's framing at that
// tick, so that the host drops it; --start-delay-ms
// makes a seat late for the start barrier, as a slow machine is;
// --end-late-ms makes a joiner that late for the end barrier; --hang-at
// makes a seat hang for 1.5 s at that tick, as a busy machine does, and then
// catch up a frame's worth of ticks at once: hung shortly before the game's
// end, it runs past the end in the frame that ends the game; --killed-at
// makes the seat (the host too) kill itself with SIGKILL at that tick;
// --join-limit-ms gives up a join the host has not answered in that time
// (the library's 30 s otherwise). A
// joiner that loses the host leaves the game at once, as its player would,
// and still writes its film and digests. Every seat is ready as it joins (and
// readies itself again when a host's change of the set-up clears it); the
// host starts once every player is ready, so the game's own gathering can
// host or join ('kest' as --game-code makes the host visible to its
// local-network browser and lets it join the game's own). Exit 0 when the
// game was played to its end and both barriers passed; 3 when a barrier
// failed, 4 when the host was lost (in the game, or in the end barrier,
// where a host drops a seat that did not answer in time), 1 on any other
// failure.
#include "net/game_packets.h"
#include "net/game_records.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_rooms.h"
#include "net/networking_library.h"
#include "core/commands.h"
#include "core/game_hooks.h"
#include "platform/sockets.h"
#include "foundation/system.h"

#include <algorithm>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

int finder_play_main(int argc, char **argv);

namespace {

constexpr i32 PLAYER_DATA_SIZE = 172;
constexpr u32 PEER_GAME = 0x6B706565;  // 'kpee'

const char *message_text(i32 index)
{
    static const char *texts[] = {
        "Joining the game...", "Cancelled.", "The host did not answer.", "Couldn't reach the host (error",
        "Couldn't host the game (error", "Out of memory for a player's queue.", "Out of memory for the host.",
        "Couldn't leave the game.", "Couldn't leave the game.", "This game needs a password.",
        "The password is wrong.",
    };
    return index >= 0 && index < i32(sizeof texts / sizeof texts[0]) ? texts[index] : "";
}

u16 native_u16(const u8 *at) { u16 value; std::memcpy(&value, at, 2); return value; }

bool clock_host = false;

// --stop-file: the test that runs the peer has seen what it waited for.
bool stop_file_exists(const std::string &path)
{
    if (path.empty()) return false;
    FILE *file = std::fopen(path.c_str(), "r");
    if (file) std::fclose(file);
    return file != nullptr;
}
// What the library mode has seen so far, for its --until options.
i32 chats_seen = 0, own_commands_back = 0, own_identifier = -1;

void log_packet(networking_library *, const u8 *packet, i32 length)
{
    u16 type = native_u16(packet);
    if (clock_host && !(type & LIBRARY_PACKET_BIT) &&
        handle_host_packet(const_cast<u8 *>(packet), length, packet[4], packet[5])) {
        std::printf("host took type=%u from=%u\n", type, packet[5]);
        std::fflush(stdout);
        return;
    }
    switch (type) {
    case LIBRARY_EVENT_PLAYER_JOINED:
        std::printf("event joined id=%u name=%.32s\n", native_u16(packet + 40), reinterpret_cast<const char *>(packet + 8));
        break;
    case LIBRARY_EVENT_PLAYER_LEFT: std::printf("event left id=%u\n", native_u16(packet + 8)); break;
    case LIBRARY_EVENT_DISCONNECTED: std::printf("event disconnected\n"); break;
    case LIBRARY_EVENT_PLAYER_DATA: std::printf("event data id=%u\n", native_u16(packet + 8)); break;
    case LIBRARY_EVENT_HOST_DATA: std::printf("event host-data size=%u\n", native_u16(packet + 8)); break;
    case GAME_PACKET_CHAT:
        std::printf("game type=%u from=%u to=%u text=%s\n", type, packet[5], packet[4], chat_packet_text(packet));
        chats_seen++;
        break;
    case GAME_PACKET_COMMANDS: {
        const u8 *command = packet + PACKET_HEADER_SIZE;
        u32 tag = 0;
        if (get_command_size(command) >= COMMAND_HEADER_SIZE + 4) std::memcpy(&tag, command + COMMAND_HEADER_SIZE, 4);
        std::printf("game type=1 from=%u to=%u command=%u player=%d time=%u tag=%u\n", packet[5], packet[4],
                    get_command_type(command), get_command_player(command), get_command_time(command), tag);
        if (own_identifier >= 0 && get_command_player(command) == own_identifier &&
            tag / 1000 == u32(own_identifier))
            own_commands_back++;
        break;
    }
    default: std::printf("game type=%u from=%u to=%u length=%d\n", type, packet[5], packet[4], length); break;
    }
    std::fflush(stdout);
}

struct scripted_send {
    u8 destination;
    std::string text;
};

// ---- mode finder: a game-finder client that logs in, enters a room, chats,
// publishes a hosted game or joins a listed one, and logs what it sees.

// The room chat lines heard so far, for a seat that answers one.
std::vector<std::string> heard_room_chat;

void print_chat(const char *kind, const u8 *data, i16 length)
{
    if (!data || length < i16(sizeof(game_finder_chat_record))) return;
    std::vector<u8> record(data, data + length);
    record.push_back(0);
    record.push_back(0);
    byte_swap_game_finder_chat_record(record.data());
    game_finder_chat_record head;
    std::memcpy(&head, record.data(), sizeof head);
    const char *name = reinterpret_cast<const char *>(record.data() + sizeof head);
    const char *text = name + strnlen(name, record.size() - sizeof head - 1) + 1;
    if (text >= reinterpret_cast<const char *>(record.data() + record.size())) text = "";
    std::printf("%s from=%u name=%s text=%s\n", kind, head.sender, name, text);
    std::fflush(stdout);
    if (std::strcmp(kind, "room-chat") == 0 && heard_room_chat.size() < 256) heard_room_chat.emplace_back(text);
}

void finder_event(i32 event, const u8 *data, i16 length, void *status)
{
    handle_metaserver_event(event, data, length, status);
    switch (event) {
    case METASERVER_EVENT_ROOM_DATA: print_chat("room-chat", data, length); break;
    case METASERVER_EVENT_DIRECTED_DATA: print_chat("private-chat", data, length); break;
    case METASERVER_EVENT_CONNECTION_LOST: std::printf("connection-lost\n"); break;
    case METASERVER_EVENT_ROOM_FULL: std::printf("room-full\n"); break;
    default: break;
    }
    std::fflush(stdout);
}

void poll_sockets(i32 milliseconds) { socket_poll_events(milliseconds); }

std::string dotted(u32 address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24 & 255, address >> 16 & 255, address >> 8 & 255,
                  address & 255);
    return text;
}

// Logs in and enters the first room: 0 when logged in, else the exit status.
i32 finder_log_in(const std::string &server, const std::string &user, const std::string &password,
    network_player_data *player)
{
    set_metaserver_wait_pump(poll_sockets);
    clear_metaserver_lobby_tables();
    reset_room_table();

    std::snprintf(player->appearance.player_name, sizeof player->appearance.player_name, "%s", user.c_str());
    std::snprintf(player->appearance.team_name, sizeof player->appearance.team_name, "%s's team", user.c_str());
    u8 data[METASERVER_USER_DATA_SIZE];
    i32 data_length = build_metaserver_player_data(data, *player, 0);
    metaserver_login_descriptor descriptor;
    if (!fill_metaserver_login_descriptor(&descriptor, data, data_length, user.c_str(), password.c_str())) return 1;
    metaserver_status_block *status = get_metaserver_status_block();
    *status = metaserver_status_block{};
    status->login_status = METASERVER_STATUS_CONNECTING;
    status->player = player;
    status->minus_one = -1;
    if (!open_metaserver_client(server.c_str(), finder_event, descriptor, status)) {
        std::printf("connect failed\n");
        return 1;
    }
    u32 start = machine_tick_count();
    while (status->login_status == METASERVER_STATUS_CONNECTING && machine_tick_count() - start < 15000) {
        socket_poll_events(10);
        idle_metaserver_client();
        if (!metaserver_client_connected() && status->login_status == METASERVER_STATUS_CONNECTING)
            status->login_status = METASERVER_STATUS_CONNECTION_FAILED;
    }
    if (status->login_status != METASERVER_STATUS_LOGGED_IN) {
        std::printf("login failed status=%u\n", status->login_status);
        close_metaserver_client();
        return 2;
    }
    std::printf("logged-in room=%d id=%u\n", get_current_room_slot(), get_metaserver_player_id());
    std::fflush(stdout);
    return 0;
}

// What the lobby's tables show, logged when it changes.
void report_lobby_changes()
{
    if (take_lobby_players_changed()) {
        std::printf("players %d\n", count_lobby_players());
        for (i32 index = 0; index < LOBBY_PLAYER_LIMIT; index++)
            if (const network_player_data *other = get_lobby_player(index))
                std::printf("player id=%u name=%.32s\n", other->external_identifier, other->appearance.player_name);
    }
    if (take_lobby_games_changed()) {
        std::printf("games %d\n", count_lobby_games());
        for (i32 index = 0; index < LOBBY_GAME_LIMIT; index++)
            if (const lobby_game_entry *game = get_lobby_game(index))
                std::printf("game name=%s host=%s port=%u\n", game->record.name,
                            dotted(game->record.host_address).c_str(), game->record.port);
    }
    if (take_lobby_buddies_changed())
        for (i32 index = 0; index < LOBBY_BUDDY_LIMIT; index++)
            if (const network_player_data *friend_ = get_lobby_buddy(index))
                std::printf("buddy id=%u name=%s\n", friend_->external_identifier, friend_->appearance.player_name);
    std::fflush(stdout);
}

// A line of room chat under the user's name; true once sent.
bool say_in_room(const std::string &user, const std::string &text)
{
    u8 record[512];
    i32 length = build_game_finder_chat_record(record, sizeof record, packet_colour{0xFFFF, 0, 0, 0}, 0,
                                               get_metaserver_player_id(), 0, user.c_str(), text.c_str());
    byte_swap_game_finder_chat_record(record);
    bool said = length > 0 && send_room_data(record, length);
    if (said) std::printf("said\n");
    std::fflush(stdout);
    return said;
}

// The options both finder modes take to log in and speak in the room; true when the option was one of them.
bool take_login_option(const std::string &option, const char *value, std::string &server, std::string &user,
    std::string &password, std::string &say, i32 &say_after)
{
    if (option == "--server") server = value;
    else if (option == "--user") user = value;
    else if (option == "--password") password = value;
    else if (option == "--say") say = value;
    else if (option == "--say-after-players") say_after = std::atoi(value);
    else return false;
    return true;
}

int finder_mode(int argc, char **argv)
{
    std::string server = "127.0.0.1:6321", user = "peer", password, say, tell_name, tell_text, stop_file;
    i32 run_ms = 5000, say_after = 0, withdraw_after = -1, withdraw_after_players = 0;
    u32 buddy = 0;
    bool host_game = false, join_game = false;
    for (int index = 2; index < argc; index++)
        if (std::strcmp(argv[index], "--play") == 0) return finder_play_main(argc, argv);
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        if (option == "--host-game") { host_game = true; continue; }
        if (option == "--join-game") { join_game = true; continue; }
        const char *value = index + 1 < argc ? argv[index + 1] : nullptr;
        if (!value) { std::fprintf(stderr, "%s needs a value\n", option.c_str()); return 1; }
        index++;
        if (take_login_option(option, value, server, user, password, say, say_after)) continue;
        if (option == "--withdraw-after") withdraw_after = std::atoi(value);
        else if (option == "--withdraw-after-players") withdraw_after_players = std::atoi(value);
        else if (option == "--stop-file") stop_file = value;
        else if (option == "--run-ms") run_ms = std::atoi(value);
        else if (option == "--buddy") buddy = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--tell") {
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
    if (i32 failed = finder_log_in(server, user, password, &player)) return failed;
    if (buddy && send_buddy_list_update(buddy, true)) std::printf("buddy-added id=%u\n", buddy);

    protocol_config config = 0;
    networking_library *library = nullptr;
    if (protocol_create_config(INET_MODULE_TYPE, PEER_GAME, "kest_net_peer", nullptr, &config) != 0) return 1;
    u8 library_player[PLAYER_DATA_SIZE] = {};
    std::snprintf(reinterpret_cast<char *>(library_player + 48), 32, "%s", user.c_str());
    char message[256] = {};
    if (host_game || join_game) {
        library = new_networking_library(LIBRARY_KIND_NETWORKED, 64 * 1024, 64 * 1024, log_packet, nullptr,
                                         PLAYER_DATA_SIZE, message_text, 0, 0);
        if (!library) return 1;
        set_game_packet_library(library);
    }
    if (host_game) {
        inet_set_config_host(config, "");
        inet_set_config_port(config, 0);
        if (!host_network_game(library, config, "", PEER_GAME, message, sizeof message) ||
            !join_network_game(library, config, user.c_str(), "", library_player, PLAYER_DATA_SIZE, message,
                               sizeof message, true)) {
            std::printf("host failed: %s\n", message);
            return 1;
        }
        network_game_record record = {};
        std::snprintf(record.name, sizeof record.name, "%s's game", user.c_str());
        record.port = library_host_port(library);
        if (!publish_metaserver_game(0, &record, 0)) {
            std::printf("publish failed\n");
            return 1;
        }
        std::printf("published port=%u\n", record.port);
        std::fflush(stdout);
    }

    bool said = say.empty(), told = tell_name.empty(), joined = false, withdrawn = false, lost = false;
    u32 start = machine_tick_count();
    while (machine_tick_count() - start < u32(run_ms) && !stop_file_exists(stop_file)) {
        socket_poll_events(10);
        idle_metaserver_client();
        if (library) idle_networking_library(library);
        if (!lost && !metaserver_client_connected()) {
            lost = true;
            std::printf("disconnected\n");
        }
        report_lobby_changes();
        if (!said && count_lobby_players() >= say_after) said = say_in_room(user, say);
        if (!told) {
            for (i32 index = 0; index < LOBBY_PLAYER_LIMIT && !told; index++) {
                const network_player_data *other = get_lobby_player(index);
                if (!other || tell_name != other->appearance.player_name) continue;
                u8 record[512];
                i32 length = build_game_finder_chat_record(record, sizeof record, packet_colour{0xFFFF, 0, 0, 0}, 0,
                                                           get_metaserver_player_id(), 0, user.c_str(),
                                                           tell_text.c_str());
                byte_swap_game_finder_chat_record(record);
                told = length > 0 && send_directed_data(other->external_identifier, record, length);
                if (told) std::printf("told %s\n", tell_name.c_str());
            }
        }
        if (join_game && !joined && count_lobby_games() > 0) {
            for (i32 index = 0; index < LOBBY_GAME_LIMIT && !joined; index++) {
                const lobby_game_entry *game = get_lobby_game(index);
                if (!game) continue;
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
        const bool withdraw_now =
            (withdraw_after >= 0 && machine_tick_count() - start >= u32(withdraw_after)) ||
            (withdraw_after_players > 0 && library && library_host_player_count(library) >= withdraw_after_players);
        if (host_game && !withdrawn && withdraw_now) {
            withdrawn = remove_metaserver_game();
            if (withdrawn) std::printf("withdrawn\n");
        }
        std::fflush(stdout);
    }
    if (library) {
        leave_network_game(library, message, sizeof message);
        dispose_networking_library(library);
    }
    protocol_dispose_config(config);
    close_metaserver_client();
    std::printf("done\n");
    return 0;
}

}  // namespace

int play_main(int argc, char **argv);
int gather_main(int argc, char **argv);

int main(int argc, char **argv)
{
    // Every mode keeps the game's hooks for now: the headless seat plays the game's tick as the game does.
    register_game_hooks();
    if (argc >= 2 && std::strcmp(argv[1], "play") == 0) return play_main(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "finder") == 0) return finder_mode(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "gather") == 0) return gather_main(argc, argv);
    if (argc < 2 || std::strcmp(argv[1], "library") != 0) {
        std::fprintf(stderr, "usage: kest_net_peer library|finder|play [options]\n");
        return 1;
    }
    bool hosting = false;
    std::string join_address, port_file, password, name = "peer", stop_file;
    u16 port = 0;
    u32 game_code = PEER_GAME;
    i32 run_ms = 3000, send_after = 0, commands = 0, repeat = 1, until_chats = 0;
    bool until_alone = false, until_commands_back = false;
    std::vector<scripted_send> sends;
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        const char *value = index + 1 < argc ? argv[index + 1] : nullptr;
        if (option == "--host") { hosting = true; continue; }
        if (option == "--clock") { clock_host = true; continue; }
        if (option == "--until-alone") { until_alone = true; continue; }
        if (option == "--until-commands-back") { until_commands_back = true; continue; }
        if (!value) { std::fprintf(stderr, "%s needs a value\n", option.c_str()); return 1; }
        index++;
        if (option == "--join") join_address = value;
        else if (option == "--port") port = u16(std::atoi(value));
        else if (option == "--port-file") port_file = value;
        else if (option == "--stop-file") stop_file = value;
        else if (option == "--password") password = value;
        else if (option == "--name") name = value;
        else if (option == "--game-code") {
            if (std::strlen(value) != 4) { std::fprintf(stderr, "--game-code takes four characters\n"); return 1; }
            game_code = u32(u8(value[0])) << 24 | u32(u8(value[1])) << 16 | u32(u8(value[2])) << 8 | u8(value[3]);
        }
        else if (option == "--run-ms") run_ms = std::atoi(value);
        else if (option == "--send-after-players") send_after = std::atoi(value);
        else if (option == "--commands") commands = std::atoi(value);
        else if (option == "--repeat") repeat = std::max(1, std::atoi(value));
        else if (option == "--until-chats") until_chats = std::atoi(value);
        else if (option == "--send") {
            const char *colon = std::strchr(value, ':');
            if (!colon) { std::fprintf(stderr, "--send DEST:TEXT\n"); return 1; }
            sends.push_back({u8(std::atoi(value)), colon + 1});
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 1;
        }
    }
    initialize_network_protocols();
    protocol_config config = 0;
    if (protocol_create_config(INET_MODULE_TYPE, game_code, name.c_str(), nullptr, &config) != 0) return 1;
    networking_library *library = new_networking_library(LIBRARY_KIND_NETWORKED, 64 * 1024, 64 * 1024, log_packet,
                                                         nullptr, PLAYER_DATA_SIZE, message_text, 0, 0);
    if (!library) return 1;
    set_game_packet_library(library);
    u8 player_data[PLAYER_DATA_SIZE] = {};
    std::snprintf(reinterpret_cast<char *>(player_data + 48), 32, "%s", name.c_str());
    char message[256] = {};

    if (hosting) {
        inet_set_config_host(config, "");
        inet_set_config_port(config, port);
        if (!host_network_game(library, config, password.c_str(), game_code, message, sizeof message)) {
            std::printf("host failed: %s\n", message);
            return 1;
        }
        if (!join_network_game(library, config, name.c_str(), password.c_str(), player_data, PLAYER_DATA_SIZE,
                               message, sizeof message, true)) {
            std::printf("host's player refused: %s\n", message);
            return 1;
        }
        std::printf("hosting port=%u id=%d\n", library_host_port(library), library_local_player(library));
        std::fflush(stdout);
        if (!port_file.empty()) {
            std::string temporary = port_file + ".part";
            if (FILE *file = std::fopen(temporary.c_str(), "w")) {
                std::fprintf(file, "%u\n", library_host_port(library));
                std::fclose(file);
                std::rename(temporary.c_str(), port_file.c_str());
            }
        }
    } else {
        inet_set_config_host(config, join_address.c_str());
        if (!join_network_game(library, config, name.c_str(), password.c_str(), player_data, PLAYER_DATA_SIZE,
                               message, sizeof message)) {
            bool refused = library_join_state(library) == JOIN_REFUSED;
            std::printf("%s: %s\n", refused ? "refused" : "join failed", message);
            std::fflush(stdout);
            dispose_networking_library(library);
            return refused ? 2 : 1;
        }
        std::printf("joined id=%d\n", library_local_player(library));
        std::fflush(stdout);
    }
    own_identifier = library_local_player(library);

    bool sent = false, all_came = false;
    i32 commands_sent = 0, rounds_sent = 0;
    u32 start = machine_tick_count(), last_command = 0, last_clock = 0;
    while (machine_tick_count() - start < u32(run_ms)) {
        idle_networking_library(library);
        i32 players = hosting ? library_host_player_count(library) : library_known_player_count(library);
        if (!sent && players >= send_after) sent = true;
        if (until_alone && players >= std::max(send_after, 2)) all_came = true;
        if (until_alone && all_came && players <= 1) break;
        if (until_chats > 0 && chats_seen >= until_chats) break;
        if (until_commands_back && commands > 0 && own_commands_back >= commands) break;
        if (stop_file_exists(stop_file)) break;
        if (sent && rounds_sent < repeat) {
            rounds_sent++;
            for (const scripted_send &send : sends) {
                u8 packet[MAXIMUM_PACKET_SIZE];
                packet_colour colour = {0xFFFF, 0x8000, 0, 0};
                build_chat_packet(packet, send.destination, name.c_str(), colour, 0, CHAT_TO_EVERYBODY, 0xFFFF,
                                  send.text.c_str());
                send_network_packet(library, packet, 0);
            }
            if (clock_host && rounds_sent == 1) {
                u8 packet[16];
                build_clock_control_packet(packet, PACKET_TO_HOST, NETWORK_CLOCK_START);
                send_network_packet(library, packet, 0);
            }
        }
        if (sent && commands_sent < commands && machine_tick_count() - last_command >= 20) {
            // A command of type 0 carrying the sender's identifier and a count, so logs can be compared.
            u8 command[COMMAND_HEADER_SIZE + 4];
            set_command_header(command, {u16(sizeof command), 0, -1, 0});
            u32 tag = u32(library_local_player(library)) * 1000 + u32(commands_sent);
            std::memcpy(command + COMMAND_HEADER_SIZE, &tag, 4);
            u8 packet[MAXIMUM_PACKET_SIZE];
            build_commands_packet(packet, PACKET_TO_HOST, command);
            send_network_packet(library, packet, 0);
            commands_sent++;
            last_command = machine_tick_count();
        }
        if (clock_host) send_keep_alive();
        if (clock_host && network_clock_running()) {
            const u32 clock = network_clock();
            if (last_clock && clock - last_clock >= 2) {
                std::printf("late from=%u to=%u\n", last_clock, clock);
                std::fflush(stdout);
            }
            last_clock = clock;
        }
        socket_poll_events(10);
    }
    i32 result = leave_network_game(library, message, sizeof message);
    std::printf("left %d\n", result);
    std::fflush(stdout);
    dispose_networking_library(library);
    protocol_dispose_config(config);
    return 0;
}

// ---------------------------------------------------------------- play

#include "interface/console.h"
#include "net_screens/gathering.h"
#include "net/network_game.h"
#include "support/demo_battle.h"
#include "core/shell.h"
#include <csignal>

namespace {

// Yule Field, the demo's network map, played as a skirmish (network game type
// 0): the game ends when one team is left standing or the time limit runs out.
constexpr tag NETWORK_MAP_TAG = '01yu';
constexpr u16 SKIRMISH_GAME_TYPE = 0;

// How long a seat given --hang-at hangs: long enough for the others' stamps
// to run well ahead, far short of any limit a silent peer meets.
constexpr u32 HANG_MS = 1500;

struct play_options {
    bool hosting = false;
    std::string join_address, port_file, manifest, folder, digests, film;
    u16 port = 0;
    i32 players = 2, seat = 0;
    u32 ticks = 450, barrier_ms = 0, leave_at = 0, start_delay_ms = 0, killed_at = 0, corrupt_at = 0, hang_at = 0;
    u32 end_late_ms = 0;
    bool misbehave = false;
    tag map = NETWORK_MAP_TAG;
    u32 game_code = PEER_GAME;
};

// What finder mode adds to a played game: once the game folder is ready it
// logs in (a joiner takes its host from the game finder's list), it publishes
// the host's game, and it keeps logging the lobby while the seats gather.
struct play_hooks {
    std::function<bool(play_options *)> before_network;  // false: no game to play
    std::function<void(const network_game_record &)> hosting;
    std::function<void()> gathering_pass;
};
play_hooks finder_hooks;

// Joiners build the demo data set before they join, each slower on a loaded
// machine: the limits on waiting for each other are generous.
constexpr u32 GATHERING_LIMIT_MS = 300000;

int play_failure(const char *text)
{
    std::printf("failed: %s\n", text);
    std::fflush(stdout);
    return 1;
}

// The seat's record: its name and its own team.
network_player_data seat_record(i32 seat)
{
    network_player_data record = {};
    record.requested_team = -1;
    record.captain_identifier = NO_CAPTAIN_IDENTIFIER;
    std::snprintf(record.appearance.player_name, sizeof record.appearance.player_name, "Seat %d", seat + 1);
    std::snprintf(record.appearance.team_name, sizeof record.appearance.team_name, "Team %d", seat + 1);
    std::memcpy(record.appearance.primary_colour, team_colour_palette[(3 * seat) % TEAM_COLOUR_COUNT],
        sizeof record.appearance.primary_colour);
    std::memcpy(record.appearance.secondary_colour, team_colour_palette[(3 * seat + 1) % TEAM_COLOUR_COUNT],
        sizeof record.appearance.secondary_colour);
    return record;
}

// The packets this seat sent, for a misbehaving joiner to send again later.
std::vector<std::vector<u8>> sent_packets;

void keep_sent_packet(const u8 *packet, i32 length)
{
    if (sent_packets.size() < 64) sent_packets.emplace_back(packet, packet + length);
}

// The seed packets of the fuzz targets for the networking layer and the
// library's stream, in wire order: a chat to everyone with a forged sender, a
// command to the host claiming no player, a game description from a joiner
// in the middle of a game.
std::vector<std::vector<u8>> fuzz_seed_packets()
{
    std::vector<std::vector<u8>> packets;
    u8 packet[MAXIMUM_PACKET_SIZE];
    auto keep = [&](i32 length) {
        if (length > 0 && byte_swap_game_packet(packet, length, false)) packets.emplace_back(packet, packet + length);
    };
    packet_colour colour = {1, 2, 3, 0};
    i32 length = build_chat_packet(packet, PACKET_TO_ALL, "rogue", colour, 0, 2, 0xFFFF, "hello");
    packet[5] = 1;
    keep(length);
    alignas(8) u8 command[COMMAND_HEADER_SIZE + 4] = {};
    set_command_header(command, {u16(sizeof command), 0, -1, 0});
    keep(build_commands_packet(packet, PACKET_TO_HOST, command));
    network_game_record record = {};
    std::strcpy(record.name, "Valley");
    std::strcpy(record.description, "Demo valley");
    record.parameters = default_game_setup;
    record.description_value = 1;
    keep(build_game_description_packet(packet, PACKET_TO_ALL, &record));
    return packets;
}

// Raw bytes onto the stream, framed but otherwise anything: the fuzz seeds,
// each again with its payload cut short under a matching length word, with
// bytes flipped, and under types nobody knows; and the wire bytes of packets
// this seat sent before. The library drops each whole, or it changes nothing.
void misbehave_on_the_wire(u32 round)
{
    static const std::vector<std::vector<u8>> seeds = fuzz_seed_packets();
    static u32 noise = 0x9E3779B9u;  // a generator of the tool's own: the game's are not to be touched
    auto next = [] { return noise = noise * 1664525u + 1013904223u; };
    networking_library *library = get_network_library();
    std::vector<u8> packet = seeds[round % seeds.size()];
    switch ((round / u32(seeds.size())) % 5) {
    case 0: break;  // as the corpus holds it
    case 1:  // cut short, the length word agreeing, so the frame holds
        packet.resize(PACKET_HEADER_SIZE + (packet.size() - PACKET_HEADER_SIZE) / 3);
        break;
    case 2:  // bytes of the payload flipped
        for (int flip = 0; flip < 6; flip++)
            packet[PACKET_HEADER_SIZE + next() % (packet.size() - PACKET_HEADER_SIZE)] ^= u8(1 + next() % 255);
        break;
    case 3:  // a type nobody knows, to the host and to everybody
        packet[0] = u8(0x40 + next() % 0x30);
        packet[1] = u8(next());
        packet[4] = next() & 1 ? PACKET_TO_ALL : PACKET_TO_HOST;
        break;
    default:  // a packet this seat sent before, its bytes as they went out
        if (!sent_packets.empty()) {
            packet = sent_packets[next() % sent_packets.size()];
            byte_swap_game_packet(packet.data(), i32(packet.size()), false);
        }
        break;
    }
    packet[2] = u8(packet.size() >> 8);
    packet[3] = u8(packet.size());
    send_raw_library_bytes(library, packet.data(), i32(packet.size()));
}

// A frame the host cannot read past (a length word below the header's own
// size): the stream is corrupt from there on, and the host drops this seat.
void corrupt_the_stream()
{
    const u8 broken[PACKET_HEADER_SIZE] = {0, 1, 0, 3, PACKET_TO_HOST, 0, 0, 0};
    send_raw_library_bytes(get_network_library(), broken, sizeof broken);
}

// Forged, malformed and replayed packets a misbehaving joiner sends: each
// should be dropped by everyone, or change nothing.
void misbehave(u32 round)
{
    misbehave_on_the_wire(round);
    networking_library *library = get_network_library();
    u8 packet[MAXIMUM_PACKET_SIZE];
    alignas(8) u8 command[COMMAND_HEADER_SIZE + 8] = {};
    switch (round % 7) {
    case 6:  // a packet sent before (the start barrier's data, say) sent again, to the host and to everybody
        for (const std::vector<u8> &old : sent_packets) {
            std::memcpy(packet, old.data(), old.size());
            send_network_packet(library, packet, 0);
            packet[4] = PACKET_TO_ALL;
            send_network_packet(library, packet, 0);
        }
        return;
    case 0:  // an unstamped command straight to everybody
        set_command_header(command, {u16(sizeof command), 3, 0, 1});
        build_commands_packet(packet, PACKET_TO_ALL, command);
        break;
    case 1:  // a go and a configuration change as if from the host
        build_go_packet(packet, PACKET_TO_ALL);
        send_network_packet(library, packet, 0);
        build_configuration_packet(packet, PACKET_TO_ALL, 0, 15, 0);
        break;
    case 2:  // barrier data for another player
        build_player_data_packet(packet, PACKET_TO_ALL, 0, 0, command, 4);
        break;
    case 3:  // player information for the host
    {
        network_player_data record = seat_record(9);
        build_player_information_packet(packet, PACKET_TO_ALL, 0, &record);
        break;
    }
    case 4:  // a command claiming more bytes than it has
        set_command_header(command, {u16(sizeof command), 0, -1, 0});
        build_commands_packet(packet, PACKET_TO_HOST, command);
        {
            u16 lie = 4000;
            std::memcpy(packet + 8, &lie, 2);
        }
        break;
    default:  // a clock stop for the host's clock
        build_clock_control_packet(packet, PACKET_TO_HOST, NETWORK_CLOCK_STOP);
        break;
    }
    send_network_packet(library, packet, 0);
}

// A hosting seat says its port, and writes it whole into the port file when there is one.
void announce_hosting(u16 port, const std::string &port_file)
{
    std::printf("hosting port=%u\n", port);
    std::fflush(stdout);
    if (port_file.empty()) return;
    std::string temporary = port_file + ".part";
    if (FILE *file = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(file, "%u\n", port);
        std::fclose(file);
        std::rename(temporary.c_str(), port_file.c_str());
    }
}

// A joiner comes late to the end barrier, its connection kept alive
// meanwhile while the others wait there. A misbehaving one sends again what
// it sent before (its start barrier's data among it) and a command, which the
// host must take for neither its arrival nor a command of the game that is over.
void late_for_the_end_barrier(u32 late_ms, bool misbehaving)
{
    std::printf("late for the end barrier\n");
    std::fflush(stdout);
    networking_library *library = get_network_library();
    for (u32 start = machine_tick_count(), round = 0; machine_tick_count() - start < late_ms && library; round++) {
        if (!misbehaving) {
            update_network_game();
            socket_poll_events(5);
            library = get_network_library();
            continue;
        }
        for (const std::vector<u8> &old : sent_packets) {
            u8 packet[MAXIMUM_PACKET_SIZE];
            std::memcpy(packet, old.data(), old.size());
            send_network_packet(library, packet, 0);
        }
        alignas(8) u8 command[COMMAND_HEADER_SIZE + 4] = {};
        set_command_header(command, {u16(sizeof command), 3, -1, 0});
        std::memcpy(command + COMMAND_HEADER_SIZE, &round, 4);
        u8 packet[MAXIMUM_PACKET_SIZE];
        build_commands_packet(packet, PACKET_TO_HOST, command);
        send_network_packet(library, packet, 0);
        for (u32 pause = machine_tick_count(); machine_tick_count() - pause < 100;) {
            update_network_game();
            socket_poll_events(5);
        }
        library = get_network_library();
    }
}

bool every_player_ready()
{
    for (i16 i = 0; i < get_network_player_count(); i++)
        if (!get_network_player(i)->word_16) return false;
    return true;
}

// A host's change of the game clears everyone's ready flag: this seat is ready again.
void ready_again(networking_library *library)
{
    const i32 own = library_local_player(library);
    const network_player_data *record = get_network_player(find_network_player(u32(own)));
    if (!record || record->word_16) return;
    network_player_data wire = *record;
    wire.word_16 = 1;
    byte_swap_network_player_data(&wire);
    change_library_player_data(library, own, &wire, sizeof wire);
}

bool gather(const play_options &options, protocol_config config)
{
    networking_library *library = get_network_library();
    network_player_data own = seat_record(options.seat);
    own.word_16 = 1;  // a playing seat is ready as it joins; the gathering mode's scripts press Ready themselves
    char message[256] = {};
    set_network_state(NETWORK_STATE_GATHERING);
    if (options.hosting) {
        inet_set_config_host(config, "");
        inet_set_config_port(config, options.port);
        set_maximum_connections(MAXIMUM_PLAYERS);
        if (!host_network_game(library, config, "", options.game_code, message, sizeof message)) {
            std::printf("host failed: %s\n", message);
            return false;
        }
        set_accept_connections(true);
        game_setup setup;
        initialize_game_setup(&setup, game_kind_network, options.map);
        if (options.map == NETWORK_MAP_TAG) setup.parameters.head.network_game_type = SKIRMISH_GAME_TYPE;
        network_game_record *record = get_current_network_game_record();
        build_network_game_record(record, options.map == NETWORK_MAP_TAG ? "Yule Field" : "Ashford", "",
            &setup.parameters, library_host_port(library), 0, 1);
        record->parameters.head.time_limit = options.ticks;
        record->parameters.head.random_seed = DEMO_BATTLE_SEED;
        if (!join_network_game(library, config, own.appearance.player_name, "", &own, sizeof own, message,
                sizeof message, true))
            return false;
        announce_hosting(library_host_port(library), options.port_file);
        if (finder_hooks.hosting) finder_hooks.hosting(*record);
        u32 start = machine_tick_count();
        while (get_network_player_count() < options.players || !every_player_ready()) {
            if (machine_tick_count() - start > GATHERING_LIMIT_MS) return false;
            update_network_game();
            if (finder_hooks.gathering_pass) finder_hooks.gathering_pass();
            socket_poll_events(5);
        }
        // Let the last joiner's introductions settle before everyone leaves the gathering.
        for (u32 settle = machine_tick_count(); machine_tick_count() - settle < 200;) {
            update_network_game();
            socket_poll_events(5);
        }
        send_game_description();
        send_network_configuration(false, 15, 0);
        set_accept_connections(false);
    } else {
        inet_set_config_host(config, options.join_address.c_str());
        if (!join_network_game(library, config, own.appearance.player_name, "", &own, sizeof own, message,
                sizeof message)) {
            std::printf("join failed: %s\n", message);
            return false;
        }
        std::printf("joined id=%d\n", library_local_player(library));
        std::fflush(stdout);
        u32 start = machine_tick_count();
        for (;;) {
            if (machine_tick_count() - start > GATHERING_LIMIT_MS || library_state(library) != LIBRARY_STATE_CONNECTED)
                return false;
            update_network_game();
            if (finder_hooks.gathering_pass) finder_hooks.gathering_pass();
            screen_request request = take_screen_request();
            if (request.item == 15) break;
            if (request.item == 3) return false;
            ready_again(library);
            socket_poll_events(5);
        }
    }
    set_network_state(NETWORK_STATE_CONNECTED);
    std::printf("gathered players=%d\n", get_network_player_count());
    std::fflush(stdout);
    return true;
}

// A Yule Field seat's orders for its team t (units 1000 + 6t to 1005 + 6t,
// footmen first). Teams are drawn by lot, so the soldiers go at every other
// team's (the markers of teams without a player hold no units): every half
// minute of the game they attack, and twenty seconds later they are called
// off, so the fight runs on in bouts until one team is left or time is up.
std::vector<battle_order> yule_field_orders(i32 team, u32 ticks)
{
    std::vector<battle_order> orders;
    if (team < 0 || team >= MAXIMUM_PLAYERS) return orders;
    const i16 own = i16(1000 + 6 * team), everyone = i16(1000 + 6 * MAXIMUM_PLAYERS - 1);
    for (u32 bout = 0; bout * 900 < ticks; bout++) {
        const u32 at = bout * 900;
        orders.push_back({at + 45, battle_attack, own, i16(own + 3), 0, 0, 1000, everyone, 0});
        orders.push_back({at + 60, battle_attack, i16(own + 4), i16(own + 5), 0, 0, 1000, everyone, 0});
        orders.push_back({at + 600, battle_general, own, i16(own + 5), 0, 0, 0, 0, general_order_stop});
    }
    return orders;
}

// Gives one order; an attack never takes the team's own units for targets.
void give_yule_field_order(const battle_order &order, i32 team)
{
    if (order.kind != battle_attack) return demo_battle_detail::give_order(order);
    std::vector<i16> units = demo_battle_detail::units_of_markers(order.first_marker, order.last_marker);
    std::vector<i16> targets;
    for (i16 unit : demo_battle_detail::units_of_markers(order.first_target, order.last_target))
        if (std::find(units.begin(), units.end(), unit) == units.end()) {
            const monster_data *monster =
                static_cast<const monster_data *>(get_data_array_element(&monster_data_array, unit));
            if (monster && monster->team != team) targets.push_back(unit);
        }
    if (units.empty() || targets.empty()) return;
    issue_attack_command(ORDER_ISSUER_QUEUE, 0, i16(units.size()), units.data(), i16(targets.size()), targets.data());
}

bool write_bytes(const std::string &path, const std::vector<u8> &bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    return std::fclose(file) == 0 && written == bytes.size();
}

}  // namespace

int play_main(int argc, char **argv)
{
    play_options options;
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        if (option == "--host") { options.hosting = true; continue; }
        if (option == "--misbehave") { options.misbehave = true; continue; }
        const char *value = index + 1 < argc ? argv[index + 1] : nullptr;
        if (!value) { std::fprintf(stderr, "%s needs a value\n", option.c_str()); return 1; }
        index++;
        if (option == "--join") options.join_address = value;
        else if (option == "--port") options.port = u16(std::atoi(value));
        else if (option == "--port-file") options.port_file = value;
        else if (option == "--manifest") options.manifest = value;
        else if (option == "--folder") options.folder = value;
        else if (option == "--digests") options.digests = value;
        else if (option == "--film") options.film = value;
        else if (option == "--players") options.players = std::atoi(value);
        else if (option == "--seat") options.seat = std::atoi(value);
        else if (option == "--ticks") options.ticks = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--barrier-ms") options.barrier_ms = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--leave-at") options.leave_at = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--start-delay-ms") options.start_delay_ms = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--end-late-ms") options.end_late_ms = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--hang-at") options.hang_at = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--killed-at") options.killed_at = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--corrupt-at") options.corrupt_at = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--join-limit-ms") set_join_time_limit(u32(std::strtoul(value, nullptr, 10)));
        else if (option == "--map") {
            if (std::strlen(value) != 4) return play_failure("--map takes a four-character tag");
            options.map = tag(u32(u8(value[0])) << 24 | u32(u8(value[1])) << 16 | u32(u8(value[2])) << 8 | u8(value[3]));
        }
        else if (option == "--game-code") {
            if (std::strlen(value) != 4) return play_failure("--game-code takes four characters");
            options.game_code = u32(u8(value[0])) << 24 | u32(u8(value[1])) << 16 | u32(u8(value[2])) << 8 | u8(value[3]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 1;
        }
    }
    if (options.manifest.empty() || options.folder.empty() ||
        (!options.hosting && options.join_address.empty() && !finder_hooks.before_network))
        return play_failure("play needs --manifest, --folder and --host or --join");
    if (options.players < 1 || options.players > MAXIMUM_PLAYERS) return play_failure("--players is 1..16");
    if (options.barrier_ms) {
        for (network_barrier_limits *limits : {&network_start_barrier_limits, &network_end_barrier_limits})
            *limits = {options.barrier_ms, options.barrier_ms, options.barrier_ms, options.barrier_ms};
    }

    // Paths are taken before the start-up changes folders.
    std::error_code error;
    for (std::string *path : {&options.manifest, &options.folder, &options.digests, &options.film, &options.port_file})
        if (!path->empty()) *path = std::filesystem::absolute(*path, error).string();
    std::filesystem::create_directories(options.folder, error);
    std::filesystem::current_path(options.folder, error);
    if (error) return play_failure("the game folder cannot be used");
    std::string failure;
    if (!prepare_demo_battle_folder(options.manifest, options.folder, &failure)) return play_failure(failure.c_str());
    if (finder_hooks.before_network && !finder_hooks.before_network(&options))
        return play_failure("the game finder gave no game to play");

    initialize_network_protocols();
    protocol_config config = 0;
    if (protocol_create_config(INET_MODULE_TYPE, options.game_code, "kest_net_peer", nullptr, &config) != 0)
        return play_failure("no protocol configuration");
    if (!create_network_game(NETWORK_PROTOCOL_INET)) return play_failure("the network game could not be created");
    if (options.misbehave) set_network_send_observer(keep_sent_packet);
    if (!gather(options, config)) return play_failure("the gathering did not finish");

    game_setup setup;
    if (!setup_game_from_network_game(&setup)) return play_failure("the setup was refused");
    if (options.start_delay_ms) {
        // A slow machine: the others wait for it in the start barrier.
        for (u32 delay = machine_tick_count(); machine_tick_count() - delay < options.start_delay_ms;) {
            update_network_game();
            socket_poll_events(5);
        }
    }
    // The start-up asked the shell for its first screen. No screen runs here,
    // but a barrier's progress alert runs the shell while it waits: the
    // request must not be applied there and unload the game being started.
    shell_set_next_state(NONE);
    game_trace trace;
    scripted_start_result started;
    {
        trace_scope scope(&trace);
        started = start_scripted_game(setup, &failure);
    }
    if (get_network_failed_start()) {
        std::printf("start barrier failed\n");
        std::fflush(stdout);
        dispose_network_game(true);
        return 3;
    }
    if (started != scripted_game_started) return play_failure(("the game did not start: " + failure).c_str());
    std::printf("started local=%d team=%d players=%d\n", local_player_index, local_team_index, get_player_count());
    std::fflush(stdout);

    // Each seat's orders: on Yule Field its own team's; on Ashford the
    // southern wing's for the host, none for the others.
    const std::vector<battle_order> orders =
        options.map == NETWORK_MAP_TAG ? yule_field_orders(local_team_index, options.ticks) : demo_battle_orders();
    size_t next_order = options.seat == 0 || options.map == NETWORK_MAP_TAG ? 0 : orders.size();
    u32 misbehaved = 0;
    u32 last_report = machine_tick_count();
    i16 console_lines = get_console_line_count();
    bool host_lost = false;
    const u32 played_from = machine_tick_count();
    {
        trace_scope scope(&trace);
        game_globals->speed_index = 5;
        u32 start = machine_tick_count();
        while (!(game_globals->flags & GAME_FLAG_ENDED) && game_globals->game_state != game_state_over) {
            if (machine_tick_count() - start > 4 * options.ticks * 34 + GATHERING_LIMIT_MS)
                return play_failure("the game stalled");
            if (get_network_state() == NETWORK_STATE_NONE || !get_network_library()) break;
            while (next_order < orders.size() && orders[next_order].tick <= game_globals->game_time) {
                if (options.map == NETWORK_MAP_TAG) give_yule_field_order(orders[next_order++], local_team_index);
                else demo_battle_detail::give_order(orders[next_order++]);
            }
            if (options.leave_at && !options.hosting && game_globals->game_time >= options.leave_at) {
                std::printf("leaving at tick %u\n", game_globals->game_time);
                std::fflush(stdout);
                std::_Exit(0);  // cut: no leave, no barrier
            }
            if (options.hang_at && game_globals->game_time >= options.hang_at) {
                std::printf("hanging at tick %u\n", game_globals->game_time);
                std::fflush(stdout);
                for (u32 hang = machine_tick_count(); machine_tick_count() - hang < HANG_MS;) socket_poll_events(10);
                options.hang_at = 0;
            }
            if (options.killed_at && game_globals->game_time >= options.killed_at) {
                std::printf("killed at tick %u\n", game_globals->game_time);
                std::fflush(stdout);
                std::raise(SIGKILL);
            }
            if (options.misbehave && game_globals->game_time / 10 > misbehaved) misbehave(misbehaved++);
            if (options.corrupt_at && !options.hosting && game_globals->game_time >= options.corrupt_at) {
                std::printf("corrupting the stream at tick %u\n", game_globals->game_time);
                std::fflush(stdout);
                corrupt_the_stream();
                options.corrupt_at = 0;
            }
            play_frame(1);
            // Where the game stands, now and then, for reading a slow run's log.
            if (machine_tick_count() - last_report >= 2000) {
                last_report = machine_tick_count();
                std::printf("at tick %u, commands to %u, lead %d\n", game_globals->game_time,
                    game_globals->command_time, int(game_globals->lead_allowance));
            }
            // What the message console shows goes to the log too.
            for (i16 count = get_console_line_count(); console_lines < count; console_lines++) {
                const char *line = get_console_line(console_lines);
                std::printf("console: %s\n", line);
                // A console line keeps the carriage return that ends it.
                const char *lost = get_networking_string(20);
                host_lost |= !options.hosting && *lost && std::strncmp(line, lost, std::strlen(lost)) == 0;
            }
            std::fflush(stdout);
            // Without the host no command comes and the game cannot go on:
            // the player leaves it, and the film holds what was played.
            if (host_lost) break;
            socket_poll_events(10);
        }
    }
    for (const std::vector<u8> &command : trace.commands)
        if (get_command_type(command.data()) == 10)
            std::printf("player-left command player=%d tick=%u\n", get_command_player(command.data()),
                get_command_time(command.data()));
    // The game ends at one tick on every machine, however many more this one
    // ran in the frame that ended it: its digests stop there, as its film does.
    const u32 played = game_globals->game_time;
    u32 length = played;
    get_game_end_tick(&length);
    bool out_of_sync = game_globals->flags & GAME_FLAG_OUT_OF_SYNC;
    std::printf("played %u ticks in %u ms\n", played, machine_tick_count() - played_from);
    if (host_lost) {
        std::printf("host lost at tick %u%s\n", length, out_of_sync ? " out of sync" : "");
    } else {
        std::printf("ended at tick %u%s", length, out_of_sync ? " out of sync" : "");
        if (game_globals->winning_team != NO_WINNING_TEAM) std::printf(", team %u won", game_globals->winning_team);
        std::printf("\n");
    }
    std::fflush(stdout);
    if (options.misbehave && !host_lost) late_for_the_end_barrier(2000, true);
    else if (options.end_late_ms && !host_lost) late_for_the_end_barrier(options.end_late_ms, false);
    bool end_passed = !host_lost && end_network_game_sync();
    // A seat the host dropped in the end barrier (it came too late) played
    // the game to its end, and then lost its host.
    const bool lost_in_barrier = !host_lost && !end_passed && get_network_host_lost();
    if (!host_lost) {
        std::printf("end barrier %s%s\n", end_passed ? "passed" : "failed", lost_in_barrier ? ": host lost" : "");
        std::fflush(stdout);
    }
    stop_recording();
    std::vector<u8> film = read_tag_bytes('reco', last_recording_tag());
    if (!options.film.empty() && !write_bytes(options.film, film)) return play_failure("the film could not be written");
    if (!options.digests.empty() && !write_digest_file(options.digests, ticks_before(trace, length)))
        return play_failure("the digests could not be written");
    end_scripted_game();
    dispose_network_game(true);
    protocol_dispose_config(config);
    if (host_lost) return out_of_sync ? 1 : 4;
    if (!end_passed) return lost_in_barrier ? 4 : 3;
    return out_of_sync ? 1 : 0;
}

// ---------------------------------------------------------------- finder, playing

#include "net/networking_preferences.h"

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
    std::vector<std::string> play_arguments = {argv[0], "play"};
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        if (option == "--play") continue;
        if (option == "--host-game") {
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
            if (option == "--port") {
                port_given = true;
                host_port = u16(std::atoi(value));
            }
            play_arguments.push_back(option);
            play_arguments.push_back(value);
        }
    }
    if (host_game == join_game) return play_failure("finder --play takes --host-game or --join-game");
    // The game's joiners reach a listed game on the game port.
    if (host_game && !port_given) play_arguments.insert(play_arguments.end(), {"--port", std::to_string(game_port())});

    network_player_data player = {};
    network_game_record published = {};
    bool said = say.empty(), is_published = false;
    auto heard = [&] {
        if (say_after_chat.empty()) return true;
        for (const std::string &line : heard_room_chat)
            if (line.find(say_after_chat) != std::string::npos) return true;
        return false;
    };
    auto lobby_pass = [&] {
        report_lobby_changes();
        if (!said && count_lobby_players() >= say_after && heard()) said = say_in_room(user, say);
    };
    finder_hooks.before_network = [&](play_options *options) {
        initialize_network_protocols();
        if (finder_log_in(server, user, password, &player) != 0) return false;
        if (host_game) {
            // Another game on this machine may hold the game port a while: the host waits for it in the lobby.
            for (u32 start = machine_tick_count(); host_port && machine_tick_count() - start < GATHERING_LIMIT_MS;) {
                const i32 stream = socket_open(SOCKET_STREAM), datagram = socket_open(SOCKET_DATAGRAM);
                const bool free = stream >= 0 && datagram >= 0 && socket_bind(stream, 0, host_port) &&
                                  socket_bind(datagram, 0, host_port);
                if (stream >= 0) socket_close(stream, true);
                if (datagram >= 0) socket_close(datagram, false);
                if (free) break;
                for (u32 pause = machine_tick_count(); machine_tick_count() - pause < 200;) {
                    socket_poll_events(10);
                    idle_metaserver_client();
                    lobby_pass();
                }
            }
            return true;
        }
        // A joiner waits in the lobby for a game to be listed, and joins the first.
        for (u32 start = machine_tick_count(); machine_tick_count() - start < GATHERING_LIMIT_MS;) {
            socket_poll_events(10);
            idle_metaserver_client();
            lobby_pass();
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
        published = record;
        is_published = publish_metaserver_game(0, &published, 0);
        if (is_published) std::printf("published name=%s port=%u\n", published.name, published.port);
        else std::printf("publish failed\n");
        std::fflush(stdout);
    };
    finder_hooks.gathering_pass = lobby_pass;
    std::vector<char *> play_argv;
    for (std::string &argument : play_arguments) play_argv.push_back(argument.data());
    play_argv.push_back(nullptr);
    int result = play_main(int(play_arguments.size()), play_argv.data());
    finder_hooks = {};

    if (!metaserver_client_connected()) {
        std::printf("disconnected\n");
        return result ? result : 1;
    }
    if (is_published && remove_metaserver_game()) std::printf("withdrawn\n");
    std::printf("back in the lobby players=%d games=%d\n", count_lobby_players(), count_lobby_games());
    std::fflush(stdout);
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

// ---------------------------------------------------------------- gather

#include "dialogs/buttons.h"
#include "dialogs/chat_control.h"
#include "dialogs/control_registry.h"
#include "foundation/string_lists.h"
#include "interface/map_list.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/player_list_control.h"
#include "net_screens/network_front_end.h"

namespace {

struct gather_step {
    std::string action, argument;
};

struct gather_watch {
    std::vector<gather_step> steps;
    size_t next = 0;
    u32 sleep_until = 0;
    bool sleeping = false;
    u32 step_limit_ms = 60000;
    size_t waiting_step = SIZE_MAX;  // the step whose wait began at waiting_since
    u32 waiting_since = 0;
    std::string ready_label, players, name;
    std::vector<std::string> chat;
    i32 chat_rows = 0;
};
gather_watch watch;
// The screen's passes stand for frames: pacing that does not hang on the machine's speed.
u32 gathering_passes = 0;

std::vector<gather_step> parse_steps(const std::string &text)
{
    std::vector<gather_step> steps;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::string step = text.substr(at, end - at);
        at = end + 1;
        if (step.empty()) continue;
        size_t space = step.find(' ');
        steps.push_back({step.substr(0, space), space == std::string::npos ? "" : step.substr(space + 1)});
    }
    return steps;
}

void gather_hit(i32 slot, i16 item) { remember_screen_request(get_lobby_dialog(slot), item); }

// What the screen shows and the table holds, logged when it changes.
void observe_gathering()
{
    dialog *frame = get_lobby_dialog(0);
    char label[256] = {};
    if (frame && find_dialog_item(frame, 8)) get_button_text(frame, 8, label);
    if (watch.ready_label != label) {
        watch.ready_label = label;
        std::printf("ready label %s\n", label);
    }
    std::string players;
    for (i16 i = 0; i < get_network_player_count(); i++) {
        const network_player_data *record = get_network_player(i);
        players += " " + std::to_string(record->player_identifier) + ":" + std::to_string(i32(record->captain_identifier)) +
                   ":" + std::to_string(record->word_16) + ":" + std::to_string(record->word_20);
    }
    if (watch.players != players) {
        watch.players = players;
        std::printf("players%s\n", players.c_str());
    }
    std::string name(get_current_network_game_record()->name, strnlen(get_current_network_game_record()->name, 32));
    if (watch.name != name) {
        watch.name = name;
        std::printf("name %s\n", name.c_str());
    }
    for (;;) {
        const void *data = nullptr;
        u16 size = 0;
        if (!frame || !get_list_item_row(frame, 444, watch.chat_rows, &data, &size) || size < sizeof(chat_row)) break;
        const chat_row *row = static_cast<const chat_row *>(data);
        watch.chat.push_back(row->text);
        std::printf("chat %s: %s\n", row->sender, row->text);
        watch.chat_rows++;
    }
    std::fflush(stdout);
}

bool waiting_done(const gather_step &step)
{
    std::istringstream words(step.argument);
    if (step.action == "players") {
        int count = 0;
        words >> count;
        return get_network_player_count() == count;
    }
    if (step.action == "wait-ready" || step.action == "wait-team") {
        long identifier = 0, value = 0;
        words >> identifier >> value;
        const network_player_data *record = get_network_player(find_network_player(u32(identifier)));
        if (!record) return false;
        return step.action == "wait-ready" ? record->word_16 == u32(value) : i32(record->captain_identifier) == value;
    }
    if (step.action == "wait-chat")
        return std::find(watch.chat.begin(), watch.chat.end(), step.argument) != watch.chat.end();
    if (step.action == "wait-name") return watch.name == step.argument;
    if (step.action == "sleep") {
        if (!watch.sleeping) {
            watch.sleeping = true;
            watch.sleep_until = machine_tick_count() + u32(std::atoi(step.argument.c_str()));
        }
        if (i32(machine_tick_count() - watch.sleep_until) < 0) return false;
        watch.sleeping = false;
        return true;
    }
    return true;
}

// One pass of the screen's loop: log, then the script's next steps (one hit a pass).
void gathering_script_pass()
{
    gathering_passes++;
    observe_gathering();
    while (watch.next < watch.steps.size()) {
        const gather_step &step = watch.steps[watch.next];
        const std::string &action = step.action;
        if (watch.waiting_step != watch.next) {
            watch.waiting_step = watch.next;
            watch.waiting_since = machine_tick_count();
        }
        if (!waiting_done(step)) {
            // A sleep ends by itself; any other wait may never be met.
            if (action != "sleep" && machine_tick_count() - watch.waiting_since > watch.step_limit_ms) {
                std::printf("failed: step %s %s not done within %u ms\n", action.c_str(), step.argument.c_str(),
                    watch.step_limit_ms);
                std::fflush(stdout);
                std::_Exit(1);
            }
            return;
        }
        watch.next++;
        std::printf("step %s %s\n", action.c_str(), step.argument.c_str());
        std::fflush(stdout);
        dialog *frame = get_lobby_dialog(0), *pane = get_lobby_dialog(9), *content = get_lobby_dialog(10);
        if (action == "chat") {
            set_edit_text(frame, 2, step.argument.c_str());
            return gather_hit(0, 4);
        }
        if (action == "ready") return gather_hit(0, 8);
        if (action == "team") {
            select_player_list_key(pane, 555, u32(std::atoi(step.argument.c_str())));
            return gather_hit(0, 5);
        }
        if (action == "leave-team") return gather_hit(0, 5);
        if (action == "close") return gather_hit(0, 6);
        if (action == "name") {
            set_edit_text(content, 1, step.argument.c_str());
            return gather_hit(10, 1);
        }
        if (action == "password") {
            set_edit_text(content, 22, step.argument.c_str());
            return gather_hit(10, 22);
        }
        if (action == "option") return gather_hit(10, i16(std::atoi(step.argument.c_str())));
        if (action == "start") return gather_hit(0, 10);
        if (action == "leave") return gather_hit(0, 3);
        if (action == "quit") {
            std::printf("quitting\n");
            std::fflush(stdout);
            std::_Exit(0);
        }
    }
}

void watch_descriptions(const u8 *packet, i32)
{
    u16 type;
    std::memcpy(&type, packet, 2);
    if (type == 6) std::printf("description sent\n");
}

void lobby_hit(dialog *window, i16 item) { remember_screen_request(window, item); }

u32 gathering_frames() { return gathering_passes; }

}  // namespace

int gather_main(int argc, char **argv)
{
    play_options options;
    std::string script, setup_path, password;
    u32 game_code = PEER_GAME, linger_ms = 0;
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        if (option == "--host") { options.hosting = true; continue; }
        const char *value = index + 1 < argc ? argv[index + 1] : nullptr;
        if (!value) { std::fprintf(stderr, "%s needs a value\n", option.c_str()); return 1; }
        index++;
        if (option == "--join") options.join_address = value;
        else if (option == "--port-file") options.port_file = value;
        else if (option == "--manifest") options.manifest = value;
        else if (option == "--folder") options.folder = value;
        else if (option == "--seat") options.seat = std::atoi(value);
        else if (option == "--script") script = value;
        else if (option == "--setup") setup_path = value;
        else if (option == "--port") options.port = u16(std::atoi(value));
        else if (option == "--linger-ms") linger_ms = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--password") password = value;
        else if (option == "--step-limit-ms") watch.step_limit_ms = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--game-code") {
            if (std::strlen(value) != 4) return play_failure("--game-code takes four characters");
            game_code = u32(u8(value[0])) << 24 | u32(u8(value[1])) << 16 | u32(u8(value[2])) << 8 | u8(value[3]);
        }
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 1;
        }
    }
    if (options.manifest.empty() || options.folder.empty() || (!options.hosting && options.join_address.empty()))
        return play_failure("gather needs --manifest, --folder and --host or --join");
    watch.steps = parse_steps(script);
    std::error_code error;
    for (std::string *path : {&options.manifest, &options.folder, &options.port_file, &setup_path})
        if (!path->empty()) *path = std::filesystem::absolute(*path, error).string();
    std::filesystem::create_directories(options.folder, error);
    std::filesystem::current_path(options.folder, error);
    if (error) return play_failure("the game folder cannot be used");
    std::string failure;
    // The lobby's dialogs need the game's own controls, as the game registers them before its start-up.
    register_custom_control_types();
    if (!prepare_demo_battle_folder(options.manifest, options.folder, &failure)) return play_failure(failure.c_str());
    build_entry_point_cache();
    initialize_string_lists_for_new_map();

    initialize_network_protocols();
    protocol_config config = 0;
    if (protocol_create_config(INET_MODULE_TYPE, game_code, "Gathering", nullptr, &config) != 0)
        return play_failure("no protocol configuration");
    if (!create_network_game(NETWORK_PROTOCOL_INET)) return play_failure("the network game could not be created");
    networking_library *library = get_network_library();
    network_player_data own = seat_record(options.seat);
    char message[256] = {};

    // The lobby: the frame, the players pane and the content pane.
    dialog *frame = new_dialog('nema', lobby_hit, nullptr, NONE, 0);
    dialog *players = new_dialog('plli', lobby_hit, nullptr, NONE, 0);
    dialog *content = new_dialog(options.hosting ? 'neop' : 'gasa', lobby_hit, nullptr, NONE, 0);
    if (!frame || !players || !content) return play_failure("the lobby dialogs are missing");
    set_lobby_dialog(0, frame);
    set_lobby_dialog(9, players);
    set_lobby_dialog(10, content);
    set_front_end_flags((options.hosting ? 1u << 6 : 1u << 7) | 1u << 10);
    gathering_frame_counter = gathering_frames;
    gathering_pass_hook = gathering_script_pass;

    game_setup setup;
    initialize_game_setup(&setup, game_kind_network, '01yu');
    network_game_record record = {};
    if (options.hosting) {
        inet_set_config_host(config, "");
        inet_set_config_port(config, options.port);
        set_maximum_connections(MAXIMUM_PLAYERS);
        if (!host_network_game(library, config, "", game_code, message, sizeof message)) {
            std::printf("host failed: %s\n", message);
            return 1;
        }
        setup.parameters.head.parameter_flags |= 0x2;  // teams allowed
        build_network_game_record(&record, "Gathering", "", &setup.parameters, library_host_port(library), 0, 1);
        *get_current_network_game_record() = record;
        fill_game_setup_dialog(content, &record);
        if (!join_network_game(library, config, own.appearance.player_name, "", &own, sizeof own, message,
                sizeof message, true))
            return play_failure("the host could not join its own game");
        set_network_send_observer(watch_descriptions);
        announce_hosting(library_host_port(library), options.port_file);
    } else {
        inet_set_config_host(config, options.join_address.c_str());
        if (!join_network_game(library, config, own.appearance.player_name, password.c_str(), &own, sizeof own,
                message, sizeof message)) {
            std::printf("join failed: %s\n", message);
            return 1;
        }
        std::printf("joined id=%d\n", library_local_player(library));
        std::fflush(stdout);
    }

    bool started = run_gathering_screen(&setup, &record, true, false);
    observe_gathering();
    std::printf("ended started=%d\n", started ? 1 : 0);
    std::fflush(stdout);
    if (started && !setup_path.empty()) {
        std::vector<u8> bytes(sizeof setup);
        std::memcpy(bytes.data(), &setup, sizeof setup);
        if (!write_bytes(setup_path, bytes)) return play_failure("the setup could not be written");
    }
    gathering_pass_hook = nullptr;
    for (u32 since = machine_tick_count(); machine_tick_count() - since < linger_ms;) socket_poll_events(5);
    dispose_network_game(true);
    protocol_dispose_config(config);
    return 0;
}
