// Commands relayed through a host with 15 joiners over loopback. Each
// iteration is one second of a 16-player game at 30 ticks a second: every
// joiner sends 32 commands (480 in all) to the host's library, which stamps
// each and relays it to all 16 players (7,680 deliveries). The "ratio"
// counter is simulated seconds of that traffic per real second: above 1 the
// host keeps up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "core/commands.h"
#include "net/game_packets.h"
#include "net/networking_library.h"
#include "support/net_peers.h"

#include "relay_bench.h"

namespace {

constexpr i32 JOINERS = 15;
constexpr i32 COMMANDS_PER_JOINER = 32;  // a second's 480 commands among 15 joiners
constexpr i32 PLAYERS = JOINERS + 1;
constexpr u32 BENCH_GAME = 0x6B62656E;  // 'kben'

i64 relayed = 0;

void host_callback(networking_library *, const u8 *packet, i32 length)
{
    u16 type;
    std::memcpy(&type, packet, 2);
    if ((type & LIBRARY_PACKET_BIT) || packet[4] != PACKET_TO_HOST) return;
    if (handle_host_packet(const_cast<u8 *>(packet), length, packet[4], packet[5]) && type == GAME_PACKET_COMMANDS)
        relayed++;
}

// One joiner's second of commands, as it arrives on the wire.
std::vector<u8> command_burst()
{
    std::vector<u8> burst;
    for (i32 index = 0; index < COMMANDS_PER_JOINER; index++) {
        const std::vector<u8> packet = bench_command_packet(u32(index));
        burst.insert(burst.end(), packet.begin(), packet.end());
    }
    return burst;
}

void drain(const raw_joiner &joiner)
{
    static u8 buffer[65536];
    take_joiner_bytes(joiner, buffer, sizeof buffer, 64, nullptr);
}

void relayed_commands_through_a_host(benchmark::State &state)
{
    protocol_config config = bench_host_config(BENCH_GAME);
    networking_library *library = new_networking_library(LIBRARY_KIND_NETWORKED, 256 * 1024, 256 * 1024,
                                                         host_callback, nullptr, 172, nullptr, 0, 0);
    char message[256];
    u8 player[172] = {};
    if (!library || !host_network_game(library, config, "", BENCH_GAME, message, sizeof message) ||
        !join_network_game(library, config, "host", "", player, 172, message, sizeof message, true)) {
        state.SkipWithError("cannot host");
        return;
    }
    set_game_packet_library(library);
    set_maximum_connections(PLAYERS);
    std::vector<std::unique_ptr<raw_joiner>> joiners;
    // One at a time: the listening backlog is short, as the game's is.
    for (i32 index = 0; index < JOINERS; index++) {
        joiners.push_back(std::make_unique<raw_joiner>(library_host_port(library)));
        joiners.back()->join("joiner");
        for (int pass = 0; pass < 2000 && library_host_player_count(library) < index + 2; pass++) {
            idle_networking_library(library);
            socket_poll_events(1);
        }
    }
    for (int pass = 0; pass < 50; pass++) idle_networking_library(library);
    if (library_host_player_count(library) < PLAYERS) state.SkipWithError("the joiners did not all join");
    start_network_clock();

    const std::vector<u8> burst = command_burst();
    i64 shortfall = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        i64 target = relayed + JOINERS * COMMANDS_PER_JOINER;
        for (auto &joiner : joiners) joiner->send(burst.data(), i32(burst.size()));
        for (int pass = 0; pass < 20000 && relayed < target; pass++) {
            idle_networking_library(library);
            for (auto &joiner : joiners) drain(*joiner);
        }
        // The relays still queued reach the players on the next passes.
        for (int pass = 0; pass < 4; pass++) {
            idle_networking_library(library);
            for (auto &joiner : joiners) drain(*joiner);
        }
        shortfall += target - relayed;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double simulated = double(state.iterations());
    state.counters["ratio"] = seconds > 0 ? simulated / seconds : 0;
    state.counters["relayed_per_second"] = seconds > 0 ? simulated * JOINERS * COMMANDS_PER_JOINER / seconds : 0;
    state.counters["deliveries_per_second"] =
        seconds > 0 ? simulated * JOINERS * COMMANDS_PER_JOINER * PLAYERS / seconds : 0;
    if (shortfall > 0) state.SkipWithError("commands were lost on the way");

    set_game_packet_library(nullptr);
    stop_network_clock();
    joiners.clear();
    leave_network_game(library, message, sizeof message);
    dispose_networking_library(library);
    protocol_dispose_config(config);
}

}  // namespace

BENCHMARK(relayed_commands_through_a_host)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
