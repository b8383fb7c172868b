/*
 * Builds, checks, byte-swaps and reads the game finder's packets, which start with a magic word, a
 * type and a length that counts the header too. Requests are assembled in host order; sealing then
 * swaps them to big-endian and, given a key, encrypts what follows the header. Incoming bytes go
 * into a circular queue, come out as whole packets still in wire order, and are opened: decrypted,
 * then swapped to host order. The validity checks and the readers expect that host order, so they
 * belong after opening. The readers lean on the checks for lengths and text terminators, and the
 * entries they hand out point into the packet itself.
 */
#include "net/metaserver_packets.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "net/key_exchange.h"
#include "net/circular_queue.h"

namespace {

// Reads in host order. The copy through memcpy matters because list entries follow data of any
// length, so a head can begin at an odd offset where a direct u16 read would be misaligned.
u16 load_u16(const u8 *at)
{
    u16 value;
    std::memcpy(&value, at, 2);
    return value;
}
u32 load_u32(const u8 *at)
{
    u32 value;
    std::memcpy(&value, at, 4);
    return value;
}
void store_u32(u8 *at, u32 value) { std::memcpy(at, &value, 4); }
// Gives the same value on any host, so it suits a length still in wire order. Each byte is widened
// before its shift: as a plain int, a first byte of 0x80 or more shifted by 24 would run into the
// sign bit.
u32 load_big_u32(const u8 *at) { return u32(at[0]) << 24 | u32(at[1]) << 16 | u32(at[2]) << 8 | u32(at[3]); }
void store_big_u32(u8 *at, u32 value)
{
    at[0] = u8(value >> 24);
    at[1] = u8(value >> 16);
    at[2] = u8(value >> 8);
    at[3] = u8(value);
}

// ---- layouts
constexpr byte_swap_code header_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_END};
// Ties the layout to its struct at compile time: a field added to one and not the other stops the
// build instead of shifting every later field. The layouts below are paired with their structs in
// the same way.
static_assert(byte_swap_descriptor_covers<metaserver_packet_header>(header_layout));
// A group holds a repeat count and its fields up to the end code, and a bare number is a run of
// bytes left as they are. Here that makes 2+2+4+4+2+2, two untouched runs of 128, then 2+2: the
// 276 bytes that swap_payload passes for a login.
constexpr byte_swap_code login_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_4,
                                           BYTE_SWAP_2, BYTE_SWAP_2, 128, 128, BYTE_SWAP_2, BYTE_SWAP_2,
                                           BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_login_payload>(login_layout));
constexpr byte_swap_code room_entry_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4,
                                                BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2,
                                                BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_room_entry>(room_entry_layout));
constexpr byte_swap_code player_head_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4,
                                                 BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2,
                                                 BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_player_entry_head>(player_head_layout));
constexpr byte_swap_code game_head_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2, 2,
                                               BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2, 10, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_game_entry_head>(game_head_layout));
constexpr byte_swap_code challenge_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, 16, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_password_challenge>(challenge_layout));
constexpr byte_swap_code login_successful_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, 32,
                                                      BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_login_successful>(login_successful_layout));
constexpr byte_swap_code room_login_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2,
                                                BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_room_login_successful>(room_login_layout));
constexpr byte_swap_code score_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_GROUP, 4, BYTE_SWAP_2, BYTE_SWAP_END,
                                           BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_GROUP, 6, BYTE_SWAP_2, BYTE_SWAP_END,
                                           BYTE_SWAP_4, 16, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_player_info_score>(score_layout));
constexpr byte_swap_code order_layout[] = {BYTE_SWAP_GROUP, 1, 32, BYTE_SWAP_GROUP, 10, BYTE_SWAP_4, BYTE_SWAP_END,
                                           BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_player_info_order>(order_layout));
// Joined from smaller layouts because it nests them: the first argument is the repeat count. The
// sum is 4+4, ten shorts (20), 36 scores of 48 bytes (1728), 4+4 and 36 orders of 72 bytes (2592),
// 4356 bytes in all.
constexpr auto player_info_layout =
    byte_swap_join(1, BYTE_SWAP_4, BYTE_SWAP_4, byte_swap_join(10, BYTE_SWAP_2), byte_swap_join(36, score_layout),
                   BYTE_SWAP_4, BYTE_SWAP_4, byte_swap_join(36, order_layout));
static_assert(byte_swap_descriptor_covers<metaserver_player_info>(player_info_layout));
constexpr byte_swap_code update_info_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2,
                                                 BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_update_info>(update_info_layout));
constexpr byte_swap_code version_entry_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, 4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_version_control_entry>(version_entry_layout));
// Two u32 fields in a row serve three structs, each asserted on its own, so a change to one of
// them shows up here and calls for a separate layout.
constexpr byte_swap_code two_words_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_order_member>(two_words_layout));
static_assert(byte_swap_descriptor_covers<metaserver_directed_head>(two_words_layout));
static_assert(byte_swap_descriptor_covers<metaserver_buddy_update>(two_words_layout));
constexpr byte_swap_code two_shorts_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_create_game_head>(two_shorts_layout));
constexpr byte_swap_code start_game_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, 8, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_start_game>(start_game_layout));
constexpr byte_swap_code four_words_layout[] = {BYTE_SWAP_GROUP, 4, BYTE_SWAP_4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_version_control_request>(four_words_layout));
constexpr byte_swap_code gs_query_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_GROUP, 8, BYTE_SWAP_2,
                                              BYTE_SWAP_END, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_gs_query>(gs_query_layout));
