/*
 * Checks how metaserver packets are built, validated, sealed, queued and opened. A build call
 * leaves a packet in host byte order in the caller's buffer; sealing turns it into wire order in
 * place and encrypts it when given a key; the received stream goes through a circular queue, from
 * which whole packets are read and opened back into host order. Copies and validity checks
 * therefore belong before sealing or after opening, while raw offsets are checked in between.
 * Builders answer with a length or 0 for a refusal; reading, sealing and opening answer -1 on
 * failure, and reading answers 0 when more bytes are needed.
 */
#include "net/metaserver_packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/key_exchange.h"
#include "net/networking_library.h"

namespace {

const u8 test_key[8] = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F};

// Takes the size from the packet's own header in host order, so call it before sealing or after
// opening, not on a sealed packet.
std::vector<u8> bytes_of(const u8 *packet) { return {packet, packet + metaserver_packet_length(packet)}; }

// Assembles the value byte by byte, so the checks on wire bytes don't depend on the byte order of
// the machine running them.
u32 big_u32(const u8 *at) { return u32(at[0]) << 24 | u32(at[1]) << 16 | u32(at[2]) << 8 | at[3]; }
u16 big_u16(const u8 *at) { return u16(at[0] << 8 | at[1]); }

// A header in wire order with any length.
std::vector<u8> wire_header(u16 type, u32 length)
{
    // The length is written as given and not checked against any payload, which lets the framing
    // tests announce lengths that are wrong or not yet fulfilled.
    return {0xDE, 0xAD, u8(type >> 8), u8(type), u8(length >> 24), u8(length >> 16), u8(length >> 8), u8(length)};
}

// The client's requests, each built into a fresh buffer.
struct request_case {
    const char *name;
    // Returns the packet's length in bytes; the tests take anything not above 0 as a failed build.
    std::function<i32(u8 *)> build;
};

std::vector<request_case> request_cases()
{
    // The data is static because the lambdas capture nothing and run after this function has
    // returned. Each call writes the same values again, so calling it repeatedly, as the failure
    // messages do, changes nothing.
    static u8 token[METASERVER_ROOM_TOKEN_SIZE];
    for (i32 i = 0; i < METASERVER_ROOM_TOKEN_SIZE; i++) token[i] = u8(i * 7);
    static metaserver_login_payload login = {};
    login.version = 1;
    login.flags = 1;
    login.player_id = 0x01020304;
    login.one = 1;
    login.user_data_length = 3;
    std::strcpy(login.product_id, METASERVER_PRODUCT_ID);
    std::strcpy(login.user_name, "Ottilie");
    login.text_settings = 0x0506;
    static metaserver_game_result result = {};
    result.game_time = 0xCAFEBABE;
    result.players[15].external_identifier = 77;
    static const u32 players[3] = {5, 6, 0x70000007};
    static const char *const texts[4] = {"one", "two", "three", "four"};
    static const u8 chat[30] = {0, 0, 0, 30, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 'a', 0, 'h', 'i', 0, 0};
    // Builders that take binary data get an explicit length: the player data holds a zero as its
    // third byte, so measuring it as a string would give 2 instead of 4.
    return {
        {"key exchange", [](u8 *b) { return build_metaserver_key_exchange(b, token); }},
        {"login", [](u8 *b) { return build_metaserver_login(b, login); }},
        {"room login", [](u8 *b) { return build_metaserver_room_login(b, token, "Ottilie"); }},
        {"player data", [](u8 *b) { return build_metaserver_player_data(b, "\xFF\x01\x00\x02", 4); }},
        {"create game", [](u8 *b) { return build_metaserver_create_game(b, 3453, 1, "description", 12); }},
        {"player state", [](u8 *b) { return build_metaserver_player_state(b, 1); }},
        {"password", [](u8 *b) { return build_metaserver_password_response(b, token); }},
        {"game players", [](u8 *b) { return build_metaserver_game_players(b, 99, players, 3); }},
        {"game score", [](u8 *b) { return build_metaserver_game_score(b, 99, result); }},
        {"start game", [](u8 *b) { return build_metaserver_start_game(b, 0x0A0B0C0D); }},
        {"version control", [](u8 *b) { return build_metaserver_version_control(b, 7, 8); }},
        {"search", [](u8 *b) { return build_metaserver_player_search(b, "Ott"); }},
        {"buddy", [](u8 *b) { return build_metaserver_buddy_update(b, 42, true); }},
        {"info request", [](u8 *b) { return build_metaserver_player_info_request(b, 42); }},
        {"info update", [](u8 *b) { return build_metaserver_player_info_update(b, texts); }},
        {"room data", [](u8 *b) { return build_metaserver_room_data(b, chat, 30); }},
        {"directed data", [](u8 *b) { return build_metaserver_directed_data(b, 42, chat, 30); }},
        {"remove game", [](u8 *b) { return build_metaserver_bare(b, METASERVER_REMOVE_GAME); }},
        {"keep-alive", [](u8 *b) { return build_metaserver_bare(b, METASERVER_KEEP_ALIVE); }},
    };
}

