// Arbitrary bytes on a library stream, over real loopback sockets. The first
// byte picks who sends them, by its value modulo 4:
//   0  a joined player, into a host that has three players;
//   1  the host, into a joined player;
//   2  a stranger, into that host from the first byte on: the datagram port
//      the stream opens with, the first join request and whatever follows;
//   3  a host, into a player still waiting to be admitted: the port exchange
//      and everything up to (and past) the packet that admits it.
// Nothing may crash or read past a packet, a bad player or stranger never
// costs the host its others, and a waiting joiner always ends its wait.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "net/game_packets.h"
#include "foundation/system.h"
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

// A bare stream to the host: unlike a raw joiner, it sends nothing of itself.
struct raw_stream {
    i32 stream = -1;
    explicit raw_stream(u16 port)
    {
        stream = socket_open(SOCKET_STREAM);
        socket_connect(stream, 0x7F000001, port);
        socket_wait_writable(stream, 2000);
    }
    ~raw_stream() { socket_close(stream, true); }
    raw_stream(const raw_stream &) = delete;
    raw_stream &operator=(const raw_stream &) = delete;
    void send(const u8 *data, i32 length)
    {
        for (int pass = 0; pass < 100 && length > 0; pass++) {
            const i32 sent = socket_send(stream, data, length);
            if (sent < 0) return;
            data += sent;
            length -= sent;
            if (length) socket_wait_writable(stream, 50);
        }
    }
    void drain()
    {
        u8 buffer[8192];
        for (int pass = 0; pass < 16; pass++) {
            const i32 count = socket_receive(stream, buffer, sizeof buffer);
            if (count <= 0 || count > i32(sizeof buffer)) return;
        }
    }
};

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
    // Set, the host greets a new stream with these bytes alone (instead of
    // the port and the admission) and closes it shortly after.
    const std::vector<u8> *greeting = nullptr;
};
fake_host fake;
fake_host greeter;

// The greeter closes a while after the stream last carried anything, not at
// once: bytes and close read in one pass of the join's wait would end the wait
// before the joiner took what came first. The join waits on socket events
// alone, so the while is kept by a datagram socket that wakes itself.
constexpr u32 GREETER_LINGER_MS = 40;
struct ticker {
    i32 socket = -1;
    u16 port = 0;
    u32 started = 0;
    bool running = false;
};
ticker greeter_ticker;

void tick()
{
    const u8 byte = 0;
    socket_send_to(greeter_ticker.socket, &byte, 1, 0x7F000001, greeter_ticker.port);
}

void ticker_event(void *, i32 socket, u32, i32)
{
    u8 byte;
    while (socket_receive_from(socket, &byte, 1, nullptr, nullptr) > 0) {
    }
    if (!greeter_ticker.running) return;
    if (machine_tick_count() - greeter_ticker.started < GREETER_LINGER_MS) {
        tick();
        return;
    }
    greeter_ticker.running = false;
    if (greeter.stream >= 0) {
        // What the joiner said is read first, so the close is an orderly one.
        u8 buffer[4096];
        for (int pass = 0; pass < 16; pass++) {
            const i32 count = socket_receive(greeter.stream, buffer, sizeof buffer);
            if (count <= 0 || count > i32(sizeof buffer)) break;
        }
        socket_close(greeter.stream, false);
        greeter.stream = -1;
    }
}

void start_greeter_linger()
{
    greeter_ticker.started = machine_tick_count();
    if (greeter_ticker.running) return;
    greeter_ticker.running = true;
    tick();
}

void start_ticker()
{
    greeter_ticker.socket = socket_open(SOCKET_DATAGRAM);
    if (greeter_ticker.socket < 0 || !socket_bind(greeter_ticker.socket, 0x7F000001, 0)) __builtin_trap();
    socket_local_address(greeter_ticker.socket, nullptr, &greeter_ticker.port);
    socket_select_events(greeter_ticker.socket, SOCKET_EVENT_READ, ticker_event, nullptr);
}