constexpr byte_swap_code result_team_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_GROUP, 4, BYTE_SWAP_2,
                                                 BYTE_SWAP_END, BYTE_SWAP_4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_game_result_team>(result_team_layout));
constexpr byte_swap_code result_player_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_GROUP, 6,
                                                   BYTE_SWAP_4, BYTE_SWAP_END, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<metaserver_game_result_player>(result_player_layout));
// Adds up to the 664 bytes swapped for a game score: 24 for the leading fields, 16 teams of 12
// (192) and 16 players of 28 (448).
constexpr auto game_result_layout =
    byte_swap_join(1, BYTE_SWAP_2, BYTE_SWAP_2, byte_swap_join(4, BYTE_SWAP_4), BYTE_SWAP_2, BYTE_SWAP_2,
                   byte_swap_join(16, result_team_layout), byte_swap_join(16, result_player_layout));
static_assert(byte_swap_descriptor_covers<metaserver_game_result>(game_result_layout));
// This and the next layout swap just the leading word or short of a payload whose remainder is
// text, raw bytes or a record with a layout of its own.
constexpr byte_swap_code one_word_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_END};
constexpr byte_swap_code one_short_layout[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_END};

// Swaps one record at offset when it lies wholly inside the packet.
void swap_record(const char *label, u8 *packet, i32 length, i32 offset, i32 size, byte_swap_descriptor layout)
{
    // A record that does not fit is left unswapped and nothing is reported, so a short packet
    // still holds wire-order bytes here; the validity checks have to refuse it before its fields
    // are read. Subtracting size from length keeps the comparison from overflowing.
    if (offset >= 0 && offset <= length - size) byte_swap_data(label, packet + offset, size, 1, layout);
}

// How each list's entries are framed: bytes before the head (the room id),
// the head's size and the offset of its u16 data length.
struct entry_framing {
    i32 prefix;
    i32 head_size;
    i32 length_offset;
};

// Both the swapping walk and next_metaserver_entry take their framing from here, so the two agree
// on where entries begin. For a type that is not a list it returns false and leaves framing
// untouched.
bool list_framing(u16 type, entry_framing *framing)
{
    switch (type) {
    // The data length sits at 18 in the 24-byte player head, after fields of 2+2+4+4+4+2 bytes.
    case METASERVER_PLAYER_LIST:
        *framing = {0, i32(sizeof(metaserver_player_entry_head)), 18};
        return true;
    // The game head is 32 bytes and its data length sits at 20, after 4+4+2, two unswapped bytes
    // and 4+4.
    case METASERVER_GAME_LIST:
    case METASERVER_GAME_LIST_OTHER:
        *framing = {0, i32(sizeof(metaserver_game_entry_head)), 20};
        return true;
    // These lists reuse the player head but put a four-byte room id before it, so an entry with 10
    // bytes of data takes 4+24+10 = 38 bytes.
    case METASERVER_SEARCH_RESULTS:
    case METASERVER_BUDDY_LIST:
    case METASERVER_ORDER_LIST:
        *framing = {4, i32(sizeof(metaserver_player_entry_head)), 18};
        return true;
    default:
        return false;
    }
}

// Walks a list's entries, swapping each head; the data length is read in
// host order, before the head is swapped to the wire or after it came from it.
void swap_list(u16 type, u8 *packet, i32 length, i32 direction)
{
    entry_framing framing;
    if (!list_framing(type, &framing)) return;
    // The head's size tells the two kinds apart, which works because a player head is 24 bytes and
    // a game head 32; making them equal would break this choice.
    const bool players = framing.head_size == i32(sizeof(metaserver_player_entry_head));
    const byte_swap_code *layout = players ? player_head_layout : game_head_layout;
    i32 offset = METASERVER_HEADER_SIZE;
    // The data length is unsigned, so offset moves forward on every pass and the loop ends for any
    // input. An entry whose data runs past the end still has its head swapped; list_is_valid
    // refuses such a list afterwards.
    while (offset + framing.prefix + framing.head_size <= length) {
        u8 *head = packet + offset + framing.prefix;
        if (direction == METASERVER_TO_WIRE) {
            const i32 data_length = load_u16(head + framing.length_offset);
            if (framing.prefix) byte_swap_data("entry header", packet + offset, 4, 1, one_word_layout);
            byte_swap_data(players ? "player list packet entry" : "game list packet entry", head, framing.head_size,
                           1, layout);
            offset += framing.prefix + framing.head_size + data_length;
        } else {
            if (framing.prefix) byte_swap_data("room id", packet + offset, 4, 1, one_word_layout);
            byte_swap_data(players ? "player list packet entry" : "game list packet entry", head, framing.head_size,
                           1, layout);
            offset += framing.prefix + framing.head_size + load_u16(head + framing.length_offset);
        }
    }
}