struct stream_queue {
    circular_queue queue;
    // The queue holds one byte less than its size: the framing cases show a packet of
    // METASERVER_BUFFER_SIZE bytes rejected at that queue size and waited for at one more.
    explicit stream_queue(i32 size = METASERVER_BUFFER_SIZE) { create_queue(&queue, "ms incoming", size); }
};

}  // namespace

// Every request survives sealing, any split of the stream into chunks, the
// queue and opening, with and without encryption; several packets in one
// chunk come out one after the other.
TEST(metaserver_packets, requests_cross_the_stream_in_any_chunking)
{
    for (const bool encrypted : {false, true}) {
        // Chunks of 1 and 7 bytes split even the 8-byte header, 512 cuts at arbitrary places, and
        // 100000 is more than the stream holds, so everything arrives in a single put.
        for (const i32 chunk : {1, 7, 512, 100000}) {
            std::vector<std::vector<u8>> sent;
            std::vector<u8> stream;
            for (const request_case &c : request_cases()) {
                std::vector<u8> buffer(METASERVER_BUFFER_SIZE);
                ASSERT_GT(c.build(buffer.data()), 0) << c.name;
                ASSERT_TRUE(metaserver_client_packet_is_valid(buffer.data())) << c.name;
                // Must come before sealing, which rewrites the same buffer; this host-order copy
                // is what the opened packet is compared with.
                sent.push_back(bytes_of(buffer.data()));
                // A null key still converts to wire order but leaves out the encryption.
                const i32 wire = seal_metaserver_packet(buffer.data(), encrypted ? test_key : nullptr);
                ASSERT_EQ(wire, i32(sent.back().size()) + (encrypted ? ENCRYPTION_FRAMING_SIZE : 0)) << c.name;
                EXPECT_EQ(big_u16(buffer.data()), METASERVER_MAGIC);
                // The length on the wire counts the whole sealed packet, header and encryption
                // framing included, since the reader relies on it to find where the next packet
                // starts.
                EXPECT_EQ(big_u32(buffer.data() + 4), u32(wire));
                stream.insert(stream.end(), buffer.begin(), buffer.begin() + wire);
            }
            stream_queue q;
            std::vector<u8> packet(METASERVER_BUFFER_SIZE);
            std::size_t received = 0;
            for (std::size_t at = 0; at < stream.size(); at += std::size_t(chunk)) {
                const i32 length = i32(std::min(stream.size() - at, std::size_t(chunk)));
                ASSERT_TRUE(put_metaserver_chunk_in_queue(&q.queue, stream.data() + at, length));
                // Drain the queue after each chunk, because one chunk may complete several packets
                // or none. Leaving whole packets behind could make a later put drop them to gain
                // room.
                for (;;) {
                    const i32 taken = read_metaserver_packet_from_queue(&q.queue, packet.data());
                    ASSERT_GE(taken, 0);
                    if (!taken) break;
                    const i32 opened = open_metaserver_packet(packet.data(), taken, encrypted ? test_key : nullptr);
                    // Guards the index into sent on the next lines should the reader deliver more
                    // packets than were sent.
                    ASSERT_LT(received, sent.size());
                    ASSERT_EQ(opened, i32(sent[received].size())) << request_cases()[received].name;
                    EXPECT_EQ(bytes_of(packet.data()), sent[received]) << request_cases()[received].name;
                    received++;
                }
            }
            EXPECT_EQ(received, sent.size()) << "chunk " << chunk << (encrypted ? " encrypted" : "");
            // A remainder here would mean that the reader took fewer bytes for some packet than
            // its header announced.
            EXPECT_EQ(queue_used(&q.queue), 0);
        }
    }
}

