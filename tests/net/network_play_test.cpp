// Real network games: kest_net_peer processes in play mode, one per seat, on
// loopback, each playing a skirmish on Yule Field through the networking layer.
#include "support/network_play.h"
#include "net/network_game.h"

using namespace network_play;

namespace {

// The skirmish ended by its own rule: one team left standing (it won) or the
// time limit run out.
void expect_skirmish_ended(const played_game &game, size_t index)
{
    std::vector<std::string> ended = lines_starting(log_lines(game.peers[index]), "ended at tick");
    ASSERT_EQ(ended.size(), 1u) << log_text(game.peers[index]);
    const bool won = ended[0].find(" won") != std::string::npos;
    EXPECT_TRUE(won || game.digests[index].size() >= SKIRMISH_TICKS) << ended[0];
}

bool console_says(const peer_process &peer, const std::string &text)
{
    for (const std::string &line : lines_starting(log_lines(peer), "console: "))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Machines play the skirmish to its end, every seat giving its orders, the
// soldiers fighting: one game on every machine and in every film.
void expect_skirmish_played_to_its_end(size_t count)
{
    peer_game_folder folder;
    played_game game = play(folder.path, std::vector<seat>(count), SKIRMISH_TICKS);
    std::vector<size_t> seats;
    for (size_t index = 0; index < count; index++) seats.push_back(index);
    expect_one_game(game, seats);
    if (::testing::Test::HasFailure()) return;
    for (size_t index : seats) expect_skirmish_ended(game, index);
    // The fight was real: players saw their soldiers fall.
    bool fell = false;
    for (size_t index : seats) fell |= console_says(game.peers[index], "fallen");
    EXPECT_TRUE(fell);
    expect_films_replay(folder.path, game, seats);
}

}  // namespace

// Each skirmish lasts minutes of real time, so the two sizes are cases of their own and run side by side.
TEST(network_play, two_machines_play_the_network_map_to_its_end)
{
    expect_skirmish_played_to_its_end(2);
}

TEST(network_play, four_machines_play_the_network_map_to_its_end)
{
    expect_skirmish_played_to_its_end(4);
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
    for (size_t index : {0, 2}) EXPECT_TRUE(console_says(game.peers[index], "Seat 2")) << log_text(game.peers[index]);
    expect_films_replay(folder.path, game, {0, 2});
}

// The host is killed mid-game: no command comes any more, so each joiner
// says the connection is lost, leaves the game at once without a barrier to
// wait in, and keeps a film of what was played, which replays.
TEST(network_play, the_host_killed_mid_game_ends_the_game_for_the_others)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{{"--killed-at", "150"}}, {}, {}});
    ASSERT_EQ(game.peers.size(), 3u);
    EXPECT_EQ(game.peers[0].exit_status, 128 + SIGKILL) << log_text(game.peers[0]);
    for (size_t index : {1, 2}) {
        const peer_process &peer = game.peers[index];
        EXPECT_EQ(peer.exit_status, 4) << log_text(peer);
        EXPECT_EQ(lines_starting(log_lines(peer), "host lost at tick").size(), 1u) << log_text(peer);
        EXPECT_TRUE(console_says(peer, "The connection to the host was lost.")) << log_text(peer);
        ASSERT_GE(game.digests[index].size(), 140u) << log_text(peer);
    }
    EXPECT_EQ(first_shared_difference(game.digests[1], game.digests[2]), "");
    expect_films_replay(folder.path, game, {1, 2});
}

// Forged, malformed and replayed packets from one joiner all game long,
// through the library and raw on its stream: nobody crashes and nobody falls
// out of step, the misbehaving joiner included. Its start barrier's data,
// sent again, does not pass the host through the end barrier, and what it
// sends while the others wait there goes into nobody's film: the honest
// seats' films are the same, byte for byte.
TEST(network_play, a_misbehaving_joiner_desyncs_nobody)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {{"--misbehave"}}, {}});
    expect_one_game(game, {0, 2});
    expect_rogue_in_step(game, 1, 0);
    expect_films_replay(folder.path, game, {0, 2});
}

// A rogue joiner sends malformed and replayed packets, then breaks its
// stream's framing: the host drops it, everyone runs its player-left command
// at one tick, and the rest play on in step to the end.
TEST(network_play, a_rogue_joiner_that_breaks_its_stream_is_dropped)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {{"--misbehave", "--corrupt-at", "150"}}, {}});
    expect_one_game(game, {0, 2});
    std::vector<std::string> left_host = lines_starting(log_lines(game.peers[0]), "player-left command");
    std::vector<std::string> left_joiner = lines_starting(log_lines(game.peers[2]), "player-left command");
    ASSERT_EQ(left_host.size(), 1u) << log_text(game.peers[0]);
    EXPECT_EQ(left_host, left_joiner);
    // The rogue itself lost the host, and stopped in step with the others.
    EXPECT_EQ(game.peers[1].exit_status, 4) << log_text(game.peers[1]);
    EXPECT_EQ(first_shared_difference(game.digests[0], game.digests[1]), "");
    expect_films_replay(folder.path, game, {0, 2});
}

// Machines notice the game's end in the frame whose ticks reach it, and one
// catching up runs many ticks a frame: a seat that hangs shortly before the
// end runs on past it in its next frame. Every seat's digests and film still
// end at the game's last tick, the one they agree in the end barrier: the
// films are one film but for the local player, and none replays a tick that
// nobody played.
TEST(network_play, a_machine_that_runs_past_the_end_keeps_the_game_s_film)
{
    peer_game_folder folder;
    played_game game = play(folder.path, {{}, {}, {{"--hang-at", std::to_string(GAME_TICKS - 10)}}});
    expect_one_game(game, {0, 1, 2});
    if (HasFailure()) return;
    // The hung seat did run past the end before it noticed.
    const std::vector<std::string> played = lines_starting(log_lines(game.peers[2]), "played ");
    ASSERT_EQ(played.size(), 1u) << log_text(game.peers[2]);
    EXPECT_GT(std::strtoul(played[0].c_str() + 7, nullptr, 10), logged_end_tick(game.peers[2])) << played[0];
    expect_films_replay(folder.path, game, {0, 1, 2});
}

// A joiner comes to the end barrier only after the host's time for
// collecting everyone's word there has run out (its connection alive all the
// while). The host drops it as a player who left instead of failing the
// barrier for the seats that answered: they pass and end with status 0; the
// late one, which played the game to its end, loses its host there.
TEST(network_play, a_joiner_too_late_for_the_end_barrier_is_dropped_and_the_others_pass)
{
    peer_game_folder folder;
    const u32 late_ms = network_end_barrier_limits.collect + 5000;
    played_game game = play(folder.path, {{}, {{"--end-late-ms", std::to_string(late_ms)}}, {}});
    expect_one_game(game, {0, 2});
    if (HasFailure()) return;
    for (size_t index : {0, 2})
        EXPECT_EQ(lines_starting(log_lines(game.peers[index]), "end barrier passed").size(), 1u)
            << log_text(game.peers[index]);
    expect_dropped_in_the_end_barrier(game, 1, 0);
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