// type and length must be in host order whatever the direction, since the header has been swapped
// by the time this runs. Payloads that are too short are skipped or swapped in part, never read
// past length.
void swap_payload(u16 type, u8 *packet, i32 length, i32 direction)
{
    const i32 at = METASERVER_HEADER_SIZE;
    switch (type) {
    case METASERVER_ROOM_LIST:
        // Swaps whole 24-byte entries and leaves trailing bytes alone: with 50 bytes after the
        // header, two entries are swapped and the last two bytes are not.
        for (i32 offset = at; offset + 24 <= length; offset += 24)
            byte_swap_data("dynamic list entry", packet + offset, 24, 1, room_entry_layout);
        break;
    case METASERVER_PLAYER_LIST:
    case METASERVER_GAME_LIST:
    case METASERVER_GAME_LIST_OTHER:
    case METASERVER_SEARCH_RESULTS:
    case METASERVER_BUDDY_LIST:
    case METASERVER_ORDER_LIST:
        swap_list(type, packet, length, direction);
        break;
    // In these four types the first u32 is swapped and whatever follows stays as it is, so text
    // keeps its byte order.
    case METASERVER_MESSAGE:
    case METASERVER_MESSAGE_OTHER:
    case METASERVER_DATA_CHUNK:
    case METASERVER_PLAYER_INFO_REQUEST:
        swap_record("sizeof(struct packet header)+sizeof(long)", packet, length, at, 4, one_word_layout);
        break;
    case METASERVER_PASSWORD_CHALLENGE:
        swap_record("packet_header+short", packet, length, at, 2, one_short_layout);
        break;
    case METASERVER_LOGIN_SUCCESSFUL:
        swap_record("user successful login", packet, length, at, 40, login_successful_layout);
        break;
    // The head alone is swapped. The player data behind it has its own byte order and passes
    // through unchanged.
    case METASERVER_PLAYER_DATA_FROM_SERVER:
        swap_record("set player data from metaserver", packet, length, at, 24, player_head_layout);
        break;
    case METASERVER_ROOM_LOGIN_SUCCESSFUL:
        swap_record("_room_login_successful_packet", packet, length, at, 8, room_login_layout);
        break;
    case METASERVER_PLAYER_INFO:
        swap_record("player info", packet, length, at, i32(sizeof(metaserver_player_info)),
                    player_info_layout.data());
        break;
    case METASERVER_UPDATE_INFO:
        swap_record("update info packet", packet, length, at, 12, update_info_layout);
        break;
    case METASERVER_VERSION_CONTROL:
        // Each of the eight entries is tested separately, so a short packet has its leading
        // entries swapped; the check for this type then asks for all eight.
        for (i32 entry = 0; entry < 8; entry++)
            swap_record("version control packet", packet, length, at + entry * 8, 8, version_entry_layout);
        break;
    case METASERVER_ORDER_MEMBERS: {
        if (length < at + 4) break;
        u32 count = load_u32(packet + at);
        // count is needed in host order before the buffer is swapped: going to the wire it already
        // is, coming from it the copy has to be turned first.
        if (direction == METASERVER_FROM_WIRE) count = __builtin_bswap32(count);
        byte_swap_data("order member packet", packet + at, 4, 1, one_word_layout);
        // The members that really fit cap the claimed count. In a 30-byte packet (30-8-4)/8 gives
        // 2, so a claimed count of 5 swaps 2. The comparison is made in i64 because a count such
        // as 0xFFFFFFFF would turn negative in i32 and win the minimum.
        const i64 fits = (length - at - 4) / 8;
        const i32 swapped = i32(std::min<i64>(count, fits));
        if (swapped > 0) byte_swap_data("order member", packet + at + 4, 8, swapped, two_words_layout);
        break;
    }
    case METASERVER_DIRECTED_DATA:
    case METASERVER_BUDDY_LIST_UPDATE:
        swap_record("directed data packet", packet, length, at, 8, two_words_layout);
        break;
    case METASERVER_LOGIN:
        swap_record("login packet", packet, length, at, 276, login_layout);
        break;
    case METASERVER_CREATE_GAME:
        swap_record("create game packet", packet, length, at, 4, two_shorts_layout);
        break;
    case METASERVER_PLAYER_STATE:
        swap_record("player state packet", packet, length, at, 2, one_short_layout);
        break;
    case METASERVER_GAME_PLAYERS:
        // The game id and the player ids are all u32, so the payload is swapped as one array; one
        // to three odd bytes at the end stay as they are.
        if (length >= at + 4) byte_swap_array("game players packet", packet + at, (length - at) / 4, BYTE_SWAP_4);
        break;
    case METASERVER_GAME_SCORE:
        // Two separate records: the game id in the first four bytes, then the 664-byte result
        // right after it.
        swap_record("game score packet", packet, length, at, 4, one_word_layout);
        swap_record("game result record", packet, length, at + 4, 664, game_result_layout.data());
        break;
    case METASERVER_START_GAME:
        swap_record("start game packet", packet, length, at, 12, start_game_layout);
        break;
    case METASERVER_VERSION_CONTROL_REQUEST:
        swap_record("version control request", packet, length, at, 16, four_words_layout);
        break;
    case METASERVER_GS_QUERY:
        swap_record("gs query packet", packet, length, at, 20, gs_query_layout);
        break;
    default:
        // Headers only: chat records and player data keep their own layouts.
        break;
    }
}

// A NUL at or after offset, before the packet's end.
bool text_ends_inside(const u8 *packet, i32 length, i32 offset)
{
    // The offset test comes first because memchr would otherwise get a huge size from a negative
    // difference. An offset equal to length means no text at all and gives false.
    return offset < length && std::memchr(packet + offset, 0, std::size_t(length - offset)) != nullptr;
}

// The offset after count NUL-terminated texts from offset, or -1.
i32 skip_texts(const u8 *packet, i32 length, i32 offset, i32 count)
{
    for (i32 i = 0; i < count; i++) {
        if (!text_ends_inside(packet, length, offset)) return -1;
        // strlen cannot leave the packet here, since the line above has found a NUL before its
        // end. The extra 1 steps over that NUL, so an empty text still moves offset by one.
        offset += i32(std::strlen(reinterpret_cast<const char *>(packet + offset))) + 1;
    }
    return offset;
}

