// The 2248-byte record that describes one network game, as the game finder,
// the local-network browser and the "networking" preferences keep it.
#pragma once

#include <cstddef>

#include "core/game_data.h"
#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct network_game_record {
    char name[32];
    char description[64];  // the second text of the game, sent after its name
    char password[32];      // from the game finder only "a" when it has one
    game_parameters parameters;
    u32 host_address;       // IPv4
    i32 ping;               // milliseconds; 0 or 0x7FFFFFFF unknown
    u16 port;
    u16 flags;              // NETWORK_GAME_RECORD_*
    u32 game_identifier;
    u32 plugin_checksum;
    u32 description_value;  // low byte: the u8 carried in the game description (1 by default)
    u16 player_count;
    i16 time_left;          // seconds for a game in progress; -1 unknown
};
static_assert(sizeof(network_game_record) == 2248);
static_assert(offsetof(network_game_record, parameters) == 128);
static_assert(offsetof(network_game_record, host_address) == 2220);
static_assert(offsetof(network_game_record, flags) == 2230);
static_assert(offsetof(network_game_record, description_value) == 2240);
static_assert(offsetof(network_game_record, player_count) == 2244);

// Of the game parameters only their head is converted: the rest travels as bytes.
inline constexpr auto network_game_record_descriptor = byte_swap_join(1, byte_swap_code(32), byte_swap_code(64),
    byte_swap_code(32), new_game_parameter_data_descriptor,
    byte_swap_code(GAME_PARAMETERS_SIZE - sizeof(new_game_parameter_data)), BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2);
static_assert(byte_swap_descriptor_covers<network_game_record>(network_game_record_descriptor));
void byte_swap_network_game_record(network_game_record *record);

constexpr u16 NETWORK_GAME_RECORD_IN_PROGRESS = 0x1;
constexpr u16 NETWORK_GAME_RECORD_HAS_PASSWORD = 0x2;
constexpr u16 NETWORK_GAME_RECORD_NOT_JOINABLE = 0x4;
constexpr i32 NETWORK_GAME_PING_UNKNOWN = 0x7FFFFFFF;

// Zeroes the record, copies the texts (cut to 31 characters), sets the ping
// unknown, takes the description from the name of the mounted map the
// parameters name (empty when none is mounted) and sets the password flag by
// whether the password is empty.
void build_network_game_record(network_game_record *record, const char *name, const char *password,
    const game_parameters *parameters, u16 port, u16 flags, u8 description_byte);

constexpr u16 NETWORK_GAME_RECORD_SORTS_AS_IN_PROGRESS = 0x10;
constexpr i32 NETWORK_GAME_PING_NONE = 0;
// 'LANG': a game the local-network browser found.
constexpr u32 LOCAL_NETWORK_GAME_VERSION = 0x4C414E47;
constexpr u16 NETWORK_GAME_TYPE_NO_NAME = 13;
constexpr i16 GAME_ROW_HEIGHT = 40;

inline bool network_game_ping_known(i32 ping) { return ping != NETWORK_GAME_PING_NONE && ping != NETWORK_GAME_PING_UNKNOWN; }

// 0 open, 1 open but treated as under way, 2 under way, 3 not joinable here,
// 4 not joinable and under way.
i32 get_game_sort_class(const network_game_record *record);
// A strict weak order: sort class, then the ping (known ones first, ascending)
// or, for games under way, the time left; last the game identifier.
i32 compare_game_rows(const network_game_record *a, const network_game_record *b);
