#include "net_peer/misbehaving_seat.h"

#include "net/game_packets.h"
#include "net/game_records.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "core/commands.h"
#include "platform/sockets.h"
#include "foundation/system.h"
#include "net_peer/peer.h"

#include <cstring>
#include <vector>

namespace net_peer {

namespace {

// The packets this seat sent, for a misbehaving joiner to send again later.
std::vector<std::vector<u8>> sent_packets;

}  // namespace

void keep_sent_packet(const u8 *packet, i32 length)
{
    if (sent_packets.size() < 64) sent_packets.emplace_back(packet, packet + length);
}

namespace {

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

}  // namespace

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

}  // namespace net_peer