// Entries of a list end exactly at the packet's end, each no longer than a
// table's entry takes: player data within the 128-byte user data.
bool list_is_valid(const u8 *packet, i32 length)
{
    i32 offset = METASERVER_HEADER_SIZE;
    metaserver_entry entry;
    while (next_metaserver_entry(packet, &offset, &entry)) {
        // Game entries are exempt from this limit; their data is bounded by the packet's end
        // alone.
        const bool players = metaserver_packet_type(packet) != METASERVER_GAME_LIST &&
                             metaserver_packet_type(packet) != METASERVER_GAME_LIST_OTHER;
        if (players && entry.data_length > METASERVER_USER_DATA_SIZE) return false;
    }
    // The walk also stops at an entry that is cut short, and then offset stays before the end. An
    // empty list leaves offset at the header's size, which equals its length, and passes.
    return offset == length;
}

}  // namespace

// ---- building

i32 start_metaserver_packet(u8 *buffer, u16 type)
{
    // A fresh packet's length is the bare header's; appending depends on that field to know where
    // the next bytes go. The caller's buffer has to hold METASERVER_BUFFER_SIZE bytes for the
    // appends to come.
    metaserver_packet_header header = {METASERVER_MAGIC, type, METASERVER_HEADER_SIZE};
    std::memcpy(buffer, &header, sizeof header);
    return METASERVER_HEADER_SIZE;
}

// The length field in the header doubles as the write position. On false, the buffer and its
// length are as before, so the packet built so far remains whole. A count of 0 is accepted without
// touching bytes, which may then be NULL.
bool append_metaserver_packet_data(u8 *buffer, const void *bytes, i32 count)
{
    const i32 length = metaserver_packet_length(buffer);
    // The room left is found by subtraction, so a very large count cannot overflow the sum and
    // slip through.
    if (count < 0 || length < METASERVER_HEADER_SIZE || length > METASERVER_BUFFER_SIZE ||
        count > METASERVER_BUFFER_SIZE - length) {
        debug_trace("Request of type %d would pass the send buffer (%d + %d)", metaserver_packet_type(buffer), length,
                    count);
        return false;
    }
    if (count) std::memcpy(buffer + length, bytes, std::size_t(count));
    store_u32(buffer + 4, u32(length + count));
    return true;
}

u16 metaserver_packet_type(const u8 *packet) { return load_u16(packet + 2); }

// Expects host order. A length above the buffer size comes back as METASERVER_BUFFER_SIZE + 1, so
// callers that test against the limit refuse it, and a value such as 0xFFFFFFFF does not reach
// them as -1.
i32 metaserver_packet_length(const u8 *packet)
{
    const u32 length = load_u32(packet + 4);
    return length > u32(METASERVER_BUFFER_SIZE) ? METASERVER_BUFFER_SIZE + 1 : i32(length);
}

// direction says which order the packet is in now: the wrong one would misread the type and length
// and swap the payload by the wrong layout. On false nothing has been changed.
bool metaserver_packet_byteswap(u8 *packet, i32 direction)
{
    u32 length = load_u32(packet + 4);
    u16 type = load_u16(packet + 2);
    // The type and length are taken before the header is swapped, since they choose the payload's
    // layout and bound it. The unconditional builtin swaps rest on a little-endian host.
    if (direction == METASERVER_FROM_WIRE) {
        length = __builtin_bswap32(length);
        type = __builtin_bswap16(type);
    }
    if (length < u32(METASERVER_HEADER_SIZE) || length > u32(METASERVER_BUFFER_SIZE)) return false;
    byte_swap_data("packet header", packet, METASERVER_HEADER_SIZE, 1, header_layout);
    swap_payload(type, packet, i32(length), direction);
    return true;
}

// Turns a host-order packet into the bytes to send, in place, and returns how many there are, or
// -1. Afterwards the packet is in wire order, so metaserver_packet_type and the other readers no
// longer apply to it. A NULL key sends the payload in plain form.
i32 seal_metaserver_packet(u8 *packet, const u8 *key)
{
    const i32 length = metaserver_packet_length(packet);
    // Encryption adds ENCRYPTION_FRAMING_SIZE bytes to the payload, so a packet with a key has
    // that much less room. Testing this before the swap leaves a refused packet in host order.
    if (length < METASERVER_HEADER_SIZE || length > METASERVER_BUFFER_SIZE ||
        (key && length > i32(METASERVER_BUFFER_SIZE) - i32(ENCRYPTION_FRAMING_SIZE))) {
        debug_trace("Packet of type %d and length %d does not fit the send buffer", metaserver_packet_type(packet),
                    length);
        return -1;
    }
    // The swap has to come before encryption, because it reads and changes payload fields. Its
    // result needs no test: the length was checked above.
    metaserver_packet_byteswap(packet, METASERVER_TO_WIRE);
    if (!key) return length;
    const i32 sealed = encrypt_buffer(packet + METASERVER_HEADER_SIZE, length - METASERVER_HEADER_SIZE,
                                      METASERVER_BUFFER_SIZE - METASERVER_HEADER_SIZE, key);
    if (sealed < 0) {
        // Only the system's random source can fail here; the packet goes back to host order.
        metaserver_packet_byteswap(packet, METASERVER_FROM_WIRE);
        return -1;
    }
    // The header stays unencrypted, and its length must now count the encrypted payload, or the
    // receiving queue would cut the packet at the wrong place. It is stored big-endian because the
    // header has already been swapped.
    store_big_u32(packet + 4, u32(sealed + METASERVER_HEADER_SIZE));
    return sealed + METASERVER_HEADER_SIZE;
}

