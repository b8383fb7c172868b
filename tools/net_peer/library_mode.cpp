// Mode "library": hosts or joins through the real networking library and logs
// every packet and event it sees.
#include "net_peer/peer.h"

#include "net/game_packets.h"
#include "net/networking_library.h"
#include "core/commands.h"
#include "platform/sockets.h"
#include "foundation/system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace net_peer {

namespace {

// Runs one peer on the networking library alone, with no screen, and prints what reaches it.
// library_main reads the options, hosts or joins, then loops until its time is up or an --until
// condition or stop file ends it, sending scripted chats and numbered commands on the way. The
// library reports through log_packet, which also counts the chats and returned commands that the
// loop's exit tests read from the file's shared variables. own_identifier must be set after
// joining, as no returned command is counted before that.
u16 native_u16(const u8 *at) { u16 value; std::memcpy(&value, at, 2); return value; }

// Set by --clock: log_packet then offers game packets to the host's handler, and the main loop
// starts and watches the network clock.
bool clock_host = false;

// What the library mode has seen so far, for its --until options.
i32 chats_seen = 0, own_commands_back = 0, own_identifier = -1;

}  // namespace

// The library's packet callback. Both events and game packets begin with a type in native byte
// order; for game packets, byte 4 is the destination and byte 5 the sender.
void log_packet(networking_library *, const u8 *packet, i32 length)
{
    u16 type = native_u16(packet);
    // The library's own events are kept from the host's handler. A packet the handler takes is
    // logged as such and goes no further, so it adds nothing to the counts below.
    if (clock_host && !(type & LIBRARY_PACKET_BIT) &&
        handle_host_packet(const_cast<u8 *>(packet), length, packet[4], packet[5])) {
        std::printf("host took type=%u from=%u\n", type, packet[5]);
        std::fflush(stdout);
        return;
    }
    switch (type) {
    case LIBRARY_EVENT_PLAYER_JOINED:
        // The name takes up to 32 bytes from offset 8, right up to the identifier at 40, so the
        // print is cut at 32 in case there is no terminator.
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
        // A command too short to hold a tag is logged with tag 0 instead of reading past its end.
        if (get_command_size(command) >= COMMAND_HEADER_SIZE + 4) std::memcpy(&tag, command + COMMAND_HEADER_SIZE, 4);
        std::printf("game type=1 from=%u to=%u command=%u player=%d time=%u tag=%u\n", packet[5], packet[4],
                    get_command_type(command), get_command_player(command), get_command_time(command), tag);
        // Commands go out with -1 as their player, so a match here means the identifier was put in
        // on the way back. The tag must agree as well: peer 3's fifth command has tag 3004, and
        // 3004 / 1000 is 3. This holds for counts from 0 to 999.
        if (own_identifier >= 0 && get_command_player(command) == own_identifier &&
            tag / 1000 == u32(own_identifier))
            own_commands_back++;
        break;
    }
    default: std::printf("game type=%u from=%u to=%u length=%d\n", type, packet[5], packet[4], length); break;
    }
    std::fflush(stdout);
}

namespace {

// One --send option. The list is sent in the order given, once a round.
struct scripted_send {
    u8 destination;
    std::string text;
};

}  // namespace