TEST(metaserver_packets, fields_go_out_big_endian_where_the_layout_puts_them)
{
    u8 buffer[METASERVER_BUFFER_SIZE];
    const u32 players[2] = {0x11223344, 0x55667788};
    build_metaserver_game_players(buffer, 0x01020304, players, 2);
    // 20 bytes are 8 of header, 4 of game id and 2 players of 4 each, which puts the second player
    // at offset 16.
    ASSERT_EQ(seal_metaserver_packet(buffer, nullptr), 20);
    EXPECT_EQ(big_u16(buffer + 2), METASERVER_GAME_PLAYERS);
    EXPECT_EQ(big_u32(buffer + 8), 0x01020304u);
    EXPECT_EQ(big_u32(buffer + 16), 0x55667788u);

    // A player list in host order: two entries, the second with 3 bytes of data.
    start_metaserver_packet(buffer, METASERVER_PLAYER_LIST);
    metaserver_player_entry_head head = {};
    head.kind = METASERVER_ENTRY_UPDATE;
    // A negative 16-bit value, to show that the sign survives the swap: it must go out as 0xFFFF.
    head.room_slot = -1;
    head.player_id = 0xA1B2C3D4;
    append_metaserver_packet_data(buffer, &head, sizeof head);
    // Only the second entry gets data. The swap has to step over each entry by its own data
    // length, so the heads start at 8 and at 8 + 24 = 32, and the text at 32 + 24 = 56.
    head.data_length = 3;
    head.status = METASERVER_PLAYER_OFFLINE;
    append_metaserver_packet_data(buffer, &head, sizeof head);
    append_metaserver_packet_data(buffer, "abc", 3);
    // Kept to prove below that opening the 59 bytes undoes each swap that sealing made.
    const std::vector<u8> host = bytes_of(buffer);
    ASSERT_TRUE(metaserver_server_packet_is_valid(buffer));
    ASSERT_EQ(seal_metaserver_packet(buffer, nullptr), 8 + 24 + 27);
    EXPECT_EQ(big_u16(buffer + 8), METASERVER_ENTRY_UPDATE);
    EXPECT_EQ(big_u16(buffer + 10), 0xFFFF);
    EXPECT_EQ(big_u32(buffer + 12), 0xA1B2C3D4u);
    // The data length sits 18 bytes into the entry head and the status 20 bytes in, hence offsets
    // 50 and 52 of the packet.
    EXPECT_EQ(big_u16(buffer + 32 + 18), 3);
    EXPECT_EQ(big_u16(buffer + 32 + 20), METASERVER_PLAYER_OFFLINE);
    EXPECT_EQ(std::memcmp(buffer + 56, "abc", 3), 0);
    ASSERT_EQ(open_metaserver_packet(buffer, 59, nullptr), 59);
    EXPECT_EQ(bytes_of(buffer), host);

    // A game list entry of the room-id kind (search results) and a game list.
    start_metaserver_packet(buffer, METASERVER_SEARCH_RESULTS);
    const u32 room = 5;
    append_metaserver_packet_data(buffer, &room, 4);
    // The head is reused from above, and no data follows it here, so a length left at 3 would
    // claim bytes past the end of the packet.
    head.data_length = 0;
    append_metaserver_packet_data(buffer, &head, sizeof head);
    ASSERT_EQ(seal_metaserver_packet(buffer, nullptr), 36);
    EXPECT_EQ(big_u32(buffer + 8), 5u);
    // The 4-byte room id moves the entry to offset 12, and the player id is 4 bytes into it.
    EXPECT_EQ(big_u32(buffer + 16), 0xA1B2C3D4u);

    start_metaserver_packet(buffer, METASERVER_GAME_LIST);
    metaserver_game_entry_head game = {};
    game.game_id = 9;
    game.host_address = 0x7F000001;
    game.port = 3453;
    game.seconds_left = -1;
    game.data_length = 2;
    append_metaserver_packet_data(buffer, &game, sizeof game);
    append_metaserver_packet_data(buffer, "xy", 2);
    // 42 bytes are 8 of header, a 32-byte entry head and 2 of data.
    ASSERT_EQ(seal_metaserver_packet(buffer, nullptr), 42);
    EXPECT_EQ(big_u32(buffer + 12), 0x7F000001u);
    EXPECT_EQ(big_u16(buffer + 16), 3453);
    EXPECT_EQ(big_u32(buffer + 24), 0xFFFFFFFFu);
    EXPECT_EQ(big_u16(buffer + 28), 2);
}