// Reverses sealing in place: decrypts, then swaps to host order, and returns the plain length or
// -1. length is the whole packet as it came from the queue. Success says nothing about the
// payload's contents; the validity checks follow.
i32 open_metaserver_packet(u8 *packet, i32 length, const u8 *key)
{
    if (length < METASERVER_HEADER_SIZE || length > METASERVER_BUFFER_SIZE) return -1;
    if (key) {
        const i32 opened = decrypt_buffer(packet + METASERVER_HEADER_SIZE, length - METASERVER_HEADER_SIZE, key);
        if (opened < 0) {
            debug_trace("Packet of length %d does not decrypt", length);
            return -1;
        }
        length = opened + METASERVER_HEADER_SIZE;
    }
    // The header still carries the length from the wire, which for an encrypted packet includes
    // the framing. It is replaced by the plain length before the swap, which uses this field to
    // bound the payload.
    store_big_u32(packet + 4, u32(length));
    metaserver_packet_byteswap(packet, METASERVER_FROM_WIRE);
    return length;
}

// ---- the incoming stream

i32 metaserver_queue_packet_limit(const circular_queue *queue)
{
    // A packet longer than the queue could hold would never become whole, and the reader would
    // answer 0 for ever. A 100-byte queue thus limits packets to 99 bytes.
    return std::min(i32(METASERVER_BUFFER_SIZE), queue->size - 1);
}

// Returns the packet's length once all of it has arrived, 0 while bytes are missing, and -1 for an
// impossible length. The queue advances on success alone, so after -1 the same bad header is still
// at the front and another call fails the same way. The packet is copied out in wire order, ready
// for open_metaserver_packet.
i32 read_metaserver_packet_from_queue(circular_queue *queue, u8 *buffer)
{
    const i32 used = queue_used(queue);
    if (used < METASERVER_HEADER_SIZE) return 0;
    u8 header[METASERVER_HEADER_SIZE];
    // The header is gathered byte by byte because it may itself wrap round the queue's end.
    for (i32 i = 0; i < METASERVER_HEADER_SIZE; i++) header[i] = queue->buffer[std::size_t((queue->read + i) % queue->size)];
    const u32 length = load_big_u32(header + 4);
    if (length < u32(METASERVER_HEADER_SIZE) || length > u32(metaserver_queue_packet_limit(queue))) {
        debug_trace("Unhandled Header %x Length: 0x%x Type: %d", load_u16(header), length, load_u16(header + 2));
        return -1;
    }
    if (i32(length) > used) return 0;
    // The packet may lie in two pieces. With a 100-byte queue, read at 90 and a length of 30,
    // first is 10 bytes from the end, 20 more come from the start, and read becomes 20. Without a
    // wrap the second copy has size 0.
    const i32 first = std::min(i32(length), queue->size - queue->read);
    std::memcpy(buffer, queue->buffer.data() + queue->read, std::size_t(first));
    std::memcpy(buffer + first, queue->buffer.data(), std::size_t(i32(length) - first));
    queue->read = (queue->read + i32(length)) % queue->size;
    return i32(length);
}

// Makes room by discarding the oldest packets whole, which keeps the queue's front on a packet
// header. It returns false when the front packet is incomplete or has a bad length, or when the
// chunk is too large even for the emptied queue; packets dropped by then stay lost and the chunk
// is not stored.
bool put_metaserver_chunk_in_queue(circular_queue *queue, const u8 *chunk, i32 length)
{
    if (length < 0 || !queue_valid(queue)) return false;
    // A place for discarded packets to be copied to; its contents are not used. Being static, it
    // is shared by all calls.
    static u8 dropped[METASERVER_BUFFER_SIZE];
    while (queue_free(queue) < length) {
        if (read_metaserver_packet_from_queue(queue, dropped) <= 0) {
            debug_trace("Really blew the metaserver queue: THIS SHOULD NOT HAPPEN!;g");
            return false;
        }
        debug_trace("Blew the metaserver queue- resetting (non-fatal) R: %d W: %d S: %d;g", queue->read, queue->write,
                    queue->size);
    }
    return queue_put(queue, chunk, length);
}

// ---- checks

