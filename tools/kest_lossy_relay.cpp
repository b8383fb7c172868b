// A seeded relay between network peers, for tests of what a bad network does.
//
//   kest_lossy_relay --to ADDRESS:PORT [--listen PORT] [--port-file PATH] [--seed N]
//                    [--chunk BYTES] [--jitter-ms MS] [--stall-after BYTES --stall-ms MS]
//                    [--cut-after BYTES] [--black-hole-after BYTES] [--run-ms MS]
//                    [--loss PERCENT] [--delay-ms MS] [--reorder PERCENT] [--duplicate PERCENT]
//                    [--measure]
//
// Each stream accepted on the listening port is joined to a new stream to the
// target. Bytes pass in order, nothing lost or doubled (what TCP makes of loss,
// reordering and duplication), but in chunks of 1 to --chunk bytes, each after
// up to --jitter-ms, timed from the chunk before: the path carries what the
// options say however busy the machine running the relay is. Once
// --stall-after bytes have passed one way the stream stalls --stall-ms. A
// side's close, or its reset, reaches the other side after the bytes already
// on their way, as on a real path. --cut-after ends both streams abortively once that many
// bytes came from the accepted side; --black-hole-after drops everything from
// then on, both ways, and keeps the streams open: it reads nothing more, so,
// as on a path that lost its route, the senders' buffers fill and a close
// never arrives. It stops by itself after --run-ms (default 30000).
//
// With --measure it reads the game's packet frames going by: the time from
// passing a joiner's command on to the host to seeing the host relay that
// command back to the joiner is the host's relay latency (with loopback's
// own). When a stream pair ends it logs "pair up=BYTES down=BYTES ms=MS" and
// "relay-latency-us" followed by each sample.
//
// Streams can lose segments too: with --loss PERCENT a chunk is "lost" and
// passes only after a retransmission time (200 ms), still in order, which is
// all that loss ever makes of a stream. --delay-ms MS holds each read's bytes
// a random 0 to MS on the way, as a path's varying delay does, without
// slowing the stream down: bytes never pass those read before them.
// --reorder PERCENT holds a chunk back a further 0 to --delay-ms (the
// receiver keeps what came after it until it arrives); --duplicate PERCENT
// sends nothing twice on a stream (the receiver drops the copy) and is
// accepted so that one set of options serves both kinds.
//
//   kest_lossy_relay --datagrams --listen PORT --to ADDRESS:PORT [--seed N]
//                    [--loss PERCENT] [--reorder PERCENT] [--duplicate PERCENT] [--run-ms MS]
//
// With --datagrams it relays datagrams instead: whatever reaches the listening
// port (bound to every local address, so loopback broadcasts arrive too) goes
// to the target from a socket of the sender's own, and the target's answers go
// back to that sender. Each datagram, either way, may be lost, held back and
// sent after the next one, or sent twice.
#include "foundation/system.h"
#include "platform/sockets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

struct direction {
    i32 from = -1, to = -1;
    std::deque<u8> held;
    std::deque<u32> release;  // with --delay-ms: when each held byte may pass
    u32 next_time = 0;
    u64 passed = 0;
    bool stalled = false;
    // The sending side closed (reset: abortively): what is on the way still
    // arrives, and only then does the close reach the other side.
    bool source_ended = false, source_reset = false;
};

// Reads packet frames (a big-endian length word at bytes 2-3) out of bytes
// going one way, after `skip` bytes; stops at a frame it cannot read.
struct frame_reader {
    size_t skip = 0;
    std::vector<u8> pending;
    bool broken = false;
    template <typename Handler> void add(const u8 *data, size_t size, Handler &&handler)
    {
        if (broken) return;
        const size_t skipped = std::min(skip, size);
        skip -= skipped;
        pending.insert(pending.end(), data + skipped, data + size);
        size_t at = 0;
        while (pending.size() - at >= 8) {
            size_t length = size_t(pending[at + 2]) << 8 | pending[at + 3];
            if (length < 8) {
                broken = true;
                break;
            }
            if (pending.size() - at < length) break;
            handler(pending.data() + at, length);
            at += length;
        }
        pending.erase(pending.begin(), pending.begin() + long(at));
    }
};

