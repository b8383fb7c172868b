// The networking library: a star of up to 16 players around a host over the
// transport's streams, three named queues on every machine, packets routed by
// the destination byte of their 8-byte header, and the library's own control
// packets turned into local events for the game.
#pragma once

#include "platform/basic_types.h"
#include "net/circular_queue.h"
#include "net/transport.h"

#include <vector>

constexpr u8 PACKET_TO_HOST = 0xFE, PACKET_TO_ALL = 0xFF;
constexpr u16 LIBRARY_PACKET_BIT = 0x8000;
constexpr i32 MAXIMUM_HOST_DATA = 480;
// The most players a game has (the game's own limit, which it asserts equal).
constexpr i32 LIBRARY_PLAYER_LIMIT = 16;

// Game packets are the game's: the library turns each one between wire and
// memory order and drops a malformed one through the functions the game
// packet module registers when its program starts. Without them the library
// can judge no game packet, and drops every one rather than pass it unread.
struct library_game_packet_codec {
    bool (*byte_swap)(void *packet, i32 length, bool to_memory);
    bool (*is_valid)(const void *packet, i32 length);
};
void set_library_game_packet_codec(const library_game_packet_codec &codec);

// Library packet types (with LIBRARY_PACKET_BIT).
enum : u16 {
    LIBRARY_JOIN_REQUEST = 0,
    LIBRARY_PLAYER_DATA_CHANGED = 1,
    LIBRARY_HOST_DATA_TO_HOST = 2,
    LIBRARY_NEW_PLAYER = 3,
    LIBRARY_REFUSED = 4,
    LIBRARY_PLAYER_LEFT = 5,
    LIBRARY_HOST_DATA = 6,
    LIBRARY_HOST_CLOSING = 7,
    // u16 flags (bit 0: the sender's join is complete). Each side sends one as
    // its connection opens and whenever it has sent nothing for a second;
    // libraries that predate it drop it unread, and a host refuses to admit a
    // joiner that sent none ahead of its request (it could never say its join
    // is complete).
    LIBRARY_KEEP_ALIVE = 8,
};

// A connection whose peer has shown that it sends keep-alives is dropped after
// this long without a byte from it (a joined player on the host leaves; a
// joiner loses its host). Ten seconds: ten keep-alives missed in a row is no
// hiccup of a live path, and a peer busy loading a map on a slow machine
// still gets that long before it is taken for gone.
constexpr u32 KEEP_ALIVE_INTERVAL_MS = 1000;
constexpr u32 SILENT_PEER_LIMIT_MS = 10000;
// How long a join waits for the host's answer (30 s unless a test or tool
// says otherwise). A host gives each connection as long to complete its join,
// and the silence limit to send its first byte, before it drops it.
void set_join_time_limit(u32 milliseconds);

// Events queued for the game (host order).
enum : u16 {
    LIBRARY_EVENT_PLAYER_JOINED = 0x8000,
    LIBRARY_EVENT_PLAYER_LEFT = 0x8001,
    LIBRARY_EVENT_DISCONNECTED = 0x8002,
    LIBRARY_EVENT_PLAYER_DATA = 0x8003,
    LIBRARY_EVENT_HOST_DATA = 0x8004,
};

struct networking_library;
// Receives every game packet and every library event, header in host order.
typedef void (*library_packet_callback)(networking_library *library, const u8 *packet, i32 length);
// Returns 0 and writes a reason to refuse a joining player.
typedef i32 (*library_join_check)(const char *name, const u8 *player_data, i32 size, char *reason, i32 reason_size);
typedef const char *(*library_string_callback)(i32 index);
// The game's string callback: message index of the 'inns' string list ("" when
// the list is not loaded or has no such message).
const char *networking_library_message(i32 index);

enum : i16 { LIBRARY_KIND_NETWORKED = 0, LIBRARY_KIND_LOCAL = 1 };
enum : i16 { LIBRARY_STATE_NONE = 0, LIBRARY_STATE_CREATED = 1, LIBRARY_STATE_CONNECTED = 2,
             LIBRARY_STATE_DISPOSING = 4 };