// Framing that no later byte can mend: the reader says so instead of waiting
// for ever, and a chunk that cannot fit behind a part packet is refused.
TEST(metaserver_packets, broken_framing_is_reported_not_waited_on)
{
    // One header put into a queue of the given size, and the reader's answer: -1 for framing that
    // can't be right, 0 to wait for more, or the length of the packet taken.
    struct framing_case {
        const char *name;
        u32 length;
        i32 queue_size;
        i32 expected;
    };
    // A length below the 8-byte header could never move the reader forward, and one above the
    // packet buffer or the queue's capacity could never be completed, so these give -1. Length 8
    // is complete at once, while length 100 is plausible with 8 bytes present and gives 0.
    const framing_case cases[] = {
        {"length 0", 0, METASERVER_BUFFER_SIZE, -1},
        {"length 7", 7, METASERVER_BUFFER_SIZE, -1},
        {"header alone", 8, METASERVER_BUFFER_SIZE, 8},
        {"past the buffer", METASERVER_BUFFER_SIZE + 1, METASERVER_BUFFER_SIZE + 1, -1},
        {"one gibibyte", 1u << 30, METASERVER_BUFFER_SIZE, -1},
        {"longer than the queue holds", METASERVER_BUFFER_SIZE, METASERVER_BUFFER_SIZE, -1},
        {"the whole buffer in a larger queue", METASERVER_BUFFER_SIZE, METASERVER_BUFFER_SIZE + 1, 0},
        {"part of a packet", 100, METASERVER_BUFFER_SIZE, 0},
    };
    std::vector<u8> packet(METASERVER_BUFFER_SIZE);
    for (const framing_case &c : cases) {
        stream_queue q(c.queue_size);
        const std::vector<u8> header = wire_header(METASERVER_ROOM_DATA, c.length);
        ASSERT_TRUE(put_metaserver_chunk_in_queue(&q.queue, header.data(), 8)) << c.name;
        EXPECT_EQ(read_metaserver_packet_from_queue(&q.queue, packet.data()), c.expected) << c.name;
    }

    // A part packet filling the queue leaves no whole packet to drop for the next chunk.
    stream_queue q;
    // The announced 16200 bytes would fit the queue, so the part packet is legitimate. With 16000
    // of at most 16383 bytes used, 383 are free and a chunk of 512 can't go in.
    std::vector<u8> part = wire_header(METASERVER_ROOM_DATA, 16200);
    part.resize(16000, 0x55);
    ASSERT_TRUE(put_metaserver_chunk_in_queue(&q.queue, part.data(), i32(part.size())));
    std::vector<u8> chunk(512, 0x55);
    EXPECT_FALSE(put_metaserver_chunk_in_queue(&q.queue, chunk.data(), 512));
    // The refusal must leave the queue as it was, with no part of the chunk stored.
    EXPECT_EQ(queue_used(&q.queue), 16000);

    // An encrypted payload that does not decrypt, or is too short to.
    u8 buffer[METASERVER_BUFFER_SIZE];
    build_metaserver_player_search(buffer, "somebody");
    const i32 wire = seal_metaserver_packet(buffer, test_key);
    // Offset 20 is past the 8-byte header, so the flipped bit damages the encrypted payload while
    // the framing stays intact.
    buffer[20] ^= 0x40;
    EXPECT_EQ(open_metaserver_packet(buffer, wire, test_key), -1);
    // A keep-alive sealed without a key has no room for the encryption framing, so opening it with
    // a key must fail rather than compute a negative payload length.
    build_metaserver_bare(buffer, METASERVER_KEEP_ALIVE);
    EXPECT_EQ(open_metaserver_packet(buffer, seal_metaserver_packet(buffer, nullptr), test_key), -1);
}