bool metaserver_server_packet_is_valid(const u8 *packet)
{
    // The packet must already be in host order. What passes here is what the readers depend on:
    // sizes that fit the packet and texts that end inside it.
    const i32 length = metaserver_packet_length(packet);
    if (length < METASERVER_HEADER_SIZE || length > METASERVER_BUFFER_SIZE) return false;
    const i32 payload = length - METASERVER_HEADER_SIZE;
    const i32 at = METASERVER_HEADER_SIZE;
    switch (metaserver_packet_type(packet)) {
    case METASERVER_PLAYER_LIST:
    case METASERVER_GAME_LIST:
    case METASERVER_GAME_LIST_OTHER:
    case METASERVER_SEARCH_RESULTS:
    case METASERVER_BUDDY_LIST:
    case METASERVER_ORDER_LIST:
        return list_is_valid(packet, length);
    case METASERVER_MESSAGE:
    case METASERVER_MESSAGE_OTHER:
        // Four bytes of code, then a text that must end inside the packet, because
        // metaserver_message_packet_text returns it as a C string with no length.
        return payload >= 4 && text_ends_inside(packet, length, at + 4);
    case METASERVER_DATA_CHUNK:
        return payload >= 16;
    case METASERVER_PASSWORD_CHALLENGE:
        return payload >= i32(sizeof(metaserver_password_challenge));
    case METASERVER_LOGIN_SUCCESSFUL:
        return payload >= i32(sizeof(metaserver_login_successful));
    case METASERVER_PLAYER_DATA_FROM_SERVER: {
        if (payload < i32(sizeof(metaserver_player_entry_head))) return false;
        // The player data length is held both to the user data size and to the bytes behind the
        // 24-byte head: a payload of 100 allows at most 76.
        const i32 data_length = load_u16(packet + at + 18);
        return data_length <= METASERVER_USER_DATA_SIZE && data_length <= payload - 24;
    }
    case METASERVER_ROOM_LOGIN_SUCCESSFUL:
        return payload >= i32(sizeof(metaserver_room_login_successful));
    case METASERVER_PLAYER_INFO:
        // The six texts follow the fixed record. A packet too short for that record fails as well,
        // since the first text would then start at or beyond the end.
        return skip_texts(packet, length, at + i32(sizeof(metaserver_player_info)), 6) >= 0;
    case METASERVER_UPDATE_INFO:
        return payload >= i32(sizeof(metaserver_update_info));
    case METASERVER_VERSION_CONTROL:
        return payload >= 8 * i32(sizeof(metaserver_version_control_entry));
    case METASERVER_ORDER_MEMBERS: {
        if (payload < 4) return false;
        const u32 count = load_u32(packet + at);
        // The limit is tested first so that multiplying by 8 cannot overflow. Ten members need 80
        // bytes after the count, a payload of at least 84.
        return count <= u32(METASERVER_ORDER_MEMBER_LIMIT) && i32(count) * 8 <= payload - 4;
    }
    case METASERVER_DIRECTED_DATA:
        return payload >= i32(sizeof(metaserver_directed_head));
    case METASERVER_KEY_EXCHANGE:
        return payload >= METASERVER_PUBLIC_KEY_SIZE;
    default:
        // Room lists count whole entries; the rest carry nothing that is read
        // here, or are not handled at all.
        return true;
    }
}

bool metaserver_client_packet_is_valid(const u8 *packet)
{
    const i32 length = metaserver_packet_length(packet);
    if (length < METASERVER_HEADER_SIZE || length > METASERVER_BUFFER_SIZE) return false;
    // Every client writes the magic word: a stream without it is not a game
    // finder client's, and nothing it says is answered.
    if (load_u16(packet) != METASERVER_MAGIC) return false;
    const i32 payload = length - METASERVER_HEADER_SIZE;
    const i32 at = METASERVER_HEADER_SIZE;
    switch (metaserver_packet_type(packet)) {
    case METASERVER_LOGIN: {
        if (payload < i32(sizeof(metaserver_login_payload))) return false;
        metaserver_login_payload login;
        // Copied into an aligned local before its fields are read. Both names must hold a NUL
        // within their own arrays, or string functions would run on into the next field.
        std::memcpy(&login, packet + at, sizeof login);
        return login.user_data_length <= METASERVER_USER_DATA_SIZE &&
               std::memchr(login.user_name, 0, sizeof login.user_name) &&
               std::memchr(login.product_id, 0, sizeof login.product_id);
    }
    case METASERVER_ROOM_LOGIN:
        // Strictly greater, because at least the name's NUL has to follow the token; an empty name
        // passes.
        return payload > METASERVER_ROOM_TOKEN_SIZE && text_ends_inside(packet, length, at + METASERVER_ROOM_TOKEN_SIZE);
    case METASERVER_SET_PLAYER_DATA:
        return payload <= METASERVER_USER_DATA_SIZE;
    case METASERVER_CREATE_GAME:
        return payload >= i32(sizeof(metaserver_create_game_head));
    case METASERVER_PLAYER_STATE:
        return payload >= 2;
    case METASERVER_PASSWORD_RESPONSE:
        return payload >= METASERVER_CHALLENGE_SIZE;
    case METASERVER_GAME_PLAYERS:
        return payload >= 4;
    case METASERVER_GAME_SCORE:
        return payload >= 4 + i32(sizeof(metaserver_game_result));
    case METASERVER_START_GAME:
        return payload >= i32(sizeof(metaserver_start_game));
    case METASERVER_VERSION_CONTROL_REQUEST:
        return payload >= i32(sizeof(metaserver_version_control_request));
    case METASERVER_PLAYER_SEARCH:
        // A lone NUL passes as an empty search text, while a packet with no payload fails.
        return text_ends_inside(packet, length, at);
    case METASERVER_BUDDY_LIST_UPDATE:
        return payload >= i32(sizeof(metaserver_buddy_update));
    case METASERVER_PLAYER_INFO_REQUEST:
        return payload >= 4;
    case METASERVER_PLAYER_INFO_UPDATE:
        return skip_texts(packet, length, at, 4) >= 0;
    case METASERVER_ROOM_DATA:
        return payload >= METASERVER_CHAT_RECORD_HEAD_SIZE;
    case METASERVER_DIRECTED_DATA:
        return payload >= i32(sizeof(metaserver_directed_head)) + METASERVER_CHAT_RECORD_HEAD_SIZE;
    case METASERVER_KEY_EXCHANGE:
        return payload >= METASERVER_PUBLIC_KEY_SIZE;
    default:
        // Types without a case pass on the header alone, so code that reads such a payload has to
        // check its length itself.
        return true;
    }
}