// Returns 0 after a full run, 2 when the host refused the join, and 1 for any other failure, so a
// caller can tell a refusal from a broken connection.
int library_main(int argc, char **argv)
{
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
        // Options without a value are handled before the check for a missing one, so they may
        // stand last on the command line.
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
            // atoi stops at the colon and the text starts after the first one, so "0:a:b" sends
            // "a:b" to destination 0.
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
    // The name sits at byte 48 of the player data and is cut to 31 characters and a terminator.
    std::snprintf(reinterpret_cast<char *>(player_data + 48), 32, "%s", name.c_str());
    char message[256] = {};

    if (hosting) {
        inet_set_config_host(config, "");
        inet_set_config_port(config, port);
        if (!host_network_game(library, config, password.c_str(), game_code, message, sizeof message)) {
            std::printf("host failed: %s\n", message);
            return 1;
        }
        // The host takes a seat in its own game through the same call as a joiner. It must succeed
        // before the port is printed or written.
        if (!join_network_game(library, config, name.c_str(), password.c_str(), player_data, PLAYER_DATA_SIZE,
                               message, sizeof message, true)) {
            std::printf("host's player refused: %s\n", message);
            return 1;
        }
        std::printf("hosting port=%u id=%d\n", library_host_port(library), library_local_player(library));
        std::fflush(stdout);
        if (!port_file.empty()) {
            // Written under another name and then renamed, so that a process waiting for the port
            // file does not find it half written.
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
            // The join state is read before the library is disposed of, since it decides both the
            // message and the exit code.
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
    // The unsigned difference stays right when the tick counter wraps. Each pass takes in packets
    // first, then tests the reasons to stop, and only then sends, so a pass that ends the run
    // sends nothing more.
    while (machine_tick_count() - start < u32(run_ms)) {
        idle_networking_library(library);
        i32 players = hosting ? library_host_player_count(library) : library_known_player_count(library);
        // Here sent means that sending may begin. It stays set once enough players have been seen,
        // even if some leave again.
        if (!sent && players >= send_after) sent = true;
        // Being alone ends the run only after company has come, or a host would stop before its
        // first joiner. With --send-after-players 3, three must have been present before the count
        // falls to one; with 0, two will do.
        if (until_alone && players >= std::max(send_after, 2)) all_came = true;
        if (until_alone && all_came && players <= 1) break;
        if (until_chats > 0 && chats_seen >= until_chats) break;
        // Without the test on commands, 0 >= 0 would end the run on the first pass.
        if (until_commands_back && commands > 0 && own_commands_back >= commands) break;
        if (stop_file_exists(stop_file)) break;
        // One round a pass, up to repeat rounds, each sending the whole list.
        if (sent && rounds_sent < repeat) {
            rounds_sent++;
            for (const scripted_send &send : sends) {
                u8 packet[MAXIMUM_PACKET_SIZE];
                packet_colour colour = {0xFFFF, 0x8000, 0, 0};
                build_chat_packet(packet, send.destination, name.c_str(), colour, 0, CHAT_TO_EVERYBODY, 0xFFFF,
                                  send.text.c_str());
                send_network_packet(library, packet, 0);
            }
            // The clock is started once, behind the first round's chats.
            if (clock_host && rounds_sent == 1) {
                u8 packet[16];
                build_clock_control_packet(packet, PACKET_TO_HOST, NETWORK_CLOCK_START);
                send_network_packet(library, packet, 0);
            }
        }
        // Commands go out at least 20 ms apart. last_command starts at 0, so the first one does
        // not normally wait.
        if (sent && commands_sent < commands && machine_tick_count() - last_command >= 20) {
            // A command of type 0 carrying the sender's identifier and a count, so logs can be compared.
            u8 command[COMMAND_HEADER_SIZE + 4];
            set_command_header(command, {u16(sizeof command), 0, -1, 0});
            // The identifier goes in the thousands and the count below it: peer 2's first commands
            // are 2000, 2001, 2002. log_packet divides by 1000 to recognise its own.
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
            // Reports a clock that moved by two or more between passes: 40 to 41 is silent, 40 to
            // 43 prints a line. A last_clock of 0 means there is no earlier reading to compare
            // with.
            if (last_clock && clock - last_clock >= 2) {
                std::printf("late from=%u to=%u\n", last_clock, clock);
                std::fflush(stdout);
            }
            last_clock = clock;
        }
        // Waits on the sockets between passes, which keeps the loop from spinning.
        socket_poll_events(10);
    }
    // Leaves the game while the library still exists; the library is then disposed of before the
    // configuration it was opened with.
    i32 result = leave_network_game(library, message, sizeof message);
    // When it stopped answering, on the machine's clock: a browser's test
    // times the game's going from here, not from when it read this line.
    std::printf("left %d at=%u\n", result, machine_tick_count());
    std::fflush(stdout);
    dispose_networking_library(library);
    protocol_dispose_config(config);
    return 0;
}

}  // namespace net_peer
