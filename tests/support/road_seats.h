// The end of a network road: the game played here and the other seats'
// kest_net_peer games were one game. Every seat's per-tick digests agree
// (leaving out the local player and team) and end at the game's last tick,
// the films are one film but for the local player, each peer's film replays
// headless here with the game's digests, and the game's own film replays
// here with them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/recording.h"
#include "foundation/tag_files.h"
#include "support/net_peers.h"
#include "support/network_play.h"
#include "support/scripted_game.h"
#include "support/tick_digest.h"

// A peer's seat: its process, the name it is reported by, and where it wrote
// its per-tick digests and its film.
struct road_seat {
    std::string label;
    const peer_process *process;
    std::string digests, film;
};

// A seat whose digests and film are seatN.digests and seatN.film in `folder`.
inline road_seat seat_in_folder(const std::string &folder, const peer_process &process, size_t index)
{
    const std::string label = folder + "/seat" + std::to_string(index);
    return {label, &process, label + ".digests", label + ".film"};
}

inline void expect_one_road_game(const std::vector<tick_digest> &ours, u32 ended_tick,
                                 const std::vector<road_seat> &seats)
{
    ASSERT_GT(ended_tick, 60u);
    const std::vector<u8> film = read_tag_bytes('reco', last_recording_tag());
    ASSERT_GT(film.size(), size_t(RECORDING_HEADER_SIZE)) << "the game left no film";
    // The game here ran on through its end's closing ticks; its film ends at the end.
    EXPECT_EQ(network_play::film_length(film), ended_tick);
    for (const road_seat &seat : seats) {
        SCOPED_TRACE(seat.label);
        const std::string log = network_play::log_text(*seat.process);
        EXPECT_EQ(seat.process->exit_status, 0) << log;
        EXPECT_EQ(lines_starting(log_lines(*seat.process), "ended at tick").size(), 1u) << log;
        EXPECT_EQ(log.find("out of sync"), std::string::npos) << log;
        const std::vector<tick_digest> theirs = read_digest_file(seat.digests);
        ASSERT_FALSE(theirs.empty()) << log;
        EXPECT_EQ(network_play::first_difference_but_whose_machine(ours, theirs), "");
        const std::vector<u8> their_film = network_play::read_bytes(seat.film);
        EXPECT_EQ(network_play::first_film_difference(film, their_film), "") << "the peer's film differs from the game's";
        // The peer's film, replayed headless here, gives the game's digests.
        tag_handle written = create_local_tag('reco', ("film of " + seat.label).c_str(), 3);
        ASSERT_NE(written, NONE);
        tag_file_write(&written, 0, u32(their_film.size()), their_film.data());
        tag_info info = {};
        get_tag_info(written, &info);
        game_trace replayed;
        ASSERT_TRUE(replay(info.subgroup_tag, true, &replayed));
        EXPECT_EQ(network_play::first_difference_but_whose_machine(ours, ticks_before(replayed, ended_tick)), "")
            << "the peer's film replayed parts from the game";
    }
    game_trace replayed;
    ASSERT_TRUE(replay(last_recording_tag(), true, &replayed));
    EXPECT_EQ(network_play::first_difference_but_whose_machine(ours, ticks_before(replayed, ended_tick)), "")
        << "the game's own film replayed parts from the game";
    end_scripted_game();
}