// ---- requests

namespace {

// A packet of one type and one payload, or 0.
// One piece of a request's payload.
struct payload_part {
    // Borrowed for the length of the call: the bytes are copied into the packet, so a local
    // variable or a temporary may serve as a part.
    const void *bytes;
    i32 size;
};

// Every request: the header, its parts in order, then its whole length; 0
// when a part would pass the send buffer.
i32 build_with(u8 *buffer, u16 type, std::initializer_list<payload_part> parts)
{
    // Parts go in as host-order bytes, and their fields are turned when the packet is sealed. A
    // failure returns 0, with the earlier parts still in the buffer, so the return value decides
    // whether there is anything to send.
    start_metaserver_packet(buffer, type);
    for (const payload_part &part : parts)
        if (!append_metaserver_packet_data(buffer, part.bytes, part.size)) return 0;
    return metaserver_packet_length(buffer);
}

i32 build_with(u8 *buffer, u16 type, const void *payload, i32 size) { return build_with(buffer, type, {{payload, size}}); }

// An object rather than a literal, because appending needs an address to copy the terminator from.
constexpr u8 text_end = 0;

}  // namespace

// Key bytes have no case in swap_payload, so they travel exactly as given.
i32 build_metaserver_key_exchange(u8 *buffer, const u8 public_key[METASERVER_PUBLIC_KEY_SIZE])
{
    return build_with(buffer, METASERVER_KEY_EXCHANGE, public_key, METASERVER_PUBLIC_KEY_SIZE);
}

i32 build_metaserver_login(u8 *buffer, const metaserver_login_payload &payload)
{
    // The same bound that metaserver_client_packet_is_valid applies, so a login that would be
    // refused on arrival is not built.
    if (payload.user_data_length > METASERVER_USER_DATA_SIZE) return 0;
    return build_with(buffer, METASERVER_LOGIN, &payload, sizeof payload);
}

i32 build_metaserver_room_login(u8 *buffer, const u8 token[METASERVER_ROOM_TOKEN_SIZE], const char *user_name)
{
    // A longer name is cut to METASERVER_TEXT_SIZE - 1 characters. The terminator is added as a
    // part of its own because a cut name has none at that point.
    const i32 name_length = i32(strnlen(user_name, METASERVER_TEXT_SIZE - 1));
    return build_with(buffer, METASERVER_ROOM_LOGIN,
                      {{token, METASERVER_ROOM_TOKEN_SIZE}, {user_name, name_length}, {&text_end, 1}});
}

i32 build_metaserver_player_data(u8 *buffer, const void *data, i32 length)
{
    if (length < 0 || length > METASERVER_USER_DATA_SIZE) return 0;
    return build_with(buffer, METASERVER_SET_PLAYER_DATA, data, length);
}

// Sealing swaps the four-byte head and nothing behind it, so the description must be in its wire
// form already. A negative or too large length gives 0.
i32 build_metaserver_create_game(u8 *buffer, u16 port, u16 flag, const void *description, i32 length)
{
    const metaserver_create_game_head head = {port, flag};
    return build_with(buffer, METASERVER_CREATE_GAME, {{&head, sizeof head}, {description, length}});
}

i32 build_metaserver_player_state(u8 *buffer, u16 flag)
{
    return build_with(buffer, METASERVER_PLAYER_STATE, &flag, sizeof flag);
}

i32 build_metaserver_password_response(u8 *buffer, const u8 scrambled[METASERVER_CHALLENGE_SIZE])
{
    return build_with(buffer, METASERVER_PASSWORD_RESPONSE, scrambled, METASERVER_CHALLENGE_SIZE);
}

i32 build_metaserver_game_players(u8 *buffer, u32 game_id, const u32 *player_ids, i32 count)
{
    // The 12 is the 8-byte header plus the 4-byte game id; the rest of the buffer is room for ids.
    // Testing count before it is multiplied by 4 keeps the size from overflowing.
    if (count < 0 || count > (METASERVER_BUFFER_SIZE - 12) / 4) {
        start_metaserver_packet(buffer, METASERVER_GAME_PLAYERS);
        debug_trace("Request of type %d would pass the send buffer (%d players)", METASERVER_GAME_PLAYERS, count);
        return 0;
    }
    return build_with(buffer, METASERVER_GAME_PLAYERS, {{&game_id, 4}, {player_ids, count * 4}});
}

i32 build_metaserver_game_score(u8 *buffer, u32 game_id, const metaserver_game_result &result)
{
    return build_with(buffer, METASERVER_GAME_SCORE, {{&game_id, 4}, {&result, i32(sizeof result)}});
}

i32 build_metaserver_start_game(u8 *buffer, u32 game_id)
{
    // Zeroed first so that the bytes after the game id are sent as zeros and not as stack
    // contents.
    metaserver_start_game start = {};
    start.game_id = game_id;
    return build_with(buffer, METASERVER_START_GAME, &start, sizeof start);
}

i32 build_metaserver_version_control(u8 *buffer, u32 a, u32 b)
{
    // The arguments go in with b before a: a = 5 and b = 7 give the words 1, 2, 7, 5.
    const metaserver_version_control_request request = {{1, 2, b, a}};
    return build_with(buffer, METASERVER_VERSION_CONTROL_REQUEST, &request, sizeof request);
}

i32 build_metaserver_player_search(u8 *buffer, const char *text)
{
    // The terminator is sent too, as the receiving check looks for it. text must not be NULL; one
    // too long for the buffer gives 0.
    return build_with(buffer, METASERVER_PLAYER_SEARCH, text, i32(std::strlen(text)) + 1);
}

