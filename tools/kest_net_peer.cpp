// A headless network player for tests and for trying the network by hand.
//
//   kest_net_peer library --host [--port N] [--port-file PATH] [--password P] [--name NAME]
//                         [--send-after-players N] [--send DEST:TEXT] [--clock] [--run-ms MS]
//   kest_net_peer library --join ADDRESS:PORT [--name NAME] [--password P]
//                         [--send-after-players N] [--send DEST:TEXT] [--commands N] [--run-ms MS]
//
//   kest_net_peer finder --server HOST:PORT --user NAME --password P [--say TEXT] [--say-after-players N]
//                        [--tell NAME:TEXT] [--host-game] [--join-game] [--withdraw-after MS] [--run-ms MS]
//
// Mode "library" hosts or joins through the real networking library, sends its
// scripted chat packets once it knows N players (DEST is a player identifier,
// 254 the host, 255 everyone), and logs every packet and event on standard
// output, one line each. It leaves after --run-ms (default 3000) and exits 0
// when it was accepted (or hosted), 2 when refused, 1 on any other failure.
// A host with --clock handles packets to its library as a game host does:
// it starts the network clock once it knows N players, relays commands with
// their stamps and sends keep-alives. A joiner with --commands sends N
// commands to the host's library, one every 20 ms, once it knows N players.
#include "net/game_packets.h"
#include "net/game_records.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_rooms.h"
#include "net/networking_library.h"
#include "core/commands.h"
#include "platform/sockets.h"
#include "foundation/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
        break;
    case GAME_PACKET_COMMANDS: {
        const u8 *command = packet + PACKET_HEADER_SIZE;
        u32 tag = 0;
        if (get_command_size(command) >= COMMAND_HEADER_SIZE + 4) std::memcpy(&tag, command + COMMAND_HEADER_SIZE, 4);
        std::printf("game type=1 from=%u to=%u command=%u player=%d time=%u tag=%u\n", packet[5], packet[4],
                    get_command_type(command), get_command_player(command), get_command_time(command), tag);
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

int finder_mode(int argc, char **argv)
{
    std::string server = "127.0.0.1:6321", user = "peer", password, say, tell_name, tell_text;
    i32 run_ms = 5000, say_after = 0, withdraw_after = -1;
    bool host_game = false, join_game = false;
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        if (option == "--host-game") { host_game = true; continue; }
        if (option == "--join-game") { join_game = true; continue; }
        const char *value = index + 1 < argc ? argv[index + 1] : nullptr;
        if (!value) { std::fprintf(stderr, "%s needs a value\n", option.c_str()); return 1; }
        index++;
        if (option == "--server") server = value;
        else if (option == "--user") user = value;
        else if (option == "--password") password = value;
        else if (option == "--say") say = value;
        else if (option == "--say-after-players") say_after = std::atoi(value);
        else if (option == "--withdraw-after") withdraw_after = std::atoi(value);
        else if (option == "--run-ms") run_ms = std::atoi(value);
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
    set_metaserver_wait_pump(poll_sockets);
    clear_metaserver_lobby_tables();
    reset_room_table();

    network_player_data player = {};
    std::snprintf(player.appearance.player_name, sizeof player.appearance.player_name, "%s", user.c_str());
    std::snprintf(player.appearance.team_name, sizeof player.appearance.team_name, "%s's team", user.c_str());
    u8 data[METASERVER_USER_DATA_SIZE];
    i32 data_length = build_metaserver_player_data(data, player, 0);
    metaserver_login_descriptor descriptor;
    if (!fill_metaserver_login_descriptor(&descriptor, data, data_length, user.c_str(), password.c_str())) return 1;
    metaserver_status_block *status = get_metaserver_status_block();
    *status = metaserver_status_block{};
    status->login_status = METASERVER_STATUS_CONNECTING;
    status->player = &player;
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
        if (!publish_metaserver_game(&record)) {
            std::printf("publish failed\n");
            return 1;
        }
        std::printf("published port=%u\n", record.port);
        std::fflush(stdout);
    }

    bool said = say.empty(), told = tell_name.empty(), joined = false, withdrawn = false, lost = false;
    start = machine_tick_count();
    while (machine_tick_count() - start < u32(run_ms)) {
        socket_poll_events(10);
        idle_metaserver_client();
        if (library) idle_networking_library(library);
        if (!lost && !metaserver_client_connected()) {
            lost = true;
            std::printf("disconnected\n");
        }
        if (take_lobby_players_changed()) std::printf("players %d\n", count_lobby_players());
        if (take_lobby_games_changed()) {
            std::printf("games %d\n", count_lobby_games());
            for (i32 index = 0; index < LOBBY_GAME_LIMIT; index++)
                if (const lobby_game_entry *game = get_lobby_game(index))
                    std::printf("game name=%s host=%s port=%u\n", game->record.name,
                                dotted(game->record.host_address).c_str(), game->record.port);
        }
        if (!said && count_lobby_players() >= say_after) {
            u8 record[512];
            i32 length = build_game_finder_chat_record(record, sizeof record, packet_colour{0xFFFF, 0, 0, 0}, 0,
                                                       get_metaserver_player_id(), 0, user.c_str(), say.c_str());
            byte_swap_game_finder_chat_record(record);
            said = length > 0 && send_room_data(record, length);
            if (said) std::printf("said\n");
        }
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
        if (host_game && !withdrawn && withdraw_after >= 0 && machine_tick_count() - start >= u32(withdraw_after)) {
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

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "finder") == 0) return finder_mode(argc, argv);
    if (argc < 2 || std::strcmp(argv[1], "library") != 0) {
        std::fprintf(stderr, "usage: kest_net_peer library|finder [options]\n");
        return 1;
    }
    bool hosting = false;
    std::string join_address, port_file, password, name = "peer";
    u16 port = 0;
    i32 run_ms = 3000, send_after = 0, commands = 0;
    std::vector<scripted_send> sends;
    for (int index = 2; index < argc; index++) {
        std::string option = argv[index];
        const char *value = index + 1 < argc ? argv[index + 1] : nullptr;
        if (option == "--host") { hosting = true; continue; }
        if (option == "--clock") { clock_host = true; continue; }
        if (!value) { std::fprintf(stderr, "%s needs a value\n", option.c_str()); return 1; }
        index++;
        if (option == "--join") join_address = value;
        else if (option == "--port") port = u16(std::atoi(value));
        else if (option == "--port-file") port_file = value;
        else if (option == "--password") password = value;
        else if (option == "--name") name = value;
        else if (option == "--run-ms") run_ms = std::atoi(value);
        else if (option == "--send-after-players") send_after = std::atoi(value);
        else if (option == "--commands") commands = std::atoi(value);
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
    if (protocol_create_config(INET_MODULE_TYPE, PEER_GAME, "kest_net_peer", nullptr, &config) != 0) return 1;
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
        if (!host_network_game(library, config, password.c_str(), PEER_GAME, message, sizeof message)) {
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

    bool sent = false;
    i32 commands_sent = 0;
    u32 start = machine_tick_count(), last_command = 0;
    while (machine_tick_count() - start < u32(run_ms)) {
        idle_networking_library(library);
        i32 players = hosting ? library_host_player_count(library) : library_known_player_count(library);
        if (!sent && players >= send_after) {
            sent = true;
            for (const scripted_send &send : sends) {
                u8 packet[MAXIMUM_PACKET_SIZE];
                packet_colour colour = {0xFFFF, 0x8000, 0, 0};
                build_chat_packet(packet, send.destination, name.c_str(), colour, 0, CHAT_TO_EVERYBODY, 0xFFFF,
                                  send.text.c_str());
                send_network_packet(library, packet, 0);
            }
            if (clock_host) {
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
        socket_poll_events(10);
    }
    i32 result = leave_network_game(library, message, sizeof message);
    std::printf("left %d\n", result);
    dispose_networking_library(library);
    protocol_dispose_config(config);
    return 0;
}
