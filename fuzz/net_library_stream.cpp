// Arbitrary bytes on a library stream, over real loopback sockets: with the
// first byte even, what a joining player sends into a host that has three
// players; odd, what a host sends into a joined player. Nothing may crash or
// read past a packet, and a bad player never costs the host its others.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "net/game_packets.h"
#include "net/networking_library.h"
#include "platform/sockets.h"
#include "support/net_peers.h"

namespace {

constexpr u32 FUZZ_GAME = 0x6B667A7A;  // 'kfzz'
constexpr i32 PLAYER_DATA_SIZE = 172;

void host_callback(networking_library *, const u8 *packet, i32 length)
{
    if (packet[4] == PACKET_TO_HOST && !(packet[0] | (packet[1] & 0x80)))
        handle_host_packet(const_cast<u8 *>(packet), length, packet[4], packet[5]);
}

bool joiner_disconnected = false;

void joiner_callback(networking_library *, const u8 *packet, i32)
{
    u16 type;
    std::memcpy(&type, packet, 2);
    if (type == LIBRARY_EVENT_DISCONNECTED) joiner_disconnected = true;
}

// ---- the host side: the game's library hosting, two honest raw joiners
struct host_side {
    protocol_config config = 0;
    networking_library *library = nullptr;
    std::vector<std::unique_ptr<raw_joiner>> honest;
};

// ---- the joiner side: the game's library joined to a hand-made host
struct fake_host {
    i32 listener = -1;
    i32 stream = -1;
};
fake_host fake;

// Accepting answers the datagram port exchange and admits the joiner at once.
void fake_host_event(void *, i32 socket, u32 event, i32)
{
    if (socket == fake.listener && (event & SOCKET_EVENT_ACCEPT)) {
        i32 accepted = socket_accept(fake.listener, nullptr, nullptr);
        if (accepted < 0) return;
        if (fake.stream >= 0) socket_close(fake.stream, true);
        fake.stream = accepted;
        socket_set_no_delay(accepted);
        std::vector<u8> hello = {0, 9};  // our datagram port: nobody listens there
        std::vector<u8> admit(12 + 2 + PLAYER_DATA_SIZE, 0);
        u16 length = u16(admit.size());
        admit[0] = 0x80;
        admit[1] = LIBRARY_NEW_PLAYER;
        admit[2] = u8(length >> 8);
        admit[3] = u8(length);
        admit[4] = 1;
        admit[5] = PACKET_TO_HOST;
        admit[9] = 1;   // identifier 1
        admit[11] = 1;  // this is you
        admit[12] = 'j';
        hello.insert(hello.end(), admit.begin(), admit.end());
        socket_send(accepted, hello.data(), i32(hello.size()));
        socket_select_events(accepted, SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE, fake_host_event, nullptr);
        return;
    }
    // Whatever the joiner says is read and forgotten.
    u8 buffer[4096];
    for (int pass = 0; pass < 16; pass++) {
        i32 count = socket_receive(socket, buffer, sizeof buffer);
        if (count <= 0 || count > i32(sizeof buffer)) break;
    }
}

struct joiner_side {
    protocol_config config = 0;
    networking_library *library = nullptr;
};

void pump(networking_library *library, int passes)
{
    for (int pass = 0; pass < passes; pass++) {
        idle_networking_library(library);
        socket_poll_events(0);
    }
}

void drain(const raw_joiner &joiner)
{
    u8 buffer[8192];
    for (int pass = 0; pass < 16; pass++) {
        i32 count = socket_receive(joiner.stream, buffer, sizeof buffer);
        if (count <= 0 || count > i32(sizeof buffer)) return;
    }
}

host_side *start_host()
{
    auto host = new host_side();
    initialize_network_protocols();
    protocol_create_config(INET_MODULE_TYPE, FUZZ_GAME, "fuzz host", nullptr, &host->config);
    inet_set_config_host(host->config, "");
    inet_set_config_port(host->config, 0);
    host->library = new_networking_library(LIBRARY_KIND_NETWORKED, 64 * 1024, 64 * 1024, host_callback, nullptr,
                                           PLAYER_DATA_SIZE, nullptr, 0, 0);
    char message[128];
    u8 player[PLAYER_DATA_SIZE] = {};
    if (!host_network_game(host->library, host->config, "", FUZZ_GAME, message, sizeof message) ||
        !join_network_game(host->library, host->config, "host", "", player, PLAYER_DATA_SIZE, message,
                           sizeof message, true))
        __builtin_trap();
    set_game_packet_library(host->library);
    start_network_clock();
    for (const char *name : {"ann", "bob"}) {
        host->honest.push_back(std::make_unique<raw_joiner>(library_host_port(host->library)));
        host->honest.back()->join(name);
        for (int pass = 0; pass < 200 && library_host_player_count(host->library) < i32(host->honest.size()) + 1;
             pass++)
            pump(host->library, 1);
    }
    pump(host->library, 20);
    if (library_host_player_count(host->library) != 3) __builtin_trap();
    return host;
}

// False when the fake host did not take the joiner in time (a loaded
// machine): the next input tries again, so a slow accept is not a finding.
bool join(joiner_side *side)
{
    char message[128];
    u8 player[PLAYER_DATA_SIZE] = {};
    joiner_disconnected = false;
    return join_network_game(side->library, side->config, "joiner", "", player, PLAYER_DATA_SIZE, message,
        sizeof message);
}

joiner_side *start_joiner()
{
    auto side = new joiner_side();
    fake.listener = socket_open(SOCKET_STREAM);
    if (fake.listener < 0 || !socket_bind(fake.listener, 0x7F000001, 0) || !socket_listen(fake.listener, 4))
        __builtin_trap();
    u16 port = 0;
    socket_local_address(fake.listener, nullptr, &port);
    socket_select_events(fake.listener, SOCKET_EVENT_ACCEPT, fake_host_event, nullptr);
    protocol_create_config(INET_MODULE_TYPE, FUZZ_GAME, "fuzz joiner", nullptr, &side->config);
    char address[32];
    std::snprintf(address, sizeof address, "127.0.0.1:%u", port);
    inet_set_config_host(side->config, address);
    side->library = new_networking_library(LIBRARY_KIND_NETWORKED, 64 * 1024, 64 * 1024, joiner_callback, nullptr,
                                           PLAYER_DATA_SIZE, nullptr, 0, 0);
    if (!join(side)) __builtin_trap();
    return side;
}

void fuzz_host(host_side *host, const u8 *data, size_t size)
{
    {
        raw_joiner rogue(library_host_port(host->library));
        rogue.join("rogue");
        for (int pass = 0; pass < 200 && library_host_player_count(host->library) < 4; pass++) pump(host->library, 1);
        rogue.send(data, i32(size));
        for (int pass = 0; pass < 12; pass++) {
            pump(host->library, 1);
            for (auto &joiner : host->honest) drain(*joiner);
            drain(rogue);
        }
    }
    // The rogue is gone; the honest two stay.
    for (int pass = 0; pass < 200 && library_host_player_count(host->library) > 3; pass++) {
        pump(host->library, 1);
        for (auto &joiner : host->honest) drain(*joiner);
    }
    if (library_host_player_count(host->library) != 3) __builtin_trap();
}

void fuzz_joiner(joiner_side *side, const u8 *data, size_t size)
{
    if (fake.stream < 0) __builtin_trap();
    socket_send(fake.stream, data, i32(size));
    pump(side->library, 12);
    if (joiner_disconnected || library_join_state(side->library) != JOIN_ACCEPTED) {
        char message[128];
        leave_network_game(side->library, message, sizeof message);
        pump(side->library, 4);
        join(side);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static host_side *host = start_host();
    static joiner_side *joiner = start_joiner();
    if (size < 1 || size > 8192) return 0;
    if (data[0] & 1) fuzz_joiner(joiner, data + 1, size - 1);
    else fuzz_host(host, data + 1, size - 1);
    return 0;
}
