// The game finder's packets: building them, turning them to and from the
// wire (byte order and the connection's encryption), taking whole packets out
// of a byte stream and checking each type's length before anything reads it.
// It rests on the foundation, the key exchange and the circular queue alone,
// so the game's client and the kest_finder server share it.
#pragma once

#include "platform/basic_types.h"
#include "net/metaserver_protocol.h"

struct circular_queue;

// ---- building, in host order. Every request fits METASERVER_BUFFER_SIZE.
// Writes the header (magic, type, length 8); returns 8.
i32 start_metaserver_packet(u8 *buffer, u16 type);
// Copies count bytes at the packet's end and adds them to its length. False,
// appending nothing (and traced), when the packet would pass the buffer.
bool append_metaserver_packet_data(u8 *buffer, const void *bytes, i32 count);
// The header's fields in host order; a length past the buffer reads as
// METASERVER_BUFFER_SIZE + 1, so no caller's arithmetic can overflow.
u16 metaserver_packet_type(const u8 *packet);
i32 metaserver_packet_length(const u8 *packet);

// Swaps the header and the type's layout between host and wire order in
// place; direction 0 from the wire (the header is read swapped first), 1 to
// the wire. List entries are walked only while they lie inside the packet.
// False, touching nothing, when the header's length is below 8 or past the buffer.
enum : i32 { METASERVER_FROM_WIRE = 0, METASERVER_TO_WIRE = 1 };
bool metaserver_packet_byteswap(u8 *packet, i32 direction);

// A packet in host order made ready to send: swapped and, with a key, its
// payload encrypted (24 bytes longer) and the length rewritten. The bytes to
// send, or -1 (the packet untouched, traced) when the result would pass the buffer.
i32 seal_metaserver_packet(u8 *packet, const u8 *key);
// A whole packet as received (length bytes, wire order) turned to host order:
// with a key its payload is decrypted first. The new length, or -1 when the
// payload does not decrypt: the connection cannot be trusted any more.
i32 open_metaserver_packet(u8 *packet, i32 length, const u8 *key);

// ---- the incoming stream.
// The largest packet a queue can hand out: the buffer, or what the queue holds.
i32 metaserver_queue_packet_limit(const circular_queue *queue);
// Copies the next whole packet (wire order) out of the queue into buffer (room
// METASERVER_BUFFER_SIZE): its length; 0 while it is not wholly queued; -1 when
// its header's length is below 8 or above metaserver_queue_packet_limit, which
// no later byte can mend: drop the connection.
i32 read_metaserver_packet_from_queue(circular_queue *queue, u8 *buffer);
// Writes a received chunk into the queue, first dropping whole old packets
// until it fits (the newest data is kept). False when it cannot fit: the
// queue holds a bad header or only part of a packet; drop the connection.
bool put_metaserver_chunk_in_queue(circular_queue *queue, const u8 *chunk, i32 length);

// ---- checks, on a packet in host order, before anything reads its payload.
// A server packet whose fixed fields, entries and texts lie inside it: types
// 6 and 7 carry their whole records, list entries end inside the packet with
// data no longer than a table takes, texts end with a NUL inside.
bool metaserver_server_packet_is_valid(const u8 *packet);
// The same for what a client sends the server, which also carries the magic word.
bool metaserver_client_packet_is_valid(const u8 *packet);

// ---- the client's requests, built in host order into buffer (room
// METASERVER_BUFFER_SIZE). Each returns the packet's length, 0 when refused.
i32 build_metaserver_key_exchange(u8 *buffer, const u8 public_key[METASERVER_PUBLIC_KEY_SIZE]);
i32 build_metaserver_login(u8 *buffer, const metaserver_login_payload &payload);
i32 build_metaserver_room_login(u8 *buffer, const u8 token[METASERVER_ROOM_TOKEN_SIZE], const char *user_name);
// Player data longer than METASERVER_USER_DATA_SIZE is refused.
i32 build_metaserver_player_data(u8 *buffer, const void *data, i32 length);
i32 build_metaserver_create_game(u8 *buffer, u16 port, u16 flag, const void *description, i32 length);
i32 build_metaserver_player_state(u8 *buffer, u16 flag);
i32 build_metaserver_password_response(u8 *buffer, const u8 scrambled[METASERVER_CHALLENGE_SIZE]);
i32 build_metaserver_game_players(u8 *buffer, u32 game_id, const u32 *player_ids, i32 count);
i32 build_metaserver_game_score(u8 *buffer, u32 game_id, const metaserver_game_result &result);
i32 build_metaserver_start_game(u8 *buffer, u32 game_id);
i32 build_metaserver_version_control(u8 *buffer, u32 a, u32 b);  // 1, 2, b, a
i32 build_metaserver_player_search(u8 *buffer, const char *text);
i32 build_metaserver_buddy_update(u8 *buffer, u32 player_id, bool add);
i32 build_metaserver_player_info_request(u8 *buffer, u32 player_id);
// The four texts, cut so their characters and terminators come to at most 432:
// the first text that passes is shortened, every text after it emptied.
i32 build_metaserver_player_info_update(u8 *buffer, const char *const texts[4]);
i32 build_metaserver_room_data(u8 *buffer, const void *chat_record, i32 length);
i32 build_metaserver_directed_data(u8 *buffer, u32 player_id, const void *chat_record, i32 length);
// Requests with no payload: 105, 110, 113, 118, 119, 202.
i32 build_metaserver_bare(u8 *buffer, u16 type);

// ---- readers of a valid packet in host order.
// Type 3's code and text.
u32 metaserver_message_code(const u8 *packet);
const char *metaserver_message_packet_text(const u8 *packet);
// Walks the entries of types 1, 2, 13, 14, 15 and 16: call with *offset 8 first;
// returns false at the end. head points at the entry's head (after the room id
// for 14-16), data at its data_length bytes.
struct metaserver_entry {
    u32 room_id;  // types 14-16
    const u8 *head;
    const u8 *data;
    i32 data_length;
};
bool next_metaserver_entry(const u8 *packet, i32 *offset, metaserver_entry *entry);