enum : i16 { JOIN_ACCEPTED = 0, JOIN_WAITING = 2, JOIN_LEAVING = 3, JOIN_REFUSED = 4 };

networking_library *new_networking_library(i16 kind, i32 incoming_size, i32 outgoing_size,
                                           library_packet_callback game_callback, library_join_check join_check,
                                           i32 player_data_size, library_string_callback strings, u32 game_word_0,
                                           u32 game_word_1);
void dispose_networking_library(networking_library *library);
// 1 when accepted. message gets the reason of a refusal or the error's text.
i32 join_network_game(networking_library *library, protocol_config config, const char *name, const char *password,
                      const void *player_data, i32 data_size, char *message, i32 message_size, bool local = false);
i32 host_network_game(networking_library *library, protocol_config config, const char *password,
                      u32 game_identifier, char *message, i32 message_size);
// 0 when left cleanly, 1 (message written) when something was left.
i32 leave_network_game(networking_library *library, char *message, i32 message_size);
// packet: header and payload in host order; the library fills in the sender.
void send_network_packet(networking_library *library, const void *packet, u32 flags);
void send_library_packet(networking_library *library, const void *packet, u32 flags, bool library_packet);
void idle_networking_library(networking_library *library);
// The password a joining player must give from now on ("" or NULL: none);
// players already in stay. Nothing happens on a machine that does not host.
void set_host_password(networking_library *library, const char *password);
void set_host_data(networking_library *library, const void *data, i32 length);
void send_player_data_changed(networking_library *library, const void *data, i32 length);
// The host changes a player's data (big-endian record) as if that player had
// sent it, its own player's included, and at once; a joiner sends its own.
void change_library_player_data(networking_library *library, i32 identifier, const void *data, i32 length);
// The host's newest data of a joined player (big-endian, every change it made
// or received included, before any machine's table shows it): false on a
// joiner, for a player not joined, or for a length other than the data's.
bool get_library_player_data(const networking_library *library, i32 identifier, void *data, i32 length);
// The host ends a player's connection; its leaving reaches every machine.
void remove_library_player(networking_library *library, i32 identifier);

bool library_is_hosting(const networking_library *library);
i32 library_local_player(const networking_library *library);  // -1 without a library
i32 library_known_player_count(const networking_library *library);
i16 library_state(const networking_library *library);
i16 library_join_state(const networking_library *library);
i32 library_find_player(const networking_library *library, i32 identifier);  // index or -1
i32 library_player_slot(const networking_library *library, i32 identifier);  // 0..15 or -1
i32 library_host_player_count(const networking_library *library);
// The listening endpoint's port (hosting), for tests and tools that host on port 0.
u16 library_host_port(const networking_library *library);

// ---- the connection table under the library
void reset_network_connections();
void set_accept_connections(bool accept);
bool get_accept_connections();
void set_maximum_connections(i32 count);  // stores min(count - 1, 15)
i32 get_protocol_module_name(i32 index, char *name, tag *type);
constexpr u32 NETWORK_ENDPOINT_HOSTING = 0x1;
// Hosting: a listening endpoint with the server handler, and connections are
// accepted. Joining: a connection record and an active endpoint with the
// client handler. The endpoint, or 0 with the transport's error in *error.
protocol_endpoint open_network_endpoint(networking_library *owner, protocol_config config, u32 flags, i16 *error);
// Marks the connection closing and closes the endpoint; a second close is only traced.
void close_network_endpoint(protocol_endpoint endpoint, bool orderly);
// Sends on a connection in use and neither closing nor closed (else 0 sent):
// the bytes sent or the transport's error.
i32 send_on_network_endpoint(protocol_endpoint endpoint, const void *data, i32 length, u32 flags);
// Idles the owner's listening endpoint and every connection of its in use and not closing.
void idle_network_endpoints(networking_library *owner);

// ---- for the test peers: a joiner's bytes onto its stream to the host as
// they are, unchecked (false without room or connection).
bool send_raw_library_bytes(networking_library *library, const void *data, i32 length);
