// Mode play's options and the hooks finder mode hangs on a played game.
#pragma once

#include "net_peer/peer.h"
#include "foundation/tag_files.h"

#include <functional>
#include <string>

struct network_game_record;

namespace net_peer {

// Yule Field, the demo's network map, played as a skirmish (network game type
// 0): the game ends when one team is left standing or the time limit runs out.
constexpr tag NETWORK_MAP_TAG = '01yu';
constexpr u16 SKIRMISH_GAME_TYPE = 0;

struct play_options {
    bool hosting = false;
    std::string join_address, port_file, manifest, folder, digests, film;
    u16 port = 0;
    i32 players = 2, seat = 0;
    u32 ticks = 450, barrier_ms = 0, leave_at = 0, start_delay_ms = 0, killed_at = 0, corrupt_at = 0, hang_at = 0;
    u32 end_late_ms = 0;
    bool misbehave = false;
    tag map = NETWORK_MAP_TAG;
    u32 game_code = PEER_GAME;
};

// What finder mode adds to a played game: once the game folder is ready it
// logs in (a joiner takes its host from the game finder's list), it publishes
// the host's game, and it keeps logging the lobby while the seats gather.
struct play_hooks {
    std::function<bool(play_options *)> before_network;  // false: no game to play
    std::function<void(const network_game_record &)> hosting;
    std::function<void()> gathering_pass;
};
extern play_hooks finder_hooks;

}  // namespace net_peer