// A full queue drops its oldest whole packets for new bytes and keeps the newest.
TEST(metaserver_packets, a_full_queue_drops_old_whole_packets)
{
    // Room for 999 bytes: three packets of 300 use 900 and leave 99. The fourth needs 300, and
    // dropping the oldest alone frees enough, since 99 + 300 = 399.
    stream_queue q(1000);
    std::vector<u8> packet = wire_header(METASERVER_ROOM_DATA, 300);
    packet.resize(300);
    for (u8 i = 0; i < 3; i++) {
        // The first payload byte numbers the packet, so the order of what is left can be read back
        // without opening it.
        packet[8] = i;
        ASSERT_TRUE(put_metaserver_chunk_in_queue(&q.queue, packet.data(), 300));
    }
    packet[8] = 3;
    ASSERT_TRUE(put_metaserver_chunk_in_queue(&q.queue, packet.data(), 300));
    u8 out[METASERVER_BUFFER_SIZE];
    std::vector<u8> firsts;
    while (read_metaserver_packet_from_queue(&q.queue, out) > 0) firsts.push_back(out[8]);
    EXPECT_EQ(firsts, (std::vector<u8>{1, 2, 3}));
}

// What would pass the 16384-byte send buffer is refused, never written past it.
TEST(metaserver_packets, requests_past_the_send_buffer_are_refused)
{
    // The 64 extra bytes are a guard zone: a builder that writes past the limit changes the 0xEE
    // checked further down.
    std::vector<u8> buffer(METASERVER_BUFFER_SIZE + 64, 0xEE);
    std::vector<u8> big(METASERVER_BUFFER_SIZE, 'a');
    // This request adds 12 bytes to its description, so 16384 - 11 makes 16385 and is refused,
    // while 16384 - 12 fills the buffer exactly and is accepted.
    EXPECT_EQ(build_metaserver_create_game(buffer.data(), 3453, 0, big.data(), METASERVER_BUFFER_SIZE - 11), 0);
    EXPECT_EQ(build_metaserver_create_game(buffer.data(), 3453, 0, big.data(), METASERVER_BUFFER_SIZE - 12),
              METASERVER_BUFFER_SIZE);
    // Ends the array with a NUL so that it can be passed as a string of 16383 characters.
    big.back() = 0;
    EXPECT_EQ(build_metaserver_player_search(buffer.data(), reinterpret_cast<const char *>(big.data())), 0);
    // 5000 ids take 20000 bytes, more than the source array holds, so the count has to be rejected
    // before any copying.
    EXPECT_EQ(build_metaserver_game_players(buffer.data(), 1, reinterpret_cast<const u32 *>(big.data()), 5000), 0);
    // This one would fit the send buffer easily; it is refused for the separate limit on user
    // data.
    EXPECT_EQ(build_metaserver_player_data(buffer.data(), big.data(), METASERVER_USER_DATA_SIZE + 1), 0);
    EXPECT_EQ(buffer[METASERVER_BUFFER_SIZE], 0xEE);

    // Encryption makes a packet 24 bytes longer: one that then would not fit stays as it was.
    const i32 length = build_metaserver_room_data(buffer.data(), big.data(), METASERVER_BUFFER_SIZE - 8 - 23);
    // 8 bytes of header and 16353 of payload make 16361, and 24 more would be 16385, one too many.
    ASSERT_GT(length, 0);
    const std::vector<u8> before(buffer.begin(), buffer.begin() + length);
    EXPECT_EQ(seal_metaserver_packet(buffer.data(), test_key), -1);
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + length), before);
    // The same bytes still seal without a key, which also shows that the failed attempt left the
    // packet usable.
    EXPECT_EQ(seal_metaserver_packet(buffer.data(), nullptr), length);
}

