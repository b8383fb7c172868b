// Real network games: kest_net_peer processes in play mode, one per seat, on
// loopback, each playing a skirmish on Yule Field through the networking layer.
#include "support/waiting.h"
#include "support/network_play.h"
#include "core/players.h"
#include "net/game_packets.h"
#include "net/network_game.h"
#include "net/networking_library.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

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


// A player's record as a joiner sends it, in the network's order: ready.
std::vector<u8> ready_record(const char *name)
{
    network_player_data record = {};
    record.requested_team = -1;
    record.captain_identifier = NO_CAPTAIN_IDENTIFIER;
    record.word_16 = 1;
    std::snprintf(record.appearance.player_name, sizeof record.appearance.player_name, "%s", name);
    byte_swap_network_player_data(&record);
    const u8 *bytes = reinterpret_cast<const u8 *>(&record);
    return std::vector<u8>(bytes, bytes + sizeof record);
}

// The host dropped the raw stream: its close is abortive, so the stream reads as reset.
bool dropped(const raw_joiner &joiner)
{
    u8 buffer[4096];
    for (;;) {
        const i32 result = socket_receive(joiner.stream, buffer, sizeof buffer);
        if (result == SOCKET_NOTHING_TO_RECEIVE) return false;
        if (result < 0 || result >= 10000) return true;
    }
}

// A stranger's work on the host, on a thread of its own until it is over or
// the test ends; it says when it has done what the honest joiner must find.
struct stranger {
    std::atomic<bool> stop{false}, ready{false};
    std::thread worker;
    template <typename work> void start(work &&body)
    {
        worker = std::thread([this, body] { body(stop, ready); });
    }
    // Bounded: a stranger that never got that far leaves the test to fail on what follows.
    void wait_ready()
    {
        wait_until([this] { return ready.load(); }, std::chrono::seconds(120));
    }
    ~stranger()
    {
        stop = true;
        if (worker.joinable()) worker.join();
    }
};

