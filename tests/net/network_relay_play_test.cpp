// Real network games with joiners behind kest_lossy_relay: bytes arrive in
// small chunks, late and in bursts, and connections end abruptly, but every
// machine still plays the one game.
#include "support/network_play.h"
#include "net/networking_library.h"

#include <cstdlib>

using namespace network_play;

// Every joiner's path is a bad one: 5% of its segments lost and sent again,
// some overtaken, some doubled, each held up to 200 ms on the way. The game
// waits for its commands but stays in lock-step to its end, and the films
// replay.
TEST(network_relay_play, every_path_lossy_and_late_stays_in_lock_step)
{
    peer_game_folder folder;
    auto bad_path = [](const char *seed) {
        return std::vector<std::string>{"--loss", "5", "--reorder", "5", "--duplicate", "5", "--delay-ms", "200",
            "--seed", seed};
    };
    played_game game = play(folder.path, {{}, {{}, true, bad_path("11")}, {{}, true, bad_path("12")},
        {{}, true, bad_path("13")}}, 900);
    expect_one_game(game, {0, 1, 2, 3});
    if (HasFailure()) return;
    for (size_t index = 0; index < 4; index++) EXPECT_GE(game.digests[index].size(), 900u) << "seat " << index;
    expect_films_replay(folder.path, game, {0, 1, 2, 3});
}

// One joiner's bytes come one at a time, the other's in small chunks with
// longer delays and a stall of most of a second: the delays are unequal.
TEST(network_relay_play, joiners_behind_slow_relays_play_one_game)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{},
        {{}, true, {"--chunk", "1", "--jitter-ms", "2", "--seed", "3"}},
        {{}, true, {"--chunk", "7", "--jitter-ms", "12", "--stall-after", "3000", "--stall-ms", "800", "--seed", "5"}}});
    expect_one_game(game, {0, 1, 2});
}

// A joiner behind a relay vanishes mid-game: the relay ends the host's side of
// its stream, and the others remove it once, at one tick, and play on in step.
TEST(network_relay_play, a_joiner_cut_behind_a_relay_is_removed_once)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {{"--leave-at", "120"}, true, {"--chunk", "3", "--jitter-ms", "4"}}, {}});
    expect_one_game(game, {0, 2});
    std::vector<std::string> left_host = lines_starting(log_lines(game.peers[0]), "player-left command");
    std::vector<std::string> left_joiner = lines_starting(log_lines(game.peers[2]), "player-left command");
    ASSERT_EQ(left_host.size(), 1u) << log_text(game.peers[0]);
    EXPECT_EQ(left_host, left_joiner);
}

// The misbehaving joiner's forged, malformed and replayed packets reach the
// host in pieces: they are still dropped whole, and every machine stays in
// step (the joiner too, for as long as it is in the game).
TEST(network_relay_play, a_misbehaving_joiner_behind_a_relay_desyncs_nobody)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {{"--misbehave"}, true, {"--chunk", "5", "--jitter-ms", "3"}}, {}});
    expect_one_game(game, {0, 2});
    expect_rogue_in_step(game, 1, 0);
    expect_films_replay(folder.path, game, {0, 2});
}

// The tick in a line such as "host lost at tick 64" or "player-left command player=1 tick=364".
u32 tick_in(const std::string &line, const std::string &key)
{
    size_t at = line.find(key);
    return at == std::string::npos ? 0 : u32(std::strtoul(line.c_str() + at + key.size(), nullptr, 10));
}