// Server packets are checked for their type's length before anything reads them.
TEST(metaserver_packets, server_packets_must_hold_what_their_type_reads)
{
    // The payload follows the header in host order, as it would after opening, and valid is the
    // answer expected from the check.
    struct check_case {
        const char *name;
        u16 type;
        std::vector<u8> payload;
        bool valid;
    };
    auto zeros = [](std::size_t n) { return std::vector<u8>(n, 0); };
    // Overwrites bytes in place and doesn't grow the payload, so the offset plus the size of the
    // new bytes must stay within it.
    auto with = [](std::vector<u8> bytes, std::size_t at, std::vector<u8> put) {
        std::copy(put.begin(), put.end(), bytes.begin() + long(at));
        return bytes;
    };
    // Copies the value's own memory, because the validity check reads lengths and counts in host
    // order.
    auto host_u16 = [](u16 v) { std::vector<u8> b(2); std::memcpy(b.data(), &v, 2); return b; };
    auto host_u32 = [](u32 v) { std::vector<u8> b(4); std::memcpy(b.data(), &v, 4); return b; };
    std::vector<u8> info = zeros(sizeof(metaserver_player_info));
    // The fixed part is followed by six texts, each copied with its NUL. The short variant loses
    // only the final NUL, so its last text has no end inside the packet.
    for (const char *text : {"Ottilie", "ottilie", "a", "b", "c", "d"}) info.insert(info.end(), text, text + std::strlen(text) + 1);
    std::vector<u8> info_short = info;
    info_short.pop_back();
    // Most cases come in pairs around a limit. A player entry has a 24-byte head with its data
    // length at 18, so 30 bytes leave room for 6 of data and a claim of 7 fails; a game entry has
    // 32 with the length at 20, so 40 bytes allow 8 but not 9. Order members take 4 + 8 per
    // member. A room list passes even with a partial entry, so code reading it must itself stop at
    // the last whole one.
    const check_case cases[] = {
        {"challenge of 17 bytes", METASERVER_PASSWORD_CHALLENGE, zeros(17), false},
        {"challenge of 18 bytes", METASERVER_PASSWORD_CHALLENGE, zeros(18), true},
        {"login successful of 39 bytes", METASERVER_LOGIN_SUCCESSFUL, zeros(39), false},
        {"login successful of 40 bytes", METASERVER_LOGIN_SUCCESSFUL, zeros(40), true},
        {"message without its NUL", METASERVER_MESSAGE, {0, 0, 0, 3, 'x', 'y'}, false},
        {"message", METASERVER_MESSAGE, {0, 0, 0, 3, 'x', 0}, true},
        {"player data of 129 bytes", METASERVER_PLAYER_DATA_FROM_SERVER, with(zeros(24 + 129), 18, host_u16(129)), false},
        {"player data past the packet", METASERVER_PLAYER_DATA_FROM_SERVER, with(zeros(24 + 10), 18, host_u16(11)), false},
        {"player data of 128 bytes", METASERVER_PLAYER_DATA_FROM_SERVER, with(zeros(24 + 128), 18, host_u16(128)), true},
        {"player info", METASERVER_PLAYER_INFO, info, true},
        {"player info short of its last text", METASERVER_PLAYER_INFO, info_short, false},
        {"player list entry cut short", METASERVER_PLAYER_LIST, zeros(23), false},
        {"player list entry data past the end", METASERVER_PLAYER_LIST, with(zeros(30), 18, host_u16(7)), false},
        {"player list entry data past 128", METASERVER_PLAYER_LIST, with(zeros(24 + 129), 18, host_u16(129)), false},
        {"player list of two entries", METASERVER_PLAYER_LIST, with(zeros(24 + 6 + 24), 18, host_u16(6)), true},
        {"game list entry past the end", METASERVER_GAME_LIST, with(zeros(40), 20, host_u16(9)), false},
        {"game list entry", METASERVER_GAME_LIST, with(zeros(40), 20, host_u16(8)), true},
        {"buddy entry without its room id", METASERVER_BUDDY_LIST, zeros(24), false},
        {"buddy entry", METASERVER_BUDDY_LIST, zeros(28), true},
        {"order members past 50", METASERVER_ORDER_MEMBERS, with(zeros(4 + 51 * 8), 0, host_u32(51)), false},
        {"order members past the packet", METASERVER_ORDER_MEMBERS, with(zeros(4 + 8), 0, host_u32(2)), false},
        {"order members", METASERVER_ORDER_MEMBERS, with(zeros(4 + 16), 0, host_u32(2)), true},
        {"version control short", METASERVER_VERSION_CONTROL, zeros(63), false},
        {"key exchange short", METASERVER_KEY_EXCHANGE, zeros(7), false},
        {"directed data short", METASERVER_DIRECTED_DATA, zeros(7), false},
        {"room list with a partial entry", METASERVER_ROOM_LIST, zeros(30), true},
    };
    u8 buffer[METASERVER_BUFFER_SIZE];
    for (const check_case &c : cases) {
        start_metaserver_packet(buffer, c.type);
        append_metaserver_packet_data(buffer, c.payload.data(), i32(c.payload.size()));
        EXPECT_EQ(metaserver_server_packet_is_valid(buffer), c.valid) << c.name;
        // Swapping walks only what lies inside the packet, valid or not.
        std::vector<u8> exact(buffer, buffer + metaserver_packet_length(buffer));
        // The copy is exactly as long as the packet, so a swap that runs past the end leaves the
        // allocation, where a memory checker can see it. Both directions must find the same entry
        // boundaries, or the round trip would not restore the bytes.
        metaserver_packet_byteswap(exact.data(), METASERVER_TO_WIRE);
        metaserver_packet_byteswap(exact.data(), METASERVER_FROM_WIRE);
        EXPECT_EQ(exact, bytes_of(buffer)) << c.name;
    }
}

