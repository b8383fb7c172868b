// Room chat through the game-finder server with a full room of 200 players
// over loopback. Each iteration is one chat from a player (the players take
// turns), which the server stamps, encrypts and sends to all 200. The
// "ratio" counter is chats handled per second against 200 a second (every
// player of a full room chatting once a second): above 1 the server keeps up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "finder/finder_server.h"
#include "finder/finder_store.h"
#include "net/metaserver_packets.h"
#include "platform/sockets.h"
#include "support/finder_client.h"

namespace {

constexpr i32 PLAYERS = 200;
u32 frozen_clock() { return 1; }

void room_chat_to_two_hundred_players(benchmark::State &state)
{
    // No keep-alives or silence drops while it runs.
    set_finder_clock(frozen_clock);
    finder_options options;
    options.port = 0;
    options.address = 0x7F000001;
    std::string error;
    finder_server *server = start_finder_server(options, &error);
    if (!server) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::unique_ptr<finder_test_client>> players;
    for (i32 index = 0; index < PLAYERS; index++) {
        const std::string name = "player" + std::to_string(index);
        add_finder_account(finder_server_store(server), name.c_str(), "secret");
        players.push_back(std::make_unique<finder_test_client>());
        finder_test_client *player = players.back().get();
        player->pump = [server](i32 ms) { run_finder_server_pass(server, ms); };
        const std::vector<u8> data = finder_player_data(name.c_str());
        if (finder_login(player, finder_login_port(server), name.c_str(), "secret", data) != -1 ||
            finder_enter_room(player, finder_room_port(server, 0), player->token, name.c_str(), data) !=
                i32(METASERVER_LOGGED_IN)) {
            state.SkipWithError("a player could not enter the room");
            players.clear();
            stop_finder_server(server);
            set_finder_clock(nullptr);
            return;
        }
    }
    // From here the players only count the bytes that reach them.
    for (i32 pass = 0; pass < 200; pass++) run_finder_server_pass(server, 1);
    for (auto &player : players) socket_select_events(player->socket, 0, nullptr, nullptr);
    std::vector<i64> received(PLAYERS, 0);
    i64 target = 0;
    auto drain = [&] {
        static u8 buffer[65536];
        for (i32 index = 0; index < PLAYERS; index++)
            while (received[std::size_t(index)] < target) {
                const i32 count = socket_receive(players[std::size_t(index)]->socket, buffer, sizeof buffer);
                if (count <= 0 || count > i32(sizeof buffer)) break;
                received[std::size_t(index)] += count;
            }
    };
    target = 1 << 30;
    for (i32 pass = 0; pass < 20; pass++) drain();
    std::fill(received.begin(), received.end(), 0);

    const std::vector<u8> record = finder_chat_record("player", "a line of chat as long as most are");
    const i64 wire_length = METASERVER_HEADER_SIZE + i64(record.size()) + 24;
    i64 chats = 0, shortfall = 0;
    u8 packet[METASERVER_BUFFER_SIZE];
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        finder_test_client *speaker = players[std::size_t(chats % PLAYERS)].get();
        build_metaserver_room_data(packet, record.data(), i32(record.size()));
        send_finder_packet(speaker, packet);
        chats++;
        target = chats * wire_length;
        bool all = false;
        for (i32 pass = 0; pass < 20000 && !all; pass++) {
            run_finder_server_pass(server, 0);
            drain();
            all = std::all_of(received.begin(), received.end(), [&](i64 bytes) { return bytes >= target; });
        }
        if (!all) shortfall++;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["chats_per_second"] = seconds > 0 ? double(chats) / seconds : 0;
    state.counters["deliveries_per_second"] = seconds > 0 ? double(chats) * PLAYERS / seconds : 0;
    state.counters["ratio"] = seconds > 0 ? double(chats) / seconds / 200.0 : 0;
    if (shortfall) state.SkipWithError("chat did not reach every player");

    players.clear();
    stop_finder_server(server);
    set_finder_clock(nullptr);
}

}  // namespace

BENCHMARK(room_chat_to_two_hundred_players)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