struct relayed_pair {
    direction up, down;  // up: accepted side to target
    bool closed = false;
    // --measure: frames each way, the times this joiner's commands went up, the latencies seen.
    frame_reader up_frames{2}, down_frames{2};  // each side opens its stream with its datagram port
    i32 player = -1;
    std::deque<u64> commands_up;
    std::vector<u32> latencies_us;
    u32 opened = 0;
};

struct options {
    u32 target_address = 0x7F000001;
    u16 target_port = 0, listen_port = 0;
    std::string port_file;
    u32 seed = 1;
    i32 chunk = 1460, jitter_ms = 0, stall_ms = 0, run_ms = 30000, delay_ms = 0;
    i64 stall_after = -1, cut_after = -1, black_hole_after = -1;
    bool datagrams = false, measure = false;
    i32 loss = 0, reorder = 0, duplicate = 0;  // percent
};

u64 microseconds()
{
    return u64(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

constexpr u16 COMMANDS_PACKET = 1;

// A command the joiner sent the host.
void measure_up(relayed_pair *pair, const u8 *data, size_t size)
{
    pair->up_frames.add(data, size, [pair](const u8 *frame, size_t length) {
        if ((frame[0] << 8 | frame[1]) != COMMANDS_PACKET || frame[4] != 0xFE || length < 16) return;
        pair->player = frame[5];
        if (pair->commands_up.size() < 100000) pair->commands_up.push_back(microseconds());
    });
}

// A command the host relayed: the joiner's own comes back in the order it went.
void measure_down(relayed_pair *pair, const u8 *data, size_t size)
{
    pair->down_frames.add(data, size, [pair](const u8 *frame, size_t length) {
        if ((frame[0] << 8 | frame[1]) != COMMANDS_PACKET || length < 16 || pair->player < 0) return;
        if (i8(frame[8 + 3]) != pair->player || pair->commands_up.empty()) return;
        pair->latencies_us.push_back(u32(microseconds() - pair->commands_up.front()));
        pair->commands_up.pop_front();
    });
}

constexpr u32 RETRANSMISSION_MS = 200;

options settings;
std::mt19937 generator;
std::vector<relayed_pair *> pairs;

bool parse_address(const char *text, u32 *address, u16 *port)
{
    unsigned a, b, c, d, p;
    if (std::sscanf(text, "%u.%u.%u.%u:%u", &a, &b, &c, &d, &p) != 5 || a > 255 || b > 255 || c > 255 || d > 255 ||
        p > 65535)
        return false;
    *address = (a << 24) | (b << 16) | (c << 8) | d;
    *port = u16(p);
    return true;
}

bool chance(i32 percent)
{
    return percent > 0 && std::uniform_int_distribution<i32>(0, 99)(generator) < percent;
}

void close_pair(relayed_pair *pair, bool abortive)
{
    if (pair->closed) return;
    pair->closed = true;
    if (settings.measure) {
        std::printf("pair up=%llu down=%llu ms=%u\n", (unsigned long long)pair->up.passed,
            (unsigned long long)pair->down.passed, machine_tick_count() - pair->opened);
        std::printf("relay-latency-us");
        for (u32 sample : pair->latencies_us) std::printf(" %u", sample);
        std::printf("\n");
        std::fflush(stdout);
    }
    socket_close(pair->up.from, abortive);
    socket_close(pair->down.from, abortive);
}

bool black_holed(const relayed_pair *pair)
{
    return settings.black_hole_after >= 0 && pair->up.passed >= u64(settings.black_hole_after);
}

// The sending side of a direction closed: it is read no more, and the
// bytes held for it still pass before the close does.
void end_source(direction *way, bool reset)
{
    if (way->source_ended) return;
    way->source_ended = true;
    way->source_reset = reset;
    socket_select_events(way->from, 0, nullptr, nullptr);
}

// Takes what is waiting into the direction's hold.
void take(relayed_pair *pair, direction *way)
{
    if (black_holed(pair) || way->source_ended) return;  // left unread: nothing is acknowledged past the hole
    u8 buffer[4096];
    for (;;) {
        i32 count = socket_receive(way->from, buffer, sizeof buffer);
        if (count == SOCKET_NOTHING_TO_RECEIVE) break;
        if (count < 0 || count >= 10000) {
            end_source(way, true);
            return;
        }
        // An idle path keeps no credit: the pace starts from the first byte waiting.
        const u32 now = machine_tick_count();
        if (way->held.empty() && i32(now - way->next_time) > 0) way->next_time = now;
        way->held.insert(way->held.end(), buffer, buffer + count);
        if (settings.measure && way == &pair->down) measure_down(pair, buffer, size_t(count));
        if (settings.delay_ms) {
            // Never before the bytes read earlier: a stream keeps its order.
            u32 now = machine_tick_count();
            u32 at = now + u32(std::uniform_int_distribution<i32>(0, settings.delay_ms)(generator));
            if (!way->release.empty() && i32(way->release.back() - at) > 0) at = way->release.back();
            way->release.insert(way->release.end(), size_t(count), at);
        }
    }
}

void on_event(void *context, i32 socket, u32 event, i32)
{
    relayed_pair *pair = static_cast<relayed_pair *>(context);
    if (pair->closed) return;
    direction *way = socket == pair->up.from ? &pair->up : &pair->down;
    if (event == SOCKET_EVENT_READ) take(pair, way);
    else if (event == SOCKET_EVENT_CLOSE) {
        if (black_holed(pair)) return;  // the far side never hears of it
        // The last bytes pass on at the path's pace (pass_on), then both end.
        take(pair, way);
        end_source(way, false);
    }
}

// One chunk onward when it is due: false when none passed (nothing due, the
// receiver full, the pair ended), so that the caller stops for now.
bool pass_chunk(relayed_pair *pair, direction *way, u32 now)
{
    if (pair->closed || way->held.empty() || now - way->next_time > 0x7FFFFFFF) return false;
    const direction *back = way == &pair->up ? &pair->down : &pair->up;
    if (black_holed(pair) || back->source_ended) {
        // Into the hole, or to a side that has closed: nothing arrives.
        way->held.clear();
        way->release.clear();
        return false;
    }
    i32 size = std::uniform_int_distribution<i32>(1, std::max(1, settings.chunk))(generator);
    size = std::min<i32>(size, i32(way->held.size()));
    if (settings.delay_ms) {
        i32 due = 0;
        while (due < size && i32(now - way->release[size_t(due)]) >= 0) due++;
        if (!due) return false;
        size = due;
        if (chance(settings.reorder)) {
            // Overtaken on the way: it and everything behind it wait for it.
            u32 later = now + u32(std::uniform_int_distribution<i32>(1, settings.delay_ms)(generator));
            for (u32 &at : way->release)
                if (i32(later - at) > 0) at = later;
                else break;
            return false;
        }
    }
    // A cut falls exactly at its byte: nothing past it gets through.
    if (way == &pair->up && settings.cut_after >= 0) {
        i64 room = settings.cut_after - i64(pair->up.passed);
        if (room <= 0) {
            close_pair(pair, true);
            return false;
        }
        size = i32(std::min<i64>(size, room));
    }
    if (settings.loss && std::uniform_int_distribution<i32>(0, 99)(generator) < settings.loss && !way->stalled) {
        // Lost on the way: TCP sends it again after a while, and nothing behind it passes first.
        way->next_time = now + RETRANSMISSION_MS;
        return false;
    }
    std::vector<u8> chunk(way->held.begin(), way->held.begin() + size);
    i32 sent = socket_send(way->to, chunk.data(), size);
    if (sent < 0) {
        close_pair(pair, true);
        return false;
    }
    if (sent == 0) return false;  // the receiver is full: it reads on later
    if (settings.measure && way == &pair->up && sent > 0) measure_up(pair, chunk.data(), size_t(sent));
    way->held.erase(way->held.begin(), way->held.begin() + sent);
    if (settings.delay_ms) way->release.erase(way->release.begin(), way->release.begin() + sent);
    way->passed += u64(sent);
    // The next chunk's time counts from this one's, not from when this
    // process came round to send it: the path's pace stays what the options
    // say however busy the machine running the relay is.
    way->next_time += settings.jitter_ms ? u32(std::uniform_int_distribution<i32>(0, settings.jitter_ms)(generator)) : 0;
    if (!way->stalled && settings.stall_after >= 0 && way->passed >= u64(settings.stall_after)) {
        way->stalled = true;
        way->next_time = now + u32(settings.stall_ms);
    }
    if (way == &pair->up && settings.cut_after >= 0 && pair->up.passed >= u64(settings.cut_after)) {
        close_pair(pair, true);
        return false;
    }
    return true;
}

// Everything due passes on; once a closed side's last bytes are through,
// its close (or reset) reaches the other side.
void pass_on(relayed_pair *pair, direction *way, u32 now)
{
    while (pass_chunk(pair, way, now)) {}
    if (!pair->closed && way->source_ended && way->held.empty()) close_pair(pair, way->source_reset);
}

// ---------------------------------------------------------------- datagrams

struct datagram_client {
    u32 address;
    u16 port;
    i32 onward;  // this sender's own socket towards the target
};

struct held_datagram {
    std::vector<u8> bytes;
    i32 socket;
    u32 address;
    u16 port;
};

constexpr i32 DATAGRAM_BUFFER = 2048;  // larger than any datagram the game sends
std::vector<datagram_client> clients;
std::vector<held_datagram> held_back;  // each waits for the next datagram the same way


void send_datagram(i32 socket, const std::vector<u8> &bytes, u32 address, u16 port)
{
    socket_send_to(socket, bytes.data(), i32(bytes.size()), address, port);
}

// One datagram through the bad network.
void forward(i32 socket, const u8 *data, i32 length, u32 address, u16 port)
{
    if (chance(settings.loss)) return;
    std::vector<u8> bytes(data, data + length);
    if (chance(settings.reorder)) {
        held_back.push_back({bytes, socket, address, port});
        return;
    }
    send_datagram(socket, bytes, address, port);
    if (chance(settings.duplicate)) send_datagram(socket, bytes, address, port);
    // What was held back arrives after this one.
    for (size_t index = 0; index < held_back.size();) {
        if (held_back[index].socket == socket && held_back[index].address == address &&
            held_back[index].port == port) {
            send_datagram(socket, held_back[index].bytes, address, port);
            held_back.erase(held_back.begin() + long(index));
        } else {
            index++;
        }
    }
}

i32 listener_socket = -1;

void on_onward(void *context, i32 socket, u32 event, i32)
{
    if (!(event & SOCKET_EVENT_READ)) return;
    const datagram_client *client = static_cast<const datagram_client *>(context);
    u8 buffer[DATAGRAM_BUFFER];
    for (;;) {
        i32 count = socket_receive_from(socket, buffer, sizeof buffer, nullptr, nullptr);
        if (count < 0 || count > DATAGRAM_BUFFER) break;  // nothing left, or an error number
        forward(listener_socket, buffer, count, client->address, client->port);
    }
}

void on_listener(void *, i32 socket, u32 event, i32)
{
    if (!(event & SOCKET_EVENT_READ)) return;
    u8 buffer[DATAGRAM_BUFFER];
    for (;;) {
        u32 address = 0;
        u16 port = 0;
        i32 count = socket_receive_from(socket, buffer, sizeof buffer, &address, &port);
        if (count < 0 || count > DATAGRAM_BUFFER) break;
        datagram_client *client = nullptr;
        for (datagram_client &known : clients)
            if (known.address == address && known.port == port) client = &known;
        if (!client) {
            if (clients.size() >= 64) continue;
            i32 onward = socket_open(SOCKET_DATAGRAM);
            if (onward < 0 || !socket_bind(onward, 0x7F000001, 0)) {
                if (onward >= 0) socket_close(onward, false);
                continue;
            }
            clients.reserve(64);  // handlers keep pointers into the list
            clients.push_back({address, port, onward});
            client = &clients.back();
            socket_select_events(onward, SOCKET_EVENT_READ, on_onward, client);
        }
        forward(client->onward, buffer, count, settings.target_address, settings.target_port);
    }
}

int run_datagram_relay()
{
    listener_socket = socket_open(SOCKET_DATAGRAM);
    if (listener_socket < 0) return 1;
    socket_set_reuse_address(listener_socket);
    if (!socket_bind(listener_socket, 0, settings.listen_port)) {
        std::fprintf(stderr, "kest_lossy_relay: cannot bind the datagram port\n");
        return 1;
    }
    u16 port = 0;
    socket_local_address(listener_socket, nullptr, &port);
    std::printf("relay datagram port=%u\n", port);
    std::fflush(stdout);
    socket_select_events(listener_socket, SOCKET_EVENT_READ, on_listener, nullptr);
    u32 start = machine_tick_count();
    while (machine_tick_count() - start < u32(settings.run_ms)) socket_poll_events(5);
    for (const datagram_client &client : clients) socket_close(client.onward, false);
    socket_close(listener_socket, false);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    bool have_target = false;
    for (int index = 1; index < argc; index++) {
        std::string option = argv[index];
        if (option == "--datagrams") {
            settings.datagrams = true;
            continue;
        }
        if (option == "--measure") {
            settings.measure = true;
            continue;
        }
        if (index + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", option.c_str());
            return 1;
        }
        const char *value = argv[++index];
        if (option == "--to") have_target = parse_address(value, &settings.target_address, &settings.target_port);
        else if (option == "--listen") settings.listen_port = u16(std::atoi(value));
        else if (option == "--port-file") settings.port_file = value;
        else if (option == "--seed") settings.seed = u32(std::strtoul(value, nullptr, 10));
        else if (option == "--chunk") settings.chunk = std::atoi(value);
        else if (option == "--jitter-ms") settings.jitter_ms = std::atoi(value);
        else if (option == "--stall-after") settings.stall_after = std::atoll(value);
        else if (option == "--stall-ms") settings.stall_ms = std::atoi(value);
        else if (option == "--cut-after") settings.cut_after = std::atoll(value);
        else if (option == "--black-hole-after") settings.black_hole_after = std::atoll(value);
        else if (option == "--run-ms") settings.run_ms = std::atoi(value);
        else if (option == "--delay-ms") settings.delay_ms = std::max(0, std::atoi(value));
        else if (option == "--loss") settings.loss = std::atoi(value);
        else if (option == "--reorder") settings.reorder = std::atoi(value);
        else if (option == "--duplicate") settings.duplicate = std::atoi(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 1;
        }
    }
    if (!have_target) {
        std::fprintf(stderr, "usage: kest_lossy_relay --to ADDRESS:PORT [options]\n");
        return 1;
    }
    generator.seed(settings.seed);
    if (settings.datagrams) return run_datagram_relay();
    i32 listener = socket_open(SOCKET_STREAM);
    socket_set_reuse_address(listener);
    if (listener < 0 || !socket_bind(listener, 0x7F000001, settings.listen_port) || !socket_listen(listener, 16)) {
        std::fprintf(stderr, "kest_lossy_relay: cannot listen\n");
        return 1;
    }
    u16 port = 0;
    socket_local_address(listener, nullptr, &port);
    std::printf("relay port=%u\n", port);
    std::fflush(stdout);
    if (!settings.port_file.empty()) {
        std::string part = settings.port_file + ".part";
        if (FILE *file = std::fopen(part.c_str(), "w")) {
            std::fprintf(file, "%u\n", port);
            std::fclose(file);
            std::rename(part.c_str(), settings.port_file.c_str());
        }
    }
    bool accept_waiting = false;
    socket_select_events(listener, SOCKET_EVENT_ACCEPT,
                         [](void *context, i32, u32, i32) { *static_cast<bool *>(context) = true; }, &accept_waiting);
    u32 start = machine_tick_count();
    while (machine_tick_count() - start < u32(settings.run_ms)) {
        socket_poll_events(2);
        if (accept_waiting) {
            accept_waiting = false;
            i32 accepted;
            while ((accepted = socket_accept(listener, nullptr, nullptr)) >= 0) {
                i32 onward = socket_open(SOCKET_STREAM);
                socket_set_no_delay(accepted);
                socket_set_no_delay(onward);
                if (onward < 0 || !socket_connect(onward, settings.target_address, settings.target_port) ||
                    !socket_wait_writable(onward, 2000)) {
                    socket_close(accepted, true);
                    if (onward >= 0) socket_close(onward, true);
                    continue;
                }
                auto pair = new relayed_pair();
                pair->up.from = accepted;
                pair->up.to = onward;
                pair->down.from = onward;
                pair->down.to = accepted;
                pair->opened = machine_tick_count();
                pairs.push_back(pair);
                socket_select_events(accepted, SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE, on_event, pair);
                socket_select_events(onward, SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE, on_event, pair);
            }
        }
        u32 now = machine_tick_count();
        for (relayed_pair *pair : pairs) {
            pass_on(pair, &pair->up, now);
            pass_on(pair, &pair->down, now);
        }
    }
    for (relayed_pair *pair : pairs) {
        close_pair(pair, false);
        delete pair;
    }
    socket_close(listener, false);
    return 0;
}
