// The time from a command queued on one joiner to its relay queued on
// another, through a host whose game layer runs once a 33 ms frame (as the
// game's main loop does) over loopback. Each iteration sends one command at
// a different point of the host's frame and waits for its relay. Counters:
// the mean and the worst time in milliseconds, and "frames", the mean against
// the host's frame: a relay that waits for the next frame and no longer is
// about half a frame on average and never above one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "foundation/system.h"
#include "net/game_packets.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "support/net_peers.h"

#include "relay_bench.h"

namespace {

constexpr u32 FRAME_MS = 33;
constexpr u32 BENCH_GAME = 0x6B626C61;  // 'kbla'
using bench_clock = std::chrono::steady_clock;

// Whether the bytes hold the marker (the command's payload, either byte order).
bool holds_marker(const std::vector<u8> &bytes, u32 marker)
{
    u8 little[4], big[4];
    std::memcpy(little, &marker, 4);
    for (int i = 0; i < 4; i++) big[i] = little[3 - i];
    for (size_t at = 0; at + 4 <= bytes.size(); at++)
        if (!std::memcmp(&bytes[at], little, 4) || !std::memcmp(&bytes[at], big, 4)) return true;
    return false;
}

void take_bytes(const raw_joiner &joiner, std::vector<u8> *into)
{
    u8 buffer[8192];
    take_joiner_bytes(joiner, buffer, sizeof buffer, 16, into);
}

void relay_latency_through_a_host(benchmark::State &state)
{
    protocol_config config = bench_host_config(BENCH_GAME);
    char message[256];
    network_player_data own = {};
    if (!create_network_game(NETWORK_PROTOCOL_INET) ||
        !host_network_game(get_network_library(), config, "", BENCH_GAME, message, sizeof message) ||
        !join_network_game(get_network_library(), config, "host", "", &own, sizeof own, message, sizeof message,
            true)) {
        state.SkipWithError("cannot host");
        return;
    }
    networking_library *library = get_network_library();
    set_network_state(NETWORK_STATE_GATHERING);
    std::unique_ptr<raw_joiner> sender, receiver;
    for (std::unique_ptr<raw_joiner> *joiner : {&sender, &receiver}) {
        *joiner = std::make_unique<raw_joiner>(library_host_port(library));
        (*joiner)->join("joiner");
        i32 wanted = joiner == &sender ? 2 : 3;
        for (int pass = 0; pass < 2000 && library_host_player_count(library) < wanted; pass++) {
            update_network_game();
            socket_poll_events(1);
        }
    }
    if (library_host_player_count(library) < 3) {
        state.SkipWithError("the joiners did not join");
        return;
    }
    start_network_clock();

    double total_ms = 0, worst_ms = 0;
    u32 marker = 0xC0DE0000;
    auto frame_start = bench_clock::now();
    std::vector<u8> received, echoes;
    for (auto _ : state) {
        // Sent a different part of the way into the host's frame each time.
        marker++;
        std::vector<u8> packet = bench_command_packet(marker);
        u32 offset = (marker * 7) % FRAME_MS;
        while (bench_clock::now() - frame_start < std::chrono::milliseconds(offset)) socket_poll_events(1);
        received.clear();
        auto sent = bench_clock::now();
        sender->send(packet.data(), i32(packet.size()));
        bool arrived = false;
        for (int frames = 0; frames < 300 && !arrived; frames++) {
            // The rest of the frame: the host's sockets are read into its queues, nothing more.
            while (!arrived && bench_clock::now() - frame_start < std::chrono::milliseconds(FRAME_MS)) {
                socket_poll_events(1);
                take_bytes(*receiver, &received);
                take_bytes(*sender, &echoes);
                echoes.clear();
                arrived = holds_marker(received, marker);
            }
            if (arrived) break;
            frame_start = bench_clock::now();
            update_network_game();
            take_bytes(*receiver, &received);
            arrived = holds_marker(received, marker);
        }
        double ms = std::chrono::duration<double, std::milli>(bench_clock::now() - sent).count();
        if (!arrived) {
            state.SkipWithError("a command was not relayed");
            break;
        }
        total_ms += ms;
        if (ms > worst_ms) worst_ms = ms;
    }
    double mean = state.iterations() ? total_ms / double(state.iterations()) : 0;
    state.counters["mean_ms"] = mean;
    state.counters["worst_ms"] = worst_ms;
    state.counters["frames"] = mean / FRAME_MS;

    stop_network_clock();
    sender.reset();
    receiver.reset();
    dispose_network_game(true);
    protocol_dispose_config(config);
}

}  // namespace

BENCHMARK(relay_latency_through_a_host)->Unit(benchmark::kMillisecond)->Iterations(66);
BENCHMARK_MAIN();
