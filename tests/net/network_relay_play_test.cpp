// Real network games with joiners behind kest_lossy_relay: bytes arrive in
// small chunks, late and in bursts, and connections end abruptly, but every
// machine still plays the one game.
#include "support/network_play.h"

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