// One joiner's path loses its route mid-game: nothing more passes either way
// and no close ever comes, as with a pulled cable. The host hears nothing
// from it for the silence limit and drops it as a player who left; the
// others play on to the end; the joiner, hearing nothing from its host,
// gives the game up as lost instead of waiting for ever.
TEST(network_relay_play, a_joiner_whose_path_goes_silent_is_dropped_and_loses_its_host)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {{}, true, {"--black-hole-after", "400"}}, {}}, 600);
    expect_one_game(game, {0, 2});
    ASSERT_EQ(game.peers.size(), 3u);

    const peer_process &silent = game.peers[1];
    EXPECT_EQ(silent.exit_status, 4) << log_text(silent);
    EXPECT_EQ(lines_starting(log_lines(silent), "console: The connection to the host was lost").size(), 1u)
        << log_text(silent);
    std::vector<std::string> lost = lines_starting(log_lines(silent), "host lost at tick");
    ASSERT_EQ(lost.size(), 1u) << log_text(silent);
    const u32 frozen = tick_in(lost[0], "tick ");

    // Both honest seats saw it leave once, at one tick, within the limit
    // (ten seconds, 300 ticks of the host's clock, and some slack for a
    // busy machine) after its last tick.
    std::vector<std::string> left_host = lines_starting(log_lines(game.peers[0]), "player-left command");
    ASSERT_EQ(left_host.size(), 1u) << log_text(game.peers[0]);
    EXPECT_EQ(left_host, lines_starting(log_lines(game.peers[2]), "player-left command"));
    const u32 left = tick_in(left_host[0], "tick=");
    EXPECT_GT(left, frozen);
    EXPECT_LE(left, frozen + 30 * (SILENT_PEER_LIMIT_MS / 1000 + 3)) << left_host[0];
}

// A joiner behind a very slow path gives up its join before the host's
// answer reaches it. The host must not count it: it waits for a player who
// really came, and the game is played by those who are there, none of them
// removed at its start.
TEST(network_relay_play, a_join_given_up_on_its_side_takes_no_seat)
{
    peer_game_folder folder;
    const std::string manifest = std::string(KEST_CONTENT_DIR) + "/demo.kit";
    auto seat_arguments = [&](size_t index, std::vector<std::string> first) {
        const std::string label = folder.path + "/seat" + std::to_string(index);
        std::vector<std::string> list = {"--manifest", manifest, "--folder", label, "--seat", std::to_string(index),
            "--players", "3", "--ticks", std::to_string(GAME_TICKS), "--digests", label + ".digests", "--film",
            label + ".film"};
        first.insert(first.end(), list.begin(), list.end());
        return first;
    };
    played_game game;
    game.peers.resize(3);
    game.peers[0] = start_peer_in_mode(folder.path, "seat0", "play",
        seat_arguments(0, {"--host", "--port-file", folder.path + "/host.port"}));
    const u16 port = wait_long_for_port(folder.path + "/host.port");
    ASSERT_NE(port, 0) << log_text(game.peers[0]);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    game.peers[1] = start_peer_in_mode(folder.path, "seat1", "play", seat_arguments(1, {"--join", address}));
    ASSERT_TRUE(wait_for_line(game.peers[1], "joined id=")) << log_text(game.peers[1]);

    // A byte every 15 ms on average, each way: the join request (some 200
    // bytes) reaches the host in about three seconds, and the host's answer,
    // as long again, cannot be back within the four after which the joiner
    // gives up.
    peer_process relay = start_relay(folder.path, "relay", port,
        {"--chunk", "1", "--jitter-ms", "30", "--seed", "9", "--run-ms", "600000"});
    const u16 relay_port = wait_long_for_port(folder.path + "/relay.port");
    ASSERT_NE(relay_port, 0);
    const std::string late_folder = folder.path + "/late";
    peer_process gave_up = start_peer_in_mode(folder.path, "late", "play",
        {"--join", "127.0.0.1:" + std::to_string(relay_port), "--join-limit-ms", "4000", "--manifest", manifest,
            "--folder", late_folder, "--seat", "3", "--players", "3", "--ticks", std::to_string(GAME_TICKS)});
    wait_peer(gave_up, 400);
    EXPECT_EQ(lines_starting(log_lines(gave_up), "join failed").size(), 1u) << log_text(gave_up);

    // Only now does the third player come.
    game.peers[2] = start_peer_in_mode(folder.path, "seat2", "play", seat_arguments(2, {"--join", address}));
    for (peer_process &peer : game.peers) wait_peer(peer, 400);
    kill(relay.pid, SIGTERM);
    wait_peer(relay);
    for (size_t index = 0; index < 3; index++) {
        const std::string label = folder.path + "/seat" + std::to_string(index);
        game.digests.push_back(read_digest_file(label + ".digests"));
        game.films.push_back(read_bytes(label + ".film"));
    }
    expect_one_game(game, {0, 1, 2});
    EXPECT_EQ(lines_starting(log_lines(game.peers[0]), "gathered players=3").size(), 1u) << log_text(game.peers[0]);
    for (const peer_process &peer : game.peers)
        EXPECT_EQ(lines_starting(log_lines(peer), "player-left command").size(), 0u) << log_text(peer);
}
