// Real network games for tests: kest_net_peer processes in play mode, one per
// seat, on loopback, each playing a skirmish on Yule Field (the demo's network
// map) through the networking layer; joiners directly or each through a
// kest_lossy_relay of its own. Films are replayed by kest_replay, and drawn by
// kest_drawn_replay.
#pragma once

#include "core/recording.h"
#include "support/net_peers.h"
#include "support/tick_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <signal.h>
#include <string>
#include <vector>

namespace network_play {

using ::log_text;

// Short games for the faults; the skirmish's time limit is three minutes of
// game time, though one team is usually left standing well before that.
constexpr u32 GAME_TICKS = 240;
constexpr u32 SKIRMISH_TICKS = 5400;

struct seat {
    std::vector<std::string> extra;  // options of this seat
    bool through_relay = false;
    std::vector<std::string> relay_options;
};

struct played_game {
    std::vector<peer_process> peers;
    std::vector<std::vector<tick_digest>> digests;
    std::vector<std::vector<u8>> films;
};

// A peer writes its port once it has built the demo data set and hosts: that takes a while.
inline u16 wait_long_for_port(const std::string &path)
{
    u16 port = 0;
    for (int pass = 0; pass < 36 && !port; pass++) port = wait_for_port(path);
    return port;
}

inline std::vector<u8> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Seat 0 hosts; the others join, directly or each through a relay of its
// own. before_joiners runs once the host listens, with its port.
inline played_game play(const std::string &folder, const std::vector<seat> &seats, u32 ticks = GAME_TICKS,
                        const std::function<void(u16 port)> &before_joiners = nullptr)
{
    played_game game;
    const std::string manifest = std::string(KEST_CONTENT_DIR) + "/demo.kit";
    auto arguments = [&](size_t index) {
        std::string label = "seat" + std::to_string(index);
        std::vector<std::string> list = {"--manifest", manifest, "--folder", folder + "/" + label, "--seat",
            std::to_string(index), "--players", std::to_string(seats.size()), "--ticks", std::to_string(ticks),
            "--digests", folder + "/" + label + ".digests", "--film", folder + "/" + label + ".film"};
        list.insert(list.end(), seats[index].extra.begin(), seats[index].extra.end());
        return list;
    };
    std::vector<std::string> host = arguments(0);
    host.insert(host.begin(), {"--host", "--port-file", folder + "/host.port"});
    game.peers.push_back(start_peer_in_mode(folder, "seat0", "play", host));
    u16 port = wait_long_for_port(folder + "/host.port");
    if (!port) {
        wait_peer(game.peers[0], 1);
        return game;
    }
    if (before_joiners) before_joiners(port);
    std::vector<peer_process> relays;
    for (size_t index = 1; index < seats.size(); index++) {
        u16 target = port;
        if (seats[index].through_relay) {
            std::string label = "relay" + std::to_string(index);
            std::vector<std::string> options = seats[index].relay_options;
            options.insert(options.end(), {"--run-ms", "600000"});
            relays.push_back(start_relay(folder, label, port, options));
            target = wait_long_for_port(folder + "/" + label + ".port");
        }
        std::vector<std::string> joiner = arguments(index);
        joiner.insert(joiner.begin(), {"--join", "127.0.0.1:" + std::to_string(target)});
        game.peers.push_back(start_peer_in_mode(folder, "seat" + std::to_string(index), "play", joiner));
    }
    // Each builds the demo data set first, then gathers and plays.
    for (peer_process &peer : game.peers) wait_peer(peer, 400 + int(ticks / 10));
    for (peer_process &relay : relays) {
        kill(relay.pid, SIGTERM);
        wait_peer(relay);
    }
    for (size_t index = 0; index < seats.size(); index++) {
        std::string label = folder + "/seat" + std::to_string(index);
        game.digests.push_back(read_digest_file(label + ".digests"));
        game.films.push_back(read_bytes(label + ".film"));
    }
    return game;
}

// Digests compared between machines, or between a machine and the replay of
// its film (which has no local player), leave out the local player and team.
inline std::string first_difference_but_whose_machine(std::vector<tick_digest> a, std::vector<tick_digest> b)
{
    for (std::vector<tick_digest> *stream : {&a, &b})
        for (tick_digest &tick : *stream) tick.local_player = tick.local_team = 0;
    return first_difference(a, b);
}

// Only for seats that never reached the game's end together (one lost the
// host, or was dropped): each stopped where it noticed, so the ticks both ran
// are compared. Seats that played to the end compare their whole streams.
inline std::string first_shared_difference(std::vector<tick_digest> a, std::vector<tick_digest> b)
{
    size_t shared = std::min(a.size(), b.size());
    a.resize(shared);
    b.resize(shared);
    return first_difference_but_whose_machine(std::move(a), std::move(b));
}

// A film's length in ticks, from its head.
inline u32 film_length(const std::vector<u8> &film)
{
    if (film.size() < RECORDING_HEADER_SIZE) return 0;
    return u32(film[8]) << 24 | u32(film[9]) << 16 | u32(film[10]) << 8 | film[11];
}

// Where two seats' films part, but for the local player each names in its
// head and the wall-clock time each wrote there: the length in ticks, the
// head, its sections and every command block, byte for byte; empty when the
// two are one film.
inline std::string first_film_difference(const std::vector<u8> &a, const std::vector<u8> &b)
{
    if (a.size() < RECORDING_HEADER_SIZE || b.size() < RECORDING_HEADER_SIZE) return "a film without its head";
    if (film_length(a) != film_length(b))
        return "length " + std::to_string(film_length(a)) + " != " + std::to_string(film_length(b)) + " ticks";
    constexpr size_t local_player = offsetof(recording_header, setup) + offsetof(game_setup, local_player_index);
    constexpr size_t time_text = offsetof(recording_header, time_text);
    for (size_t offset = 0; offset < std::min(a.size(), b.size()); offset++) {
        if (offset >= local_player && offset < local_player + sizeof(game_setup::local_player_index)) continue;
        if (offset >= time_text && offset < RECORDING_HEADER_SIZE) continue;
        if (a[offset] == b[offset]) continue;
        char text[96];
        std::snprintf(text, sizeof text, "byte 0x%zx %s: 0x%02x != 0x%02x", offset,
            offset < RECORDING_HEADER_SIZE ? "of the head" : "past the head", a[offset], b[offset]);
        return text;
    }
    if (a.size() != b.size()) return std::to_string(a.size()) + " != " + std::to_string(b.size()) + " bytes";
    return "";
}

// The tick a seat's log says its game ended at; 0 when it says none.
inline u32 logged_end_tick(const peer_process &peer)
{
    const std::vector<std::string> ended = lines_starting(log_lines(peer), "ended at tick ");
    return ended.size() == 1 ? u32(std::strtoul(ended[0].c_str() + 14, nullptr, 10)) : 0;
}

// A seat's film replayed in a process of its own, headless or (with mode
// "--drawn") drawn after every update as the shell draws a game; empty when
// the replay failed.
inline std::vector<tick_digest> replay_film(const std::string &folder, size_t index, const std::string &mode = "")
{
    const std::string label = folder + "/seat" + std::to_string(index);
    const std::string run = label + (mode.empty() ? ".replay" : ".drawn");
    // Headless in the replay program (the simulation alone); drawn in the whole program.
    const std::string program = mode.empty() ? "kest_replay" : "kest_drawn_replay";
    const std::string command = "'" + std::string(KEST_TOOLS_DIR) + "/" + program + "' replay " + mode + " '" +
        std::string(KEST_CONTENT_DIR) + "/demo.kit' '" + run + "' '" + label + ".film' '" + run + ".digests' > '" +
        run + ".log' 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return read_digest_file(run + ".digests");
}

// Each seat's film, replayed, is the game that seat played, tick for tick to
// the film's last: headless for every seat, and drawn for the first one
// listed (the seats' films hold the same commands).
inline void expect_films_replay(const std::string &folder, const played_game &game, const std::vector<size_t> &seats)
{
    for (size_t index : seats) {
        const std::vector<u8> &film = game.films[index];
        ASSERT_GT(film.size(), RECORDING_HEADER_SIZE) << "seat " << index;
        // The film and the digests end at one tick: the seat's film replays
        // the ticks it played, every one of them and no others.
        const u32 length = film_length(film);
        const std::vector<tick_digest> &played = game.digests[index];
        ASSERT_EQ(played.size(), length) << "seat " << index << " has a digest for every tick of its film, and no more";
        for (const std::string mode : {"", "--drawn"}) {
            if (!mode.empty() && index != seats[0]) continue;
            const std::vector<tick_digest> replayed = replay_film(folder, index, mode);
            ASSERT_FALSE(replayed.empty()) << "seat " << index << "'s film did not replay " << mode;
            EXPECT_EQ(first_difference_but_whose_machine(played, replayed), "") << "seat " << index << " " << mode;
        }
    }
}

// Every seat played the game to its end, in step with seat 0, and none fell
// out of sync. All ended at one tick, the game's last, however far each ran
// on in the frame that ended it: every seat's digests and film end there, and
// the films are one film but for the local player. A command sent after the
// game's end (a rogue's, while the others wait in the end barrier) is stamped
// past the last tick and goes into no film.
inline void expect_one_game(const played_game &game, const std::vector<size_t> &seats)
{
    ASSERT_EQ(game.digests.size(), game.peers.size()) << "the host never opened its port";
    for (size_t index : seats) {
        const peer_process &peer = game.peers[index];
        EXPECT_EQ(peer.exit_status, 0) << "seat " << index << "\n" << log_text(peer);
        EXPECT_EQ(lines_starting(log_lines(peer), "ended at tick").size(), 1u) << log_text(peer);
        EXPECT_EQ(log_text(peer).find("out of sync"), std::string::npos) << log_text(peer);
        ASSERT_FALSE(game.digests[index].empty()) << "seat " << index;
        const u32 end = logged_end_tick(peer);
        EXPECT_EQ(end, logged_end_tick(game.peers[seats[0]])) << "seat " << index;
        EXPECT_EQ(game.digests[index].size(), end) << "seat " << index << "'s digests end past the game's end";
        EXPECT_EQ(film_length(game.films[index]), end) << "seat " << index << "'s film ends past the game's end";
        EXPECT_EQ(first_difference_but_whose_machine(game.digests[seats[0]], game.digests[index]), "")
            << "seat " << index;
        EXPECT_EQ(first_film_difference(game.films[seats[0]], game.films[index]), "") << "seat " << index;
    }
}

// A seat that played the game to its end and came to the end barrier after
// the host had stopped waiting there: the host dropped it, so it lost its
// host (status 4) in the barrier, and its digests and film are still the game's.
inline void expect_dropped_in_the_end_barrier(const played_game &game, size_t late, size_t honest)
{
    const peer_process &peer = game.peers[late];
    EXPECT_EQ(peer.exit_status, 4) << log_text(peer);
    EXPECT_EQ(lines_starting(log_lines(peer), "ended at tick").size(), 1u) << log_text(peer);
    EXPECT_EQ(lines_starting(log_lines(peer), "end barrier failed: host lost").size(), 1u) << log_text(peer);
    EXPECT_EQ(first_difference_but_whose_machine(game.digests[honest], game.digests[late]), "");
    EXPECT_EQ(first_film_difference(game.films[honest], game.films[late]), "");
}

// A rogue seat: whatever became of it, it did not crash, and it ran the
// game in step with the others for as long as it was in it.
inline void expect_rogue_in_step(const played_game &game, size_t rogue, size_t honest)
{
    const peer_process &peer = game.peers[rogue];
    // 0: played to the end; 4: dropped by the host, which it lost.
    EXPECT_TRUE(peer.exit_status == 0 || peer.exit_status == 4) << log_text(peer);
    EXPECT_EQ(log_text(peer).find("out of sync"), std::string::npos) << log_text(peer);
    // One that played to the end is waited for in the end barrier for as long
    // as the host collects there, whatever old barrier data it sent
    // meanwhile, and its digests and film are the game's; one dropped in the
    // game stopped where it noticed.
    if (lines_starting(log_lines(peer), "ended at tick").size() == 1) {
        if (!lines_starting(log_lines(peer), "end barrier failed: host lost").empty())
            return expect_dropped_in_the_end_barrier(game, rogue, honest);
        EXPECT_EQ(lines_starting(log_lines(peer), "end barrier passed").size(), 1u) << log_text(peer);
        EXPECT_EQ(first_difference_but_whose_machine(game.digests[honest], game.digests[rogue]), "");
        EXPECT_EQ(first_film_difference(game.films[honest], game.films[rogue]), "");
    } else {
        EXPECT_EQ(first_shared_difference(game.digests[honest], game.digests[rogue]), "");
    }
}

}  // namespace network_play