TEST(metaserver_packets, player_info_texts_are_cut_to_432_bytes)
{
    struct cut_case {
        const char *name;
        i32 lengths[4];
        i32 expected[4];
    };
    // The characters plus the first three NULs may take 432 bytes, and the last NUL comes on top.
    // For the fourth text, 3 * 108 = 324 leaves 108 characters. For 200 and 300, the first takes
    // 201, two bytes stay reserved for the NULs before the later texts, and 432 - 201 - 2 = 229
    // remain.
    const cut_case cases[] = {
        {"all fit", {100, 100, 100, 100}, {100, 100, 100, 100}},
        {"exactly 432", {107, 107, 107, 107}, {107, 107, 107, 107}},
        {"fourth passes", {107, 107, 107, 120}, {107, 107, 107, 108}},
        {"first alone too long", {500, 5, 5, 5}, {429, 0, 0, 0}},
        {"second passes", {200, 300, 1, 1}, {200, 229, 0, 0}},
    };
    u8 buffer[METASERVER_BUFFER_SIZE];
    for (const cut_case &c : cases) {
        std::string texts[4];
        const char *pointers[4];
        for (i32 i = 0; i < 4; i++) {
            texts[i] = std::string(std::size_t(c.lengths[i]), char('a' + i));
            // The pointers stay valid because the strings live until the end of this iteration and
            // aren't changed after this.
            pointers[i] = texts[i].c_str();
        }
        ASSERT_GT(build_metaserver_player_info_update(buffer, pointers), 0) << c.name;
        ASSERT_TRUE(metaserver_client_packet_is_valid(buffer)) << c.name;
        const char *at = reinterpret_cast<const char *>(buffer + 8);
        for (i32 i = 0; i < 4; i++) {
            EXPECT_EQ(i32(std::strlen(at)), c.expected[i]) << c.name << " text " << i;
            // Steps over the NUL. Texts cut to nothing still keep theirs, so the walk finds four
            // texts in each case.
            at += std::strlen(at) + 1;
        }
        // At most 433 bytes: the 432 counted above and the closing NUL.
        EXPECT_LE(at - reinterpret_cast<const char *>(buffer + 8), 433) << c.name;
    }
}

TEST(metaserver_packets, message_texts_cover_every_code)
{
    EXPECT_STREQ(metaserver_message_text(METASERVER_BAD_USER_OR_PASSWORD), "Login failed (Bad user or Password).");
    EXPECT_STREQ(metaserver_message_text(METASERVER_ROOM_FULL), "The desired room is full!");
    // Runs over each code below the count, so a code that is added there without a text fails
    // here.
    for (u32 code = 0; code < METASERVER_MESSAGE_CODE_COUNT; code++) EXPECT_STRNE(metaserver_message_text(code), "");
    EXPECT_STREQ(metaserver_message_text(METASERVER_MESSAGE_CODE_COUNT), "");
}
