// Game packets: what the game sends through the networking library (chat,
// commands, configuration, the game description, player information, logos),
// their byte order on the wire, the host's relaying of commands, and the
// network clock that stamps every relayed command.
//
// Packets are byte streams of at most MAXIMUM_PACKET_SIZE bytes behind the
// library's 8-byte header; every field is read and written through memcpy.
#pragma once

#include "core/players.h"
#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "net/game_finder_chat.h"
#include "net/game_records.h"
#include "net/networking_library.h"

enum game_packet_type : u16 {
    GAME_PACKET_CHAT = 0,
    GAME_PACKET_COMMANDS = 1,
    GAME_PACKET_CONFIGURATION = 2,
    GAME_PACKET_PLAYER_DATA = 3,
    GAME_PACKET_GO = 4,
    GAME_PACKET_CLOCK_CONTROL = 5,
    GAME_PACKET_GAME_DESCRIPTION = 6,
    GAME_PACKET_PLAYER_INFORMATION = 7,
    GAME_PACKET_LOGO_REQUEST = 8,
    GAME_PACKET_LOGO = 9,
    GAME_PACKET_UNUSED = 10,  // no builder and no handler: dropped on receipt
    GAME_PACKET_AUTHENTICATION = 11,
    NUMBER_OF_GAME_PACKET_TYPES = 12,
};

struct game_packet_header {
    u16 type;
    u16 length;  // header included
    u8 destination;
    u8 sender;
    u16 reserved;
};
static_assert(sizeof(game_packet_header) == 8);
inline constexpr byte_swap_code game_packet_header_descriptor[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, 1, 1, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<game_packet_header>(game_packet_header_descriptor));

// Chat.
enum : u16 { CHAT_TO_TEAM = 0, CHAT_TO_PLAYER = 1, CHAT_TO_EVERYBODY = 2 };
constexpr u16 CHAT_RELAY_REQUEST = 0x1;
constexpr i32 CHAT_TEXT_OFFSET = 56;
constexpr i32 GAME_PACKET_NAME_SIZE = 32;

// Configuration.
constexpr u16 CONFIGURATION_REQUEST = 0x1;
// Player data.
constexpr u16 PLAYER_DATA_HOST_STORES = 0x1;
constexpr i32 MAXIMUM_GAME_PLAYER_DATA = 512;
constexpr i32 PLAYER_DATA_OFFSET = 12;
// Clock control.
enum : u16 { NETWORK_CLOCK_START = 0, NETWORK_CLOCK_STOP = 1 };
// Player information.
constexpr i32 PLAYER_INFORMATION_RECORD_OFFSET = 14;
// Logos.
constexpr i32 LOGO_KEY_SIZE = 8;
constexpr i32 MAXIMUM_LOGO_DATA = 2048;
constexpr i32 LOGO_DATA_OFFSET = 16;
// Game description: the fixed part, then the name and the description.
constexpr i32 GAME_DESCRIPTION_FIXED_SIZE = 2116;

// Starts a packet in host order: the header with length 8, sender 0. Returns 8.
i32 begin_game_packet(void *packet, u8 destination, u16 type);
// Appends size bytes at the packet's length; the new length, or 0 (nothing
// appended) when the packet would pass MAXIMUM_PACKET_SIZE.
i32 append_packet_data(void *packet, const void *data, i32 size);

// Builders write a whole packet in host order into a buffer of
// MAXIMUM_PACKET_SIZE bytes and return its length, 0 when it cannot be built.
i32 build_chat_packet(void *packet, u8 destination, const char *sender_name, const packet_colour &colour, u16 flags,
                      u16 kind, u16 target, const char *text);
// command: one whole command in host order; its first u16 is its size.
i32 build_commands_packet(void *packet, u8 destination, const void *command);
i32 build_configuration_packet(void *packet, u8 destination, u16 flags, u16 setting, u32 value);
i32 build_player_data_packet(void *packet, u8 destination, u16 player, u16 flags, const void *data, i32 size);
i32 build_go_packet(void *packet, u8 destination);
i32 build_clock_control_packet(void *packet, u8 destination, u16 value);
// The record's password never travels: only the flag that it has one.
i32 build_game_description_packet(void *packet, u8 destination, const network_game_record *record);
// record in host order; it travels big-endian, swapped by its own swapper.
i32 build_player_information_packet(void *packet, u8 destination, u16 player, const network_player_data *record);
i32 build_logo_request_packet(void *packet, u8 destination, const u8 key[LOGO_KEY_SIZE]);
i32 build_logo_packet(void *packet, u8 destination, const u8 key[LOGO_KEY_SIZE], const void *data, i32 size);
i32 build_authentication_packet(void *packet, u8 destination, u32 value);

// Converts a packet of length bytes between wire and memory order. From the
// wire the type is read swapped first. false, and nothing converted, when the
// packet is too short for its type's fixed part or its length word is not
// length; types 12 and above are left alone (false).
bool byte_swap_game_packet(void *packet, i32 length, bool to_memory);
// Whether a packet in memory order is well formed for its type: the minimum
// and maximum sizes, texts that end inside their fields and the packet, a
// command whose own size lies in 8..length - 8. Type 10 never is.
bool game_packet_is_valid(const void *packet, i32 length);

// Readers of a valid packet in memory order.
const char *chat_packet_text(const void *packet);
void read_chat_sender(const void *packet, char name[GAME_PACKET_NAME_SIZE], packet_colour *colour);
// Keeps the record's own password; false when the packet is not a valid description.
bool read_game_description(const void *packet, i32 length, network_game_record *record);
// The record turned to host order; false when the packet is not valid.
bool read_player_information(const void *packet, i32 length, u16 *player, network_player_data *record);

// ---- the network clock: the host's ticks (30 a second) since the game began
// The tick count's source; NULL restores machine_tick_count. Tests drive a fake one.
void set_network_clock_source(u32 (*now)());
// Ticks between two tick counts, on their 32-bit difference in 64 bits, so the
// clock neither overflows after 39.8 hours nor jumps at the count's wrap.
u32 network_clock_ticks(u32 start, u32 now);
// Counts on from its last start; the running flag says whether the host stamps with it.
u32 network_clock();
bool network_clock_running();
void start_network_clock();
void stop_network_clock();

// The library the host relays through (the networking layer's one object).
void set_game_packet_library(networking_library *library);
// Host only: the networking layer offers every game packet (memory order)
// here first; 1 when it was taken, 0 when the destination is not the host's library.
i32 handle_host_packet(void *packet, i32 length, u8 destination, u8 sender);
// Each frame on the host: an empty command to everyone when nothing was relayed for 4 ticks.
void send_keep_alive();
// Sends command (host order) as a commands packet and notes the relay time.
void relay_command(const void *command, u8 destination);
