// Real network games: kest_net_peer processes in play mode, one per seat, on
// loopback, each playing the Ashford battle through the networking layer.
#include "support/network_play.h"

using namespace network_play;


TEST(network_play, two_machines_play_one_game)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {}});
    expect_one_game(game, {0, 1});
    EXPECT_GE(game.digests[0].size(), GAME_TICKS);  // the time limit ended it
}

TEST(network_play, four_machines_play_one_game)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {}, {}, {}});
    expect_one_game(game, {0, 1, 2, 3});
}

// A joiner vanishes mid-game: the others say so, run one player-left command
// at one tick, and still play one game to its end.
TEST(network_play, a_joiner_cut_mid_game_leaves_the_others_in_step)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {{"--leave-at", "120"}}, {}});
    expect_one_game(game, {0, 2});
    std::vector<std::string> left_host = lines_starting(log_lines(game.peers[0]), "player-left command");
    std::vector<std::string> left_joiner = lines_starting(log_lines(game.peers[2]), "player-left command");
    ASSERT_EQ(left_host.size(), 1u) << log_text(game.peers[0]);
    EXPECT_EQ(left_host, left_joiner);
    for (size_t index : {0, 2}) {
        bool said = false;
        for (const std::string &line : lines_starting(log_lines(game.peers[index]), "console: "))
            said |= line.find("Seat 2") != std::string::npos;
        EXPECT_TRUE(said) << log_text(game.peers[index]);
    }
}

// Forged and malformed packets from one joiner all game long: nobody crashes
// and nobody falls out of step, the misbehaving joiner included.
TEST(network_play, a_misbehaving_joiner_desyncs_nobody)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {{"--misbehave"}}, {}});
    expect_one_game(game, {0, 1, 2});
}

// A slow machine reaches the start barrier seconds late: the others wait long
// enough to show the barrier's progress alert, which runs the shell while they
// wait, and the game they started must still be there when it ends.
TEST(network_play, a_machine_late_for_the_start_barrier_holds_up_the_others)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {{"--start-delay-ms", "2500"}}, {}});
    expect_one_game(game, {0, 1, 2});
}