// Connections that never say a word after their datagram port, kept at
// `count` open: each one the host drops is opened again at once. Ready once
// the host took in as many as it has places for (it greeted each); over once
// the honest seat says it joined.
void keep_silent_connections(u16 port, size_t count, const peer_process &honest, const std::atomic<bool> &stop,
                             std::atomic<bool> &ready)
{
    struct connection {
        std::unique_ptr<raw_joiner> joiner;
        bool greeted = false;
    };
    std::vector<connection> open;
    u8 buffer[4096];
    while (!stop) {
        size_t greeted = 0;
        for (connection &each : open) {
            for (;;) {
                const i32 result = socket_receive(each.joiner->stream, buffer, sizeof buffer);
                if (result == SOCKET_NOTHING_TO_RECEIVE) break;
                if (result < 0 || result >= 10000) {
                    each.joiner.reset();
                    break;
                }
                each.greeted = true;
            }
            greeted += each.joiner && each.greeted;
        }
        if (greeted >= size_t(LIBRARY_PLAYER_LIMIT - 1)) ready = true;
        open.erase(std::remove_if(open.begin(), open.end(), [](const connection &each) { return !each.joiner; }),
                   open.end());
        if (ready && !lines_starting(log_lines(honest), "joined id=").empty()) return;
        while (open.size() < count) open.push_back({std::make_unique<raw_joiner>(port), false});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Joins as a ready player and speaks as a joiner does, and leaves the moment
// the host says go: it leaves in the start barrier.
void leave_at_go(u16 port, const std::atomic<bool> &stop, std::atomic<bool> &ready)
{
    raw_joiner joiner(port);
    joiner.join("Rogue", true, ready_record("Rogue"));
    ready = true;
    std::vector<u8> stream;
    size_t at = 2;  // the host's datagram port comes first
    u8 buffer[4096];
    auto last_keep_alive = std::chrono::steady_clock::now();
    while (!stop) {
        const i32 count = socket_receive(joiner.stream, buffer, sizeof buffer);
        if (count > 0 && count < 10000) stream.insert(stream.end(), buffer, buffer + count);
        else if (count != SOCKET_NOTHING_TO_RECEIVE) return;
        while (stream.size() >= at + 8) {
            const u16 type = u16(stream[at] << 8 | stream[at + 1]), length = u16(stream[at + 2] << 8 | stream[at + 3]);
            if (length < 8) return;
            if (stream.size() < at + length) break;
            if (type == GAME_PACKET_GO) return;  // the stream closes, abortively
            at += length;
        }
        if (std::chrono::steady_clock::now() - last_keep_alive > std::chrono::milliseconds(500)) {
            joiner.keep_alive(true);
            last_keep_alive = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

// Strangers on the host's port: connections that never say a word (each one
// the host drops opened again), a ready join request with no keep-alive, and
// one whose sender never says it took its acceptance. None is counted,
// introduced or seated, none keeps the honest joiner out, and the two honest
// seats play one game to its end.
TEST(network_play, strangers_that_never_join_keep_no_one_out)
{
    struct row {
        const char *label;
        void (*work)(u16 port, const peer_process &honest, const std::atomic<bool> &stop, std::atomic<bool> &ready);
    } rows[] = {
        {"twenty silent connections",
         [](u16 port, const peer_process &honest, const std::atomic<bool> &stop, std::atomic<bool> &ready) {
             keep_silent_connections(port, 20, honest, stop, ready);
         }},
        {"a ready join request without keep-alives",
         [](u16 port, const peer_process &, const std::atomic<bool> &stop, std::atomic<bool> &ready) {
             raw_joiner joiner(port);
             joiner.join_request_only("Rogue", ready_record("Rogue"));
             ready = true;
             while (!stop && !dropped(joiner)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }},
        {"a ready join request, its acceptance never taken",
         [](u16 port, const peer_process &, const std::atomic<bool> &stop, std::atomic<bool> &ready) {
             raw_joiner joiner(port);
             joiner.join("Rogue", false, ready_record("Rogue"));
             ready = true;
             while (!stop && !dropped(joiner)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }},
    };
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.label);
        peer_game_folder folder;
        stranger rogue;
        // The honest seat's log, which it writes from its start.
        peer_process honest;
        honest.log_path = folder.path + "/seat1.log";
        played_game game = play(folder.path, std::vector<seat>(2), GAME_TICKS, [&](u16 port) {
            rogue.start([port, &entry, &honest](const std::atomic<bool> &stop, std::atomic<bool> &ready) {
                entry.work(port, honest, stop, ready);
            });
            rogue.wait_ready();
        });
        expect_one_game(game, {0, 1});
        for (const peer_process &peer : game.peers) {
            EXPECT_EQ(lines_starting(log_lines(peer), "gathered players=2").size(), 1u) << log_text(peer);
            EXPECT_EQ(log_text(peer).find("Rogue"), std::string::npos) << log_text(peer);
        }
    }
}

// A player leaves while the start barrier runs (the host said go, and it
// closed): the host speaks for it there, and then every seat takes it off its
// table, so that no seat waits for it at the game's end. The two honest
// seats run its one player-left command at one tick and play to the end. The
// host comes late to the barrier, so that the joiner is in it when the player leaves.
TEST(network_play, a_player_leaving_in_the_start_barrier_is_taken_off_every_seat)
{
    peer_game_folder folder;
    stranger rogue;
    played_game game = play(folder.path, {{{"--players", "3", "--start-delay-ms", "3000"}}, {{"--players", "3"}}},
        GAME_TICKS, [&](u16 port) {
            rogue.start([port](const std::atomic<bool> &stop, std::atomic<bool> &ready) {
                leave_at_go(port, stop, ready);
            });
            rogue.wait_ready();
        });
    expect_one_game(game, {0, 1});
    for (const peer_process &peer : game.peers)
        EXPECT_EQ(lines_starting(log_lines(peer), "gathered players=3").size(), 1u) << log_text(peer);
    std::vector<std::string> left_host = lines_starting(log_lines(game.peers[0]), "player-left command");
    ASSERT_EQ(left_host.size(), 1u) << log_text(game.peers[0]);
    EXPECT_EQ(left_host, lines_starting(log_lines(game.peers[1]), "player-left command")) << log_text(game.peers[1]);
    expect_films_replay(folder.path, game, {0, 1});
}

// A seat that cannot reach its host says why, in words, though no map (and
// so no string list) was loaded yet.
TEST(network_play, a_failed_join_says_why)
{
    peer_game_folder folder;
    // A port nobody listens on: taken from the system, then given back.
    const i32 probe = socket_open(SOCKET_STREAM);
    ASSERT_TRUE(socket_bind(probe, 0x7F000001, 0));
    u16 port = 0;
    socket_local_address(probe, nullptr, &port);
    socket_close(probe, true);
    peer_process seat = start_peer_in_mode(folder.path, "seat1", "play",
        {"--join", "127.0.0.1:" + std::to_string(port), "--seat", "1", "--players", "2", "--manifest",
            std::string(KEST_CONTENT_DIR) + "/demo.kit", "--folder", folder.path + "/seat1"});
    wait_peer(seat, 400);
    EXPECT_NE(seat.exit_status, 0);
    const std::vector<std::string> failed = lines_starting(log_lines(seat), "join failed: ");
    ASSERT_EQ(failed.size(), 1u) << log_text(seat);
    EXPECT_EQ(failed[0].rfind("join failed: " + std::string(networking_library_message(3)) + " -", 0), 0u)
        << failed[0];
}