// Accepting answers the datagram port exchange and admits the joiner at once,
// or greets it with the input.
void fake_host_event(void *context, i32 socket, u32 event, i32)
{
    fake_host &self = *static_cast<fake_host *>(context);
    if (socket == self.listener && (event & SOCKET_EVENT_ACCEPT)) {
        i32 accepted = socket_accept(self.listener, nullptr, nullptr);
        if (accepted < 0) return;
        if (self.stream >= 0) socket_close(self.stream, true);
        self.stream = accepted;
        socket_set_no_delay(accepted);
        if (self.greeting) {
            const std::vector<u8> &greeting = *self.greeting;
            for (size_t at = 0, pass = 0; at < greeting.size() && pass < 100; pass++) {
                const i32 sent = socket_send(accepted, greeting.data() + at, i32(greeting.size() - at));
                if (sent < 0) break;
                at += size_t(sent);
                if (at < greeting.size()) socket_wait_writable(accepted, 50);
            }
            socket_select_events(accepted, SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE, fake_host_event, &self);
            start_greeter_linger();
            return;
        }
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
        socket_select_events(accepted, SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE, fake_host_event, &self);
        return;
    }
    // Whatever the joiner says is read and forgotten.
    u8 buffer[4096];
    for (int pass = 0; pass < 16; pass++) {
        i32 count = socket_receive(socket, buffer, sizeof buffer);
        if (count <= 0 || count > i32(sizeof buffer)) break;
    }
    if (socket != self.stream || !self.greeting) return;
    if (event & SOCKET_EVENT_CLOSE) {
        socket_close(self.stream, false);
        self.stream = -1;
    } else {
        // The greeter has said all it will; the joiner's bytes put its close off.
        start_greeter_linger();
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

// The honest joiners read what the host sent them and, as a joiner's library
// does, say now and then that they are there: the host drops one silent for
// its limit, and a long run must not lose them to that.
void talk(host_side *host)
{
    static u32 last = 0;
    const bool due = machine_tick_count() - last >= KEEP_ALIVE_INTERVAL_MS / 2;
    if (due) last = machine_tick_count();
    for (auto &joiner : host->honest) {
        drain(*joiner);
        if (due) joiner->keep_alive(true);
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

// A joiner's library whose host is the given hand-made one; joined at once
// unless the host only greets.
joiner_side *start_joiner(fake_host *host)
{
    auto side = new joiner_side();
    host->listener = socket_open(SOCKET_STREAM);
    if (host->listener < 0 || !socket_bind(host->listener, 0x7F000001, 0) || !socket_listen(host->listener, 4))
        __builtin_trap();
    u16 port = 0;
    socket_local_address(host->listener, nullptr, &port);
    socket_select_events(host->listener, SOCKET_EVENT_ACCEPT, fake_host_event, host);
    protocol_create_config(INET_MODULE_TYPE, FUZZ_GAME, "fuzz joiner", nullptr, &side->config);
    char address[32];
    std::snprintf(address, sizeof address, "127.0.0.1:%u", port);
    inet_set_config_host(side->config, address);
    side->library = new_networking_library(LIBRARY_KIND_NETWORKED, 64 * 1024, 64 * 1024, joiner_callback, nullptr,
                                           PLAYER_DATA_SIZE, nullptr, 0, 0);
    if (host == &fake && !join(side)) __builtin_trap();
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
            talk(host);
            drain(rogue);
        }
    }
    // The rogue is gone; the honest two stay.
    for (int pass = 0; pass < 200 && library_host_player_count(host->library) > 3; pass++) {
        pump(host->library, 1);
        talk(host);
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

// A stranger's bytes from the first on: no port exchange of ours, no join.
void fuzz_stranger(host_side *host, const u8 *data, size_t size)
{
    {
        raw_stream stranger(library_host_port(host->library));
        stranger.send(data, i32(size));
        for (int pass = 0; pass < 12; pass++) {
            pump(host->library, 1);
            talk(host);
            stranger.drain();
        }
    }
    // Whether it joined or not, it is gone: the honest two stay.
    for (int pass = 0; pass < 200 && library_host_player_count(host->library) > 3; pass++) {
        pump(host->library, 1);
        talk(host);
    }
    if (library_host_player_count(host->library) != 3) __builtin_trap();
}

// The bytes are all a host says to a joiner waiting to be admitted; the
// host then closes, so the wait ends whatever they were.
void fuzz_waiting_joiner(joiner_side *side, const u8 *data, size_t size)
{
    const std::vector<u8> greeting(data, data + size);
    greeter.greeting = &greeting;
    greeter_ticker.running = false;
    const u32 start = machine_tick_count();
    const bool admitted = join(side);
    // Well inside the join's own 30 s: the closed stream must end the wait.
    if (machine_tick_count() - start > 20000) __builtin_trap();
    if (admitted) {
        char message[128];
        leave_network_game(side->library, message, sizeof message);
    }
    pump(side->library, 4);
    greeter_ticker.running = false;
    if (greeter.stream >= 0) {
        socket_close(greeter.stream, true);
        greeter.stream = -1;
    }
    greeter.greeting = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static host_side *host = start_host();
    static joiner_side *joiner = start_joiner(&fake);
    static joiner_side *waiting = (start_ticker(), start_joiner(&greeter));
    if (size < 1 || size > 8192) return 0;
    switch (data[0] % 4) {
    case 0: fuzz_host(host, data + 1, size - 1); break;
    case 1: fuzz_joiner(joiner, data + 1, size - 1); break;
    case 2: fuzz_stranger(host, data + 1, size - 1); break;
    default: fuzz_waiting_joiner(waiting, data + 1, size - 1); break;
    }
    return 0;
}