i32 build_metaserver_buddy_update(u8 *buffer, u32 player_id, bool add)
{
    const metaserver_buddy_update update = {player_id, add ? 1u : 0u};
    return build_with(buffer, METASERVER_BUDDY_LIST_UPDATE, &update, sizeof update);
}

i32 build_metaserver_player_info_request(u8 *buffer, u32 player_id)
{
    return build_with(buffer, METASERVER_PLAYER_INFO_REQUEST, &player_id, 4);
}

// Writes exactly four terminated texts whatever the input, as the receiver skips four. A NULL text
// becomes an empty one. Once the total passes the limit, the current text is shortened and those
// after it are sent empty.
i32 build_metaserver_player_info_update(u8 *buffer, const char *const texts[4])
{
    start_metaserver_packet(buffer, METASERVER_PLAYER_INFO_UPDATE);
    i32 running = 0;  // characters and terminators so far
    bool cut = false;
    for (i32 i = 0; i < 4; i++) {
        i32 characters = cut || !texts[i] ? 0 : i32(strnlen(texts[i], METASERVER_BUFFER_SIZE));
        // running counts terminators as well, one for each earlier text, so subtracting i leaves
        // the characters alone. If the third text passes the limit after two of 200, running is
        // 402, characters_before is 400 and 29 characters are kept. The maximum with 0 covers
        // earlier texts that already hold more than 429.
        if (!cut && running + characters + 1 > METASERVER_PLAYER_INFO_TEXTS_LIMIT) {
            // The characters of every text up to this one come to 429.
            const i32 characters_before = running - i;
            characters = std::max(0, 429 - characters_before);
            cut = true;
        }
        if ((characters && !append_metaserver_packet_data(buffer, texts[i], characters)) ||
            !append_metaserver_packet_data(buffer, &text_end, 1))
            return 0;
        running += characters + 1;
    }
    return metaserver_packet_length(buffer);
}

i32 build_metaserver_room_data(u8 *buffer, const void *chat_record, i32 length)
{
    return build_with(buffer, METASERVER_ROOM_DATA, chat_record, length);
}

// The head is swapped on sealing, but the chat record behind it is not, so the caller supplies the
// record in the byte order it is to travel in.
i32 build_metaserver_directed_data(u8 *buffer, u32 player_id, const void *chat_record, i32 length)
{
    const metaserver_directed_head head = {player_id, 1};
    return build_with(buffer, METASERVER_DIRECTED_DATA, {{&head, sizeof head}, {chat_record, length}});
}

i32 build_metaserver_bare(u8 *buffer, u16 type) { return start_metaserver_packet(buffer, type); }

// ---- readers

u32 metaserver_message_code(const u8 *packet) { return load_u32(packet + METASERVER_HEADER_SIZE); }

// Points into the packet, so it lasts as long as the packet's buffer does, and it ends properly
// only if the packet passed its validity check.
const char *metaserver_message_packet_text(const u8 *packet)
{
    return reinterpret_cast<const char *>(packet + METASERVER_HEADER_SIZE + 4);
}

// Start with offset at METASERVER_HEADER_SIZE and call until it returns false. False means the
// end, a broken entry or a type that is not a list, and leaves offset and entry alone; an offset
// equal to the packet's length marks a complete walk. The head may be misaligned, so copy it out
// before using its fields.
bool next_metaserver_entry(const u8 *packet, i32 *offset, metaserver_entry *entry)
{
    entry_framing framing;
    if (!list_framing(metaserver_packet_type(packet), &framing)) return false;
    const i32 length = metaserver_packet_length(packet);
    const i32 at = *offset;
    if (at < METASERVER_HEADER_SIZE || at > length - framing.prefix - framing.head_size) return false;
    const u8 *head = packet + at + framing.prefix;
    const i32 data_length = load_u16(head + framing.length_offset);
    // Refuses data that would pass the packet's end. For a player list entry at offset 8 with 10
    // bytes of data, the next offset is 8+24+10 = 42.
    if (data_length > length - at - framing.prefix - framing.head_size) return false;
    entry->room_id = framing.prefix ? load_u32(packet + at) : 0;
    entry->head = head;
    entry->data = head + framing.head_size;
    entry->data_length = data_length;
    *offset = at + framing.prefix + framing.head_size + data_length;
    return true;
}

// The message code is the index, so the order is part of the protocol: insert or move a text and
// later codes show the wrong one. Raising METASERVER_MESSAGE_CODE_COUNT without adding a text
// would leave a NULL entry.
static const char *const message_texts[METASERVER_MESSAGE_CODE_COUNT] = {
    "Syntax error (unrecognized command).",
    "Login failed (Games not allowed at this time).",
    "Login failed (Invalid Game Version number).",
    "Login failed (Bad user or Password).",
    "User not logged in.",
    "Bad metaserver version.",
    "User already logged in!",
    "Unknown game type!",
    "User logged in.",
    "User logged out.",
    "Player not in a room!",
    "You already created a game!",
    "This account is already logged in!",
    "The desired room is full!",
    "Your account has been locked",
    "This game's earlier online service has closed; please use the new one.",
};

const char *metaserver_message_text(u32 code)
{
    // An unknown code gives an empty string rather than NULL, so the result can be shown without a
    // test.
    return code < u32(METASERVER_MESSAGE_CODE_COUNT) ? message_texts[code] : "";
}
