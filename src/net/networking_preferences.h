// The "networking" preference record: the game last hosted, the local
// player's record and logo, and the protocol chosen last.
#pragma once

#include "core/players.h"
#include "foundation/byte_swapping.h"
#include "net/game_records.h"

// The default game port: games are hosted on it, joined at it and looked for
// on it on the local network.
constexpr u16 GAME_PORT = 3453;

// The game port in use: KEST_GAME_PORT when it holds a port (1..65535, digits
// only), else GAME_PORT. Read once, at the first call, so that every part of
// one run agrees; tests hand each run its own port to run side by side.
u16 game_port();
// The port a KEST_GAME_PORT value names: GAME_PORT for none, an empty text,
// anything but digits, 0 or more than 65535.
u16 game_port_from_setting(const char *setting);

struct networking_preferences {
    network_game_record game;
    network_player_data player;
    u32 protocol;  // chosen last
    u32 word;
    u8 logo[2048];
};
static_assert(sizeof(networking_preferences) == 4476);
inline constexpr auto networking_preferences_descriptor = byte_swap_join(1, network_game_record_descriptor,
    network_player_data_descriptor, BYTE_SWAP_4, BYTE_SWAP_4, byte_swap_code(2048));
static_assert(byte_swap_descriptor_covers<networking_preferences>(networking_preferences_descriptor));

// Fills a zeroed record.
void networking_preferences_defaults(networking_preferences *preferences);
// Brings a stored record within bounds (always accepted afterwards): texts end
// inside their fields, the game is a network game with a known type, flags and
// difficulty, and the player record's first words are reset.
i32 validate_networking_preferences(networking_preferences *preferences);

// The loaded record (NULL when it cannot be allocated); kept until released.
networking_preferences *get_networking_preferences();
void save_networking_preferences();
void release_networking_preferences();
