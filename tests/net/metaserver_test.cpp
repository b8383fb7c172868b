// The game finder's client connection with no socket under it: what it sends
// is caught, and server packets reach its queue in chunks as the stream would
// hand them over.
#include "net/metaserver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/game_statistics.h"
#include "game/shell.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/player_list_control.h"
#include "foundation/string_lists.h"
#include "net/key_exchange.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_packets.h"
#include "net/metaserver_rooms.h"
#include "net/network_game.h"
#include "support/demo_valley.h"
#include "support/dialog_fixture.h"
#include "support/dialog_frames.h"
#include "support/finder_packets.h"

#include <functional>
#include <memory>

namespace {

using packet_builder = finder_packet_builder;

// The packet body is a 32-bit code followed by the text, so after the 8-byte header the code sits
// at offset 8 and the text at offset 12.
packet_builder message(u32 code, const char *text = "")
{
    packet_builder packet(METASERVER_MESSAGE);
    packet.add(code).text(text);
    return packet;
}

// The record is built in host order and then swapped in place, because the client expects wire
// order inside the record as well. The length comes from the builder, which sees the actual text,
// and only that many of the 256 bytes go into the packet.
packet_builder chat(u16 type, const char *text)
{
    packet_builder packet(type);
    u8 record[256];
    i32 length = build_game_finder_chat_record(record, sizeof record, packet_colour{1, 2, 3, 0}, 0, 7, 0, "ottilie", text);
    // Directed data carries two words ahead of the record, so its record starts at 8 + 4 + 4 = 16,
    // where room data has it at 8. They must be added before the record bytes.
    if (type == METASERVER_DIRECTED_DATA) packet.add(u32(7)).add(u32(1));
    byte_swap_game_finder_chat_record(record);
    packet.add_bytes(record, std::size_t(length));
    return packet;
}

packet_builder login_successful(u32 player_id)
{
    metaserver_login_successful login = {};
    login.player_id = player_id;
    login.extra = 9;
    // The token is filled with 1, 2, 3 and so on, so no byte of it is zero.
    for (i32 index = 0; index < METASERVER_ROOM_TOKEN_SIZE; index++) login.room_token[index] = u8(index + 1);
    packet_builder packet(METASERVER_LOGIN_SUCCESSFUL);
    packet.add(login);
    return packet;
}

// Each slot number also sets its port, slot 2 becoming port 7002, so entries in one list can be
// told apart. An empty list of slots gives a packet with no entries.
packet_builder room_list(std::initializer_list<u16> slots)
{
    packet_builder packet(METASERVER_ROOM_LIST);
    for (u16 slot : slots) {
        metaserver_room_entry entry = {};
        entry.room_slot = slot;
        entry.address = 0x7F000001;
        entry.port = u16(7000 + slot);
        entry.kind = METASERVER_ROOM_KIND;
        packet.add(entry);
    }
    return packet;
}

packet_builder player_list(const char *name)
{
    metaserver_player_entry_head head = {};
    head.player_id = 44;
    // The length counts the terminator: "bram" gives 5. The client checks this length against the
    // bytes left in the packet, so it has to agree with what text() adds.
    head.data_length = u16(std::strlen(name) + 1);
    packet_builder packet(METASERVER_PLAYER_LIST);
    packet.add(head).text(name);
    return packet;
}

// One callback from the client. The bytes are copied, so a test can compare them after the
// callback has returned and the client has moved on.
struct seen_event {
    i32 event;
    std::vector<u8> data;
};

// Shared by the callback and the tests, in the order raised. It lives across tests, so SetUp and
// reopen empty it, and tests clear it again between phases they want to tell apart.
std::vector<seen_event> events;
std::vector<std::vector<u8>> sent;  // as sent: wire order, maybe sealed

// Null data or a length of zero or less is stored as an empty vector, so an event without a body
// never reads through its pointer.
void record_event(i32 event, const u8 *data, i16 length, void *)
{
    events.push_back({event, data && length > 0 ? std::vector<u8>(data, data + length) : std::vector<u8>{}});
}

// Returning true tells the client that the bytes went out. One call makes one entry, which is why
// the tests can read sent.size() as a count of packets.
bool catch_sent(const u8 *bytes, i32 length)
{
    sent.emplace_back(bytes, bytes + length);
    return true;
}

// Drops the data and keeps the order, so a whole pass can be compared with a plain list such as
// {14, 14, 22}.
std::vector<i32> event_numbers()
{
    std::vector<i32> numbers;
    for (const seen_event &seen : events) numbers.push_back(seen.event);
    return numbers;
}

// Reads the big-endian length at offsets 4 to 7, header included: bytes 0, 0, 0, 12 give 12. The
// packet must hold at least 8 bytes. The casts to u32 keep a high byte of 128 or more from
// shifting into the sign bit of an int.
i32 wire_length(const std::vector<u8> &packet)
{
    return i32(u32(packet[4]) << 24 | u32(packet[5]) << 16 | u32(packet[6]) << 8 | packet[7]);
}

// What the client sent, in host order; empty when it does not open with that key.
std::vector<u8> opened(std::vector<u8> packet, const u8 *key = nullptr)
{
    // The length has to be read before opening, while the header is still in wire order. The
    // vector is taken by value, so the captured packet stays as sent and can be opened again with
    // another key, as room_server_pump does.
    i32 length = wire_length(packet);
    // Opening works in place, so the copy is first grown to the full buffer size and afterwards
    // cut to the length that came back. A negative result becomes 0, which callers see as an empty
    // vector.
    packet.resize(METASERVER_BUFFER_SIZE);
    length = open_metaserver_packet(packet.data(), length, key);
    packet.resize(std::size_t(length < 0 ? 0 : length));
    return packet;
}

metaserver_login_descriptor descriptor_for(const char *name, const char *password)
{
    metaserver_login_descriptor descriptor = {};
    std::snprintf(descriptor.product_id, sizeof descriptor.product_id, "%s", METASERVER_PRODUCT_ID);
    descriptor.version = METASERVER_VERSION;
    std::snprintf(descriptor.user_name, sizeof descriptor.user_name, "%s", name);
    // At most fifteen characters are copied, and the descriptor was zeroed beforehand, so the
    // password here is always terminated.
    std::snprintf(descriptor.password, sizeof descriptor.password, "%.15s", password);
    descriptor.flags = 1;
    descriptor.user_data_length = 4;
    // Four bytes take "abc" together with its terminator, matching user_data_length; the login
    // test looks for that 4 in the payload.
    std::memcpy(descriptor.user_data, "abc", 4);
    return descriptor;
}

void feed(const std::vector<u8> &bytes) { feed_metaserver_client(bytes.data(), i32(bytes.size())); }
// Joins the wire bytes of all packets and hands them over in one call, so the client has to find
// the packet boundaries itself.
void feed(std::initializer_list<packet_builder> packets)
{
    std::vector<u8> all;
    for (const packet_builder &packet : packets) {
        std::vector<u8> wire = packet.wire();
        all.insert(all.end(), wire.begin(), wire.end());
    }
    feed(all);
}

// Gives each test an open client whose output lands in sent and whose events land in events. Tests
// that loop over cases call TearDown and SetUp by hand to get a fresh connection for each case, so
// both must work when repeated within one test.
class metaserver_client : public ::testing::Test {
protected:
    void SetUp() override
    {
        events.clear();
        sent.clear();
        // The sender must be in place before the client opens, because opening sends the key
        // exchange at once.
        set_metaserver_test_sender(catch_sent);
        ASSERT_TRUE(open_metaserver_client("127.0.0.1", record_event, descriptor_for("ottilie", "secret"), nullptr));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(metaserver_packet_type(opened(sent[0]).data()), METASERVER_KEY_EXCHANGE);
        // The opening key exchange is dropped, so tests count only the packets they caused
        // themselves. Tests that need the client's public key call reopen, which keeps it.
        sent.clear();
    }
    void TearDown() override
    {
        // The client closes while the test sender is still set, so anything it sends on closing
        // goes to the capture.
        close_metaserver_client();
        set_metaserver_test_sender(nullptr);
        set_metaserver_wait_pump(nullptr);
    }
    // Opens again with a fresh capture, keeping what the client sent first.
    void reopen(const metaserver_login_descriptor &descriptor)
    {
        TearDown();
        events.clear();
        sent.clear();
        // TearDown has just removed the sender, so it is installed again before the open, whose
        // key exchange then becomes sent[0].
        set_metaserver_test_sender(catch_sent);
        ASSERT_TRUE(open_metaserver_client("127.0.0.1", record_event, descriptor, nullptr));
    }
};

}  // namespace

// Packets reach the client in pieces and bunches; each idle call handles the
// whole packets queued up to the first that ends a pass.
TEST_F(metaserver_client, packets_are_dispatched_whole_and_passes_stop_where_the_login_needs_them)
{
    // One case: packets that arrive in a single chunk, and the events expected from the first and
    // the second idle call. An event listed under second_pass shows that its packet stayed queued
    // when the first pass stopped.
    struct step {
        const char *name;
        std::vector<packet_builder> packets;
        std::vector<i32> first_pass, second_pass;
    };
    // In the last case only the 201 chat raises an event, 15; types 100, 110 and 4 pass without a
    // trace and do not end the pass. The login refusals show that those codes do not stop a pass
    // either: all six events come from one idle call.
    const std::vector<step> steps = {
        {"several in one chunk", {chat(200, "one"), chat(200, "two"), chat(10, "three")}, {14, 14, 22}, {}},
        {"code 8 ends the pass", {message(METASERVER_LOGGED_IN), chat(200, "after")}, {0}, {14}},
        {"a room list before the login ends the pass", {room_list({0}), player_list("bram")}, {17}, {16}},
        {"the successful login ends the pass silently", {login_successful(77), chat(200, "x")}, {}, {14}},
        {"code 13 ends the pass", {message(METASERVER_ROOM_FULL), chat(200, "x")}, {5}, {14}},
        {"other codes carry their text", {message(METASERVER_NOT_IN_A_ROOM, "Player not in a room!")}, {21}, {}},
        {"login refusals",
         {message(METASERVER_BAD_USER_OR_PASSWORD), message(METASERVER_INVALID_VERSION),
          message(METASERVER_GAMES_NOT_ALLOWED), message(METASERVER_ACCOUNT_ALREADY_LOGGED_IN),
          message(METASERVER_ACCOUNT_LOCKED), message(METASERVER_SERVICE_SHUT_DOWN)},
         {3, 1, 2, 4, 6, 7},
         {}},
        {"types the client never takes raise nothing",
         {packet_builder(100), packet_builder(110), packet_builder(4), chat(201, "hi")},
         {15},
         {}},
    };
    for (const step &step : steps) {
        SCOPED_TRACE(step.name);
        // Each case needs a client that has not logged in yet. Login state left from the code 8
        // case would change what the room list case checks, since that one ends its pass only
        // before the login.
        TearDown();
        SetUp();
        // The packets are joined by hand because the feed overload for packets takes an
        // initializer list, and a vector does not convert to one.
        std::vector<u8> all;
        for (const packet_builder &packet : step.packets) {
            std::vector<u8> wire = packet.wire();
            all.insert(all.end(), wire.begin(), wire.end());
        }
        feed(all);
        idle_metaserver_client();
        EXPECT_EQ(event_numbers(), step.first_pass);
        // Cleared so that the second comparison sees the second pass alone.
        events.clear();
        idle_metaserver_client();
        EXPECT_EQ(event_numbers(), step.second_pass);
        // Holds for every case, the login refusals and the full room included: these messages
        // raise events but leave the connection open.
        EXPECT_TRUE(metaserver_client_connected());
    }
}

TEST_F(metaserver_client, a_packet_split_over_chunks_waits_for_its_last_byte)
{
    std::vector<u8> wire = player_list("cosima").wire();
    // Stops one short of the last byte, so every incomplete prefix is tried, from a part of the
    // header to a packet lacking a single byte. Writing at + 1 < size avoids subtracting from an
    // unsigned size.
    for (std::size_t at = 0; at + 1 < wire.size(); at++) {
        feed_metaserver_client(&wire[at], 1);
        idle_metaserver_client();
        ASSERT_TRUE(events.empty()) << "after byte " << at;
    }
    feed_metaserver_client(&wire.back(), 1);
    idle_metaserver_client();
    ASSERT_EQ(event_numbers(), std::vector<i32>{METASERVER_EVENT_PLAYER_LIST});
    // A player list event carries the whole packet, header included, unlike the chat events, whose
    // data starts further in.
    EXPECT_EQ(events[0].data.size(), player_list("cosima").bytes.size());
}

TEST_F(metaserver_client, events_carry_the_parts_the_lobby_reads)
{
    feed({chat(200, "to the room"), chat(201, "to you"), message(METASERVER_LOGGED_OUT, "User logged out.")});
    idle_metaserver_client();
    ASSERT_EQ(event_numbers(), (std::vector<i32>{14, 15, 21}));
    // Room data from after the header, directed data from after its two words, message text from offset 12.
    EXPECT_EQ(events[0].data.size(), chat(200, "to the room").bytes.size() - 8);
    // 16 is the 8-byte header plus the two 32-bit words that chat() puts before a directed record.
    EXPECT_EQ(events[1].data.size(), chat(201, "to you").bytes.size() - 16);
    EXPECT_STREQ(reinterpret_cast<const char *>(events[2].data.data()), "User logged out.");
}

// The fuzz target hands the lobby what metaserver_packet_event names: it must
// be what the client raises for the same packet, event and bytes alike.
TEST_F(metaserver_client, the_event_named_for_a_packet_is_the_one_the_client_raises)
{
    // These two have no body at all, and each must still raise exactly one event.
    packet_builder game_list(METASERVER_GAME_LIST);
    packet_builder notice(METASERVER_SERVER_NOTICE);
    const std::vector<packet_builder> packets = {chat(200, "room"), chat(201, "directed"), chat(10, "text"),
        message(METASERVER_LOGGED_OUT, "User logged out."), message(METASERVER_BAD_USER_OR_PASSWORD),
        message(METASERVER_ROOM_FULL), player_list("bram"), game_list, notice, room_list({0})};
    for (const packet_builder &packet : packets) {
        SCOPED_TRACE(metaserver_packet_type(packet.data()));
        TearDown();
        // A fresh client for each packet keeps one packet's effect on the login state from
        // changing what the next one raises.
        SetUp();
        feed({packet});
        idle_metaserver_client();
        // The naming function gets the packet in host order while the client gets it as wire
        // bytes. Equal data below therefore also shows that the client's conversion restores the
        // same bytes.
        const metaserver_raised_event named = metaserver_packet_event(packet.data());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, named.event);
        ASSERT_GE(named.length, 0);
        EXPECT_EQ(events[0].data, std::vector<u8>(named.data, named.data + named.length));
    }
    // What the client answers or keeps itself raises nothing.
    for (const packet_builder &packet : {packet_builder(METASERVER_KEEP_ALIVE), login_successful(3)})
        EXPECT_EQ(metaserver_packet_event(packet.data()).event, -1);
}

// A stream that breaks its framing cannot be read on: the connection goes,
// once, and a logged-in player hears of it once.
TEST_F(metaserver_client, framing_faults_drop_the_connection_and_report_a_lost_login_once)
{
    struct fault {
        const char *name;
        std::vector<u8> bytes;
    };
    // Builds a bare 8-byte header in wire order: type 200 in bytes 2 and 3, and the length
    // big-endian in bytes 4 to 7, so 7 becomes 0, 0, 0, 7. The type is one the client accepts,
    // which leaves the length as the only thing to object to.
    auto header = [](u32 length) {
        return std::vector<u8>{0xDE, 0xAD, 0, 200, u8(length >> 24), u8(length >> 16), u8(length >> 8), u8(length)};
    };
    // The first two cases lie just outside the valid range: 7 is one less than the 8-byte header,
    // and the second is one more than the buffer can hold.
    const std::vector<fault> faults = {
        {"length below the header", header(7)},
        {"length past the buffer", header(METASERVER_BUFFER_SIZE + 1)},
        {"a 1 GiB length", header(1u << 30)},
        {"no length at all", header(0)},
    };
    for (const fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        TearDown();
        SetUp();
        // The login comes first because the lost connection is reported to a player who was logged
        // in. Its own event is cleared below, so the final comparison sees the loss alone.
        feed({message(METASERVER_LOGGED_IN)});
        idle_metaserver_client();
        ASSERT_TRUE(metaserver_logged_in());
        events.clear();
        std::vector<u8> bytes = fault.bytes;
        // A well-formed packet follows the broken header. If the client tried to resume after the
        // fault, its room data event would show up in the comparison below.
        std::vector<u8> after = chat(200, "never").wire();
        bytes.insert(bytes.end(), after.begin(), after.end());
        feed(bytes);
        idle_metaserver_client();
        // The second idle call would reveal a loss reported twice.
        idle_metaserver_client();
        EXPECT_FALSE(metaserver_client_connected());
        EXPECT_FALSE(metaserver_logged_in());
        EXPECT_EQ(event_numbers(), std::vector<i32>{METASERVER_EVENT_CONNECTION_LOST});
        sent.clear();
        EXPECT_FALSE(send_room_data("x", 2));
        EXPECT_TRUE(sent.empty());
    }
}

// In these packets the header length matches the bytes that follow and only the record inside is
// wrong. The next packet can still be found, so they are skipped, whereas a framing fault costs
// the connection.
TEST_F(metaserver_client, packets_whose_records_do_not_fit_are_skipped_and_the_stream_goes_on)
{
    packet_builder short_challenge(METASERVER_PASSWORD_CHALLENGE);
    short_challenge.add(u16(1)).add(u32(5));
    packet_builder short_login(METASERVER_LOGIN_SUCCESSFUL);
    short_login.add(u32(5));
    packet_builder unterminated(METASERVER_MESSAGE);
    // add_bytes puts in the three letters without a terminator, so the text runs to the very end
    // of the packet.
    unterminated.add(u32(METASERVER_LOGGED_OUT)).add_bytes("abc", 3);
    metaserver_player_entry_head head = {};
    head.data_length = 200;  // longer than the 128 bytes of user data
    packet_builder long_player_data(METASERVER_PLAYER_DATA_FROM_SERVER);
    long_player_data.add(head).add_bytes(std::vector<u8>(200, 'x').data(), 200);
    packet_builder entry_past_end(METASERVER_PLAYER_LIST);
    // The entry claims 40 bytes of data and only 4 follow, so reading by the claimed length would
    // pass the end of the packet.
    head.data_length = 40;
    entry_past_end.add(head).add_bytes("abcd", 4);
    // The chat comes last on purpose: its event proves that all five packets before it were
    // stepped over by their exact lengths.
    feed({short_challenge, short_login, unterminated, long_player_data, entry_past_end, chat(200, "still here")});
    idle_metaserver_client();
    EXPECT_EQ(event_numbers(), std::vector<i32>{METASERVER_EVENT_ROOM_DATA});
    EXPECT_TRUE(sent.empty()) << "a short challenge must not be answered";
    EXPECT_TRUE(metaserver_client_connected());
    // The short login held a 5 where the player id belongs, so 0 shows that nothing was taken from
    // it.
    EXPECT_EQ(get_metaserver_player_id(), 0u);
}

TEST_F(metaserver_client, keep_alive_and_challenge_are_answered_at_once)
{
    metaserver_password_challenge challenge = {};
    challenge.scramble_kind = METASERVER_SCRAMBLE_KIND;
    // Gives 3, 10, 17 and so on, so a challenge read at the wrong offset would scramble to a
    // different response.
    for (i32 index = 0; index < METASERVER_CHALLENGE_SIZE; index++) challenge.challenge[index] = u8(index * 7 + 3);
    packet_builder challenge_packet(METASERVER_PASSWORD_CHALLENGE);
    challenge_packet.add(challenge);
    feed({packet_builder(METASERVER_KEEP_ALIVE), challenge_packet});
    idle_metaserver_client();
    EXPECT_TRUE(events.empty());
    // Both replies leave during the idle call itself, in the order the requests came: the
    // keep-alive first, then the password response.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(metaserver_packet_type(opened(sent[0]).data()), METASERVER_KEEP_ALIVE);
    std::vector<u8> response = opened(sent[1]);
    ASSERT_EQ(metaserver_packet_type(response.data()), METASERVER_PASSWORD_RESPONSE);
    u8 expected[SCRAMBLED_PASSWORD_SIZE];
    // The expected bytes come from the same scramble function the project uses, so this checks
    // that the client fed it the right password and challenge, not the scrambling itself.
    ASSERT_TRUE(scramble_password("secret", challenge.challenge, expected, PASSWORD_SCRAMBLED));
    ASSERT_EQ(response.size(), std::size_t(8 + SCRAMBLED_PASSWORD_SIZE));
    EXPECT_EQ(std::memcmp(response.data() + 8, expected, sizeof expected), 0);
}

TEST_F(metaserver_client, a_long_password_is_cut_to_fifteen_characters)
{
    metaserver_login_descriptor descriptor = descriptor_for("ottilie", "");
    // Every byte is overwritten, the terminator included, so the client has to bound the password
    // by itself and cannot count on finding a zero.
    std::memset(descriptor.password, 'p', sizeof descriptor.password);  // no terminator at all
    reopen(descriptor);
    sent.clear();
    // The challenge bytes after 1, 2, 3 are zero by aggregate initialisation.
    metaserver_password_challenge challenge = {METASERVER_SCRAMBLE_KIND, {1, 2, 3}};
    packet_builder packet(METASERVER_PASSWORD_CHALLENGE);
    packet.add(challenge);
    feed({packet});
    idle_metaserver_client();
    ASSERT_EQ(sent.size(), 1u);
    u8 expected[SCRAMBLED_PASSWORD_SIZE];
    ASSERT_TRUE(scramble_password("ppppppppppppppp", challenge.challenge, expected, PASSWORD_SCRAMBLED));
    EXPECT_EQ(std::memcmp(opened(sent[0]).data() + 8, expected, sizeof expected), 0);
}

TEST_F(metaserver_client, the_key_exchange_turns_encryption_on_and_sends_the_login)
{
    // The test plays the server's half of the exchange. It makes a key pair, combines its private
    // half with the client's public key from offset 8 of sent[0], and sends its public half back;
    // both sides then hold the same key.
    u8 server_public[KEY_EXCHANGE_SIZE], server_private[KEY_EXCHANGE_SIZE];
    ASSERT_TRUE(generate_key_exchange(server_public, server_private));
    reopen(descriptor_for("bram", "secret"));
    std::vector<u8> exchange = opened(sent[0]);
    ASSERT_EQ(exchange.size(), std::size_t(8 + KEY_EXCHANGE_SIZE));
    u8 key[KEY_EXCHANGE_SIZE];
    compute_shared_key(key, exchange.data() + 8, server_private);
    sent.clear();

    packet_builder answer(METASERVER_KEY_EXCHANGE);
    answer.add_bytes(server_public, sizeof server_public);
    // Both packets arrive in one chunk while the key is not yet set. The exchange must end the
    // pass, because whatever follows it has to be read with the new key.
    feed({answer, chat(200, "plain after the exchange")});
    idle_metaserver_client();
    EXPECT_TRUE(events.empty()) << "the exchange ends the pass";
    ASSERT_EQ(sent.size(), 1u);
    // Opening with the key computed above succeeds only if the client derived the same one, so the
    // checks on the payload also confirm the exchange.
    std::vector<u8> login = opened(sent[0], key);
    ASSERT_EQ(login.size(), std::size_t(8 + sizeof(metaserver_login_payload)));
    ASSERT_EQ(metaserver_packet_type(login.data()), METASERVER_LOGIN);
    metaserver_login_payload payload;
    // The payload is copied out instead of read through a cast pointer, so it does not depend on
    // how the byte vector is aligned.
    std::memcpy(&payload, login.data() + 8, sizeof payload);
    EXPECT_STREQ(payload.user_name, "bram");
    EXPECT_STREQ(payload.product_id, METASERVER_PRODUCT_ID);
    EXPECT_EQ(payload.user_data_length, 4);
    EXPECT_EQ(payload.one, 1);

    // The plain packet queued behind the exchange does not decrypt: the stream is dropped.
    idle_metaserver_client();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(metaserver_client_connected());
}

TEST_F(metaserver_client, encrypted_packets_are_read_and_requests_sealed)
{
    reopen(descriptor_for("bram", "secret"));
    u8 server_public[KEY_EXCHANGE_SIZE], server_private[KEY_EXCHANGE_SIZE], key[KEY_EXCHANGE_SIZE];
    ASSERT_TRUE(generate_key_exchange(server_public, server_private));
    // The vector returned by opened() is a temporary, but it lives until the end of this
    // statement, so the pointer into it stays valid for the call.
    compute_shared_key(key, opened(sent[0]).data() + 8, server_private);
    packet_builder answer(METASERVER_KEY_EXCHANGE);
    answer.add_bytes(server_public, sizeof server_public);
    feed({answer});
    // This pass takes the server's key. Packets sealed with it are fed only afterwards.
    idle_metaserver_client();
    sent.clear();
    // Each packet is sealed on its own and the results are joined, so the client has to open them
    // one at a time from a single chunk. The same key serves both directions: it also opens the
    // search request below.
    std::vector<u8> both = message(METASERVER_LOGGED_IN).wire(key), more = chat(200, "sealed").wire(key);
    both.insert(both.end(), more.begin(), more.end());
    feed(both);
    idle_metaserver_client();
    // A second pass is needed because the logged-in message ends the first one, leaving the chat
    // queued.
    idle_metaserver_client();
    EXPECT_EQ(event_numbers(), (std::vector<i32>{0, 14}));
    ASSERT_TRUE(send_player_search("cosima"));
    std::vector<u8> search = opened(sent.back(), key);
    ASSERT_FALSE(search.empty());
    ASSERT_EQ(metaserver_packet_type(search.data()), METASERVER_PLAYER_SEARCH);
    EXPECT_STREQ(reinterpret_cast<const char *>(search.data() + 8), "cosima");
}

TEST_F(metaserver_client, requests_are_refused_when_they_cannot_be_sent)
{
    // The payload alone is as large as the whole packet buffer, so with the 8-byte header added it
    // cannot fit.
    std::vector<u8> big(METASERVER_BUFFER_SIZE, 'x');
    EXPECT_FALSE(send_room_data(big.data(), i32(big.size())));
    EXPECT_FALSE(set_metaserver_player_data(big.data(), METASERVER_USER_DATA_SIZE + 1));
    // Only a host may update, start or withdraw its game.
    EXPECT_FALSE(update_metaserver_game(METASERVER_GAME_PORT, 0, "d", 2));
    EXPECT_FALSE(remove_metaserver_game());
    EXPECT_FALSE(send_metaserver_game_started());
    EXPECT_TRUE(sent.empty());
    // Creating a game makes this client a host, which turns the three calls refused above into
    // allowed ones. Removing it ends that, so a second removal is refused.
    EXPECT_TRUE(create_metaserver_game(METASERVER_GAME_PORT, 0, "d", 2));
    EXPECT_TRUE(send_metaserver_game_started());
    EXPECT_TRUE(remove_metaserver_game());
    EXPECT_FALSE(remove_metaserver_game());
    // Three packets for three accepted calls: create, started, remove. The refused ones left
    // nothing in the capture.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(metaserver_packet_type(opened(sent[2]).data()), METASERVER_REMOVE_GAME);
    close_metaserver_client();
    // Cleared after closing, so that only the two refused calls below could add to it.
    sent.clear();
    EXPECT_FALSE(send_room_data("x", 2));
    EXPECT_FALSE(send_leave());
    EXPECT_TRUE(sent.empty());
}

TEST_F(metaserver_client, turning_the_player_state_off_drops_what_is_queued)
{
    feed({chat(200, "stale"), chat(200, "stale too")});
    // No idle call lies in between, so both chats are still waiting in the queue when the state is
    // turned off.
    ASSERT_TRUE(set_metaserver_player_state(false));
    idle_metaserver_client();
    EXPECT_TRUE(events.empty());
}

TEST_F(metaserver_client, the_server_order_tables_are_kept_within_their_bounds)
{
    packet_builder version(METASERVER_VERSION_CONTROL);
    for (u32 index = 0; index < 8; index++) {
        // Version 100 + index maps to the value -index, so 103 gives -3. The negative values show
        // that the signed byte keeps its sign on the way to the lookup.
        metaserver_version_control_entry entry = {100 + index, i8(-i32(index)), {}};
        version.add(entry);
    }
    packet_builder members(METASERVER_ORDER_MEMBERS);
    // A count comes first and then that many members. 50 fills the table exactly, which the
    // comparison with the limit confirms.
    members.add(u32(50));
    for (u32 index = 0; index < 50; index++) members.add(metaserver_order_member{index, 1});
    // More than the table holds, and far more than the packet holds: both left alone.
    packet_builder too_many(METASERVER_ORDER_MEMBERS);
    too_many.add(u32(60));
    for (u32 index = 0; index < 60; index++) too_many.add(metaserver_order_member{900 + index, 1});
    packet_builder overstated(METASERVER_ORDER_MEMBERS);
    // Claims 1000 members and carries one, so trusting the count would read far beyond the packet.
    overstated.add(u32(1000)).add(metaserver_order_member{901, 1});
    feed({version, members, too_many, overstated});
    idle_metaserver_client();
    EXPECT_EQ(get_version_control_value(103), -3);
    // A version that is not in the table reads as 0.
    EXPECT_EQ(get_version_control_value(99), 0);
    i32 count = 0;
    const metaserver_order_member *table = get_order_members(&count);
    EXPECT_EQ(count, METASERVER_ORDER_MEMBER_LIMIT);
    // The two refused packets use ids from 900 up, so an entry overwritten by either would show
    // here or in the count.
    EXPECT_EQ(table[49].player_id, 49u);
}

namespace {
// Kept between calls of the pump, because the key exchange and the login sealed with its result
// are handled in separate calls. A new exchange replaces both, so only the latest connection can
// be answered.
u8 room_server_private[KEY_EXCHANGE_SIZE];
u8 room_key[KEY_EXCHANGE_SIZE];
// The code that answers a room login; a test sets it before it tries to enter a room.
u32 room_answer_code;
// Counts the key exchanges the pumps find. Each connection opens with one, so this is the number
// of connections tried. Tests reset it first.
i32 key_exchanges_sent;

// Plays the room server: answers the key exchange, then the room login with room_answer_code.
void room_server_pump(i32)
{
    // Looks for the first packet it can answer, handles that one and returns. Returning right
    // after the erase keeps the index from being used on a vector that has shifted; a further
    // packet waits for the next call.
    for (std::size_t index = 0; index < sent.size(); index++) {
        // Tried without a key first, because a key exchange travels unsealed. The room login is
        // sealed, so the captured packet is opened a second time with room_key below.
        std::vector<u8> packet = opened(sent[index], nullptr);
        if (!packet.empty() && metaserver_packet_type(packet.data()) == METASERVER_KEY_EXCHANGE) {
            key_exchanges_sent++;
            u8 server_public[KEY_EXCHANGE_SIZE];
            generate_key_exchange(server_public, room_server_private);
            compute_shared_key(room_key, packet.data() + 8, room_server_private);
            packet_builder answer(METASERVER_KEY_EXCHANGE);
            answer.add_bytes(server_public, sizeof server_public);
            feed(answer.wire());
            sent.erase(sent.begin() + std::ptrdiff_t(index));
            return;
        }
        packet = opened(sent[index], room_key);
        if (!packet.empty() && metaserver_packet_type(packet.data()) == METASERVER_ROOM_LOGIN) {
            // Unlike the answer to the key exchange, this one must be sealed, since the client now
            // reads with the shared key.
            feed(message(room_answer_code).wire(room_key));
            sent.erase(sent.begin() + std::ptrdiff_t(index));
            return;
        }
    }
}
}  // namespace

// Rooms are tried in turn; a full room met while waiting for its login only
// marks it refused, so no second connection opens inside the first.
TEST_F(metaserver_client, entering_rooms_moves_past_full_ones_without_nesting)
{
    // The fixture's client only records events. This test closes it and opens another with the
    // real handler, handle_metaserver_event, since the reaction to a full room is what is being
    // tested.
    TearDown();
    sent.clear();
    set_metaserver_test_sender(catch_sent);
    metaserver_status_block status = {};
    status.login_status = METASERVER_STATUS_CONNECTING;
    status.minus_one = -1;
    ASSERT_TRUE(open_metaserver_client("127.0.0.1", handle_metaserver_event, descriptor_for("dieter", "secret"), &status));
    // Set here because TearDown cleared the pump. While the client waits for a room, the pump is
    // what delivers that room's answers.
    set_metaserver_wait_pump(room_server_pump);
    feed({login_successful(31)});
    idle_metaserver_client();
    EXPECT_EQ(get_metaserver_player_id(), 31u);
    reset_room_table();
    add_room(2, 0, 0, 0x7F000001, 7002, METASERVER_ROOM_KIND);
    add_room(5, 0, 0, 0x7F000001, 7005, METASERVER_ROOM_KIND);
    room_answer_code = METASERVER_ROOM_FULL;
    key_exchanges_sent = 0;
    // Removes the key exchange of the connection opened above, so the pump answers and counts only
    // those made for rooms.
    sent.clear();
    // Each room answers that it is full, so both are tried and refused, and -1 reports that none
    // was entered. The refused rooms leave the table, which is why it ends up empty.
    EXPECT_EQ(connect_to_next_room(nullptr, 0, 0, 1), -1);
    EXPECT_EQ(key_exchanges_sent, 2) << "one connection per room, none nested";
    EXPECT_EQ(count_rooms(), 0);

    add_room(2, 0, 0, 0x7F000001, 7002, METASERVER_ROOM_KIND);
    room_answer_code = METASERVER_LOGGED_IN;
    sent.clear();
    // On success the slot of the room entered is returned, here 2.
    EXPECT_EQ(connect_to_next_room(nullptr, 0, 0, 1), 2);
    EXPECT_TRUE(metaserver_logged_in());
    EXPECT_TRUE(metaserver_room_flag());
    EXPECT_EQ(get_current_room_slot(), 2);
    free_room_table();
}

namespace {
// Each reading of this clock moves it on by 50 ms, so a wait that polls it runs out without real
// time passing. It is never reset in this file.
u32 racing_ms;
u32 racing_clock() { return racing_ms += 50; }
// A room server that never answers; the window is closed while the first room is waited for.
void silent_room_pump(i32)
{
    for (const std::vector<u8> &packet : sent) {
        std::vector<u8> host = opened(packet, nullptr);
        // A key exchange waiting in the capture means that a connection was opened; the capture is
        // cleared below so none is counted twice.
        if (!host.empty() && metaserver_packet_type(host.data()) == METASERVER_KEY_EXCHANGE) key_exchanges_sent++;
    }
    sent.clear();
    // The quit is requested from inside the wait, so it arrives when the first room is already
    // being tried.
    shell_set_next_state(shell_state_quit);
}
}  // namespace

// Closing the window while rooms are tried stops at the room being tried:
// the rest of a table of silent rooms is neither waited for nor given up on.
TEST_F(metaserver_client, a_quit_while_rooms_are_tried_stops_the_tries)
{
    feed({login_successful(31)});
    idle_metaserver_client();
    reset_room_table();
    for (i32 slot : {2, 5, 9}) add_room(slot, 0, 0, 0x7F000001, u16(7000 + slot), METASERVER_ROOM_KIND);
    set_metaserver_clock(racing_clock);
    set_metaserver_wait_pump(silent_room_pump);
    key_exchanges_sent = 0;
    sent.clear();
    const i32 entered = connect_to_next_room(nullptr, 0, 0, 1);
    // Taken before the clock is put back, so it covers the waiting alone. A value below 1000 means
    // fewer than twenty readings of 50 ms.
    const u32 waited = racing_ms;
    // The next state and the clock outlive this test, so both are restored; otherwise later tests
    // would run with a quit pending.
    shell_set_next_state(NONE);
    set_metaserver_clock(nullptr);
    EXPECT_EQ(entered, -1);
    EXPECT_EQ(key_exchanges_sent, 1) << "one room tried, no other";
    // Compare the test with full rooms, where the table ends up empty: a quit is no refusal, so
    // even the room being tried stays listed.
    EXPECT_EQ(count_rooms(), 3) << "no room was dropped as refused";
    EXPECT_LT(waited, 1000u) << "the first room's wait ended with the quit";
    free_room_table();
}

// The lobby's player and game lists start a new room empty; a failed try
// leaves them as they were.
TEST_F(metaserver_client, entering_a_room_from_a_dialog_empties_its_player_and_game_lists)
{
    // Describes a dialog with two player lists, 444 and 555, the game list 888, and one unrelated
    // list, 7, that must keep its row.
    dialog_fixture fixture({make_dialog_tag('rmen', "rectangle top 0 left 0 bottom 400 right 600\n"
                                                    "item 'plli' id 444 top 0 left 0 bottom 100 right 200\n"
                                                    "item 'plli' id 555 top 110 left 0 bottom 210 right 200\n"
                                                    "item 'list' id 888 top 220 left 0 bottom 320 right 200\n"
                                                    "item 'list' id 7 top 330 left 0 bottom 390 right 200\n")});
    ASSERT_TRUE(fixture.mounted);
    dialog *window = new_dialog('rmen', nullptr, nullptr, NONE, DIALOG_NO_BACKGROUND);
    ASSERT_NE(window, nullptr);
    // Puts two players into each player list and one row into each of the other two. It runs once,
    // before any room is tried, so the rows counted later are these same ones.
    auto fill = [&] {
        network_player_data player = {};
        for (u32 key : {1u, 2u}) {
            add_player_list_row(window, 444, &player, key, 0, false);
            add_player_list_row(window, 555, &player, key, 0, false);
        }
        for (i16 item : {i16(888), i16(7)}) add_list_item_row(window, item, "game", 5, 12, true);
    };
    fill();
    ASSERT_GT(get_list_item_row_count(window, 444), 0);

    TearDown();
    sent.clear();
    set_metaserver_test_sender(catch_sent);
    ASSERT_TRUE(open_metaserver_client("127.0.0.1", record_event, descriptor_for("dieter", "secret"), nullptr));
    set_metaserver_wait_pump(room_server_pump);
    feed({login_successful(31)});
    idle_metaserver_client();
    reset_room_table();
    add_room(2, 0, 0, 0x7F000001, 7002, METASERVER_ROOM_KIND);
    room_answer_code = METASERVER_ROOM_FULL;
    // The only room is full, so the try fails and every list must still have its rows.
    EXPECT_EQ(connect_to_next_room(window, 7, 0, 1), -1);
    for (i16 item : {i16(444), i16(555), i16(888), i16(7)}) EXPECT_GT(get_list_item_row_count(window, item), 0) << item;

    add_room(2, 0, 0, 0x7F000001, 7002, METASERVER_ROOM_KIND);
    // The same room, added again after its refusal, now lets the player in; the room's answer is
    // the only difference between the two tries.
    room_answer_code = METASERVER_LOGGED_IN;
    sent.clear();
    EXPECT_EQ(connect_to_next_room(window, 7, 0, 1), 2);
    for (i16 item : {i16(444), i16(555), i16(888)}) EXPECT_EQ(get_list_item_row_count(window, item), 0) << item;
    EXPECT_EQ(get_list_item_row_count(window, 7), 1) << "other lists are not the room's";
    delete_dialog(window);
    free_room_table();
}

// The game's result goes to the game finder as the statistics left it, once,
// only from a game-finder game that really started.
TEST_F(metaserver_client, the_game_result_is_sent_once_as_the_statistics_built_it)
{
    initialize_statistics();
    // The accessor returns a pointer to const. The cast lets the test write straight into the
    // statistics module's own record, which is what the send reads.
    game_result &built = const_cast<game_result &>(*get_game_result());
    built = {};
    built.result_code = 3;
    built.network_game_type = 2;
    built.game_time = 9000;
    built.external_identifier = 31;
    built.player_count = 2;
    built.team_count = 2;
    // Nearly every field gets its own value, and words such as 0x01020304 look different when
    // their bytes are reversed, so mixed-up fields and missed swaps both show in the checks below.
    built.teams[1] = {0, 1, 1, 0, 0x01020304};
    built.teams[0] = {1, 0, 1, 1, 7};
    built.players[1] = {1, 1, 5, 12, 3, 0x00ABCDEF, 400, 31};
    built.players[0] = {0, 1, 6, 2, 9, 0xFFFFFFF0, 800, 32};

    metaserver_status_block &status = *get_metaserver_status_block();
    // The status block is shared by the whole program, so its value is saved here and put back
    // once the sends are done.
    const u16 status_before = status.login_status;
    status.login_status = METASERVER_STATUS_CONNECTING;
    send_game_result_to_metaserver(77, nullptr, 0);
    EXPECT_TRUE(sent.empty()) << "not a game-finder game";

    status.login_status = METASERVER_STATUS_LOGGED_IN;
    set_network_failed_start(true);
    send_game_result_to_metaserver(77, nullptr, 0);
    EXPECT_TRUE(sent.empty()) << "a game that never started has no result";
    set_network_failed_start(false);

    send_game_result_to_metaserver(77, nullptr, 0);
    // The second call must add no packet; the size check below expects exactly one.
    send_game_result_to_metaserver(77, nullptr, 0);
    // Restored ahead of the assertion, because a failed ASSERT returns at once and would leave the
    // shared status changed for other tests.
    status.login_status = status_before;
    ASSERT_EQ(sent.size(), 1u);
    std::vector<u8> packet = opened(sent[0]);
    ASSERT_EQ(metaserver_packet_type(packet.data()), METASERVER_GAME_SCORE);
    // 8 bytes of header, 4 of game id, then the result record, which therefore starts at offset
    // 12.
    ASSERT_EQ(packet.size(), 8u + 4u + sizeof(metaserver_game_result));
    u32 game_id;
    std::memcpy(&game_id, packet.data() + 8, 4);
    EXPECT_EQ(game_id, 77u);
    metaserver_game_result result;
    std::memcpy(&result, packet.data() + 12, sizeof result);
    EXPECT_EQ(result.result_code, 3);
    EXPECT_EQ(result.network_game_type, 2);
    EXPECT_EQ(result.game_time, 9000u);
    EXPECT_EQ(result.external_identifier, 31u);
    EXPECT_EQ(result.player_count, 2);
    EXPECT_EQ(result.teams[1].team_word, 0x01020304u);
    EXPECT_EQ(result.teams[0].eliminated, 1);
    EXPECT_EQ(result.players[1].net_damage, 0x00ABCDEFu);
    EXPECT_EQ(result.players[0].external_identifier, 32u);
    EXPECT_EQ(result.players[0].value_lost, 800u);
    // On the wire the record is big-endian, field by field.
    EXPECT_EQ(packet.size(), opened(sent[0]).size());
    // Looks at the captured bytes themselves, not the opened copy, to see the order on the wire.
    // The result code 3 takes two bytes, high byte first: 0, then 3.
    const u8 *wire = sent[0].data() + 12;
    EXPECT_EQ(wire[0], 0);
    EXPECT_EQ(wire[1], 3);
    // The players follow 24 bytes of general fields and 16 team entries of 12 bytes, so the first
    // is 24 + 192 = 216 bytes into the record. Its id 32 is a big-endian word in bytes 24 to 27,
    // so the 32 itself is in byte 27.
    const u8 *first_player = wire + 24 + 16 * 12;
    EXPECT_EQ(first_player[27], 32) << "the first player's game-finder id ends the entry";
}

TEST(metaserver_address, the_environment_overrides_the_built_in_address)
{
    struct row {
        const char *setting;
        const char *host;
        u16 port;
    };
    // A setting without a port keeps the default port. A port that is no number or does not fit 16
    // bits discards the whole setting, host included, and an empty setting counts as none.
    const row rows[] = {
        {nullptr, "127.0.0.1", 6321},
        {"finder.example", "finder.example", 6321},
        {"127.0.0.2:7000", "127.0.0.2", 7000},
        {"127.0.0.2:notaport", "127.0.0.1", 6321},
        {"127.0.0.2:70000", "127.0.0.1", 6321},
        {"", "127.0.0.1", 6321},
    };
    for (const row &row : rows) {
        SCOPED_TRACE(row.setting ? row.setting : "(unset)");
        if (row.setting) setenv("KEST_GAME_FINDER", row.setting, 1);
        else unsetenv("KEST_GAME_FINDER");
        char host[256];
        // Set to 0 in each round, so a port left from the previous row cannot pass for this one's.
        u16 port = 0;
        get_metaserver_address(host, sizeof host, &port);
        EXPECT_STREQ(host, row.host);
        EXPECT_EQ(port, row.port);
    }
    // The environment belongs to the whole process, so the override is removed for the tests that
    // follow.
    unsetenv("KEST_GAME_FINDER");
}

namespace {
// Accepts everything and never answers, so the login stays pending until the dialog is cancelled.
bool silent_server(const u8 *, i32) { return true; }
// Refuses the login as soon as the client speaks.
bool refusing_server(const u8 *, i32)
{
    // Runs inside the client's own send. The refusal can go unsealed because no key has been
    // agreed at that point.
    feed(message(METASERVER_BAD_USER_OR_PASSWORD).wire());
    return true;
}

// Runs the connecting dialog with real dialog frames and no server. A test supplies the server's
// behaviour through the sender and the player's through on_frame.
class connecting_dialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        frames = std::make_unique<dialog_frames>();
        ASSERT_TRUE(frames->ready) << frames->error;
    }
    void TearDown() override
    {
        // The hook captures the test's local variables by reference, and those are gone by now, so
        // it is cleared before anything could run another frame.
        on_frame = nullptr;
        set_metaserver_test_sender(nullptr);
        frames.reset();
    }
    std::unique_ptr<dialog_frames> frames;
    network_player_data player = {};
};
}  // namespace

TEST_F(connecting_dialog, cancelling_ends_the_login_and_a_refused_password_is_shown_before_returning)
{
    EXPECT_STREQ(get_string_from_list(get_string_list('smni'), 0), "Connecting to the game finder...");
    EXPECT_STREQ(get_string_from_list(get_string_list('smni'), 164), "The game finder service has been shut down.");

    set_metaserver_test_sender(silent_server);
    i32 dialogs_seen = 0;
    dialog *last = nullptr;
    // Counts a dialog whenever the window differs from that of the previous frame, and clicks item
    // 2 on every fifth frame. The same hook serves both halves of the test, so it clicks in the
    // connecting dialog and in the message alike.
    on_frame = [&](dialog *window) {
        if (window != last) dialogs_seen++;
        last = window;
        if (frames_run % 5 == 0) click_dialog_item(window, nullptr, 2);
    };
    // A cancelled login returns 0. It must also leave no dialog open, no connection and no login
    // status behind.
    EXPECT_EQ(connect_to_metaserver(0, &player), 0);
    EXPECT_EQ(dialogs_seen, 1) << "a cancel shows no message";
    EXPECT_EQ(get_first_dialog(), nullptr);
    EXPECT_FALSE(metaserver_client_connected());
    EXPECT_EQ(get_metaserver_status_block()->login_status, METASERVER_STATUS_NONE);

    set_metaserver_test_sender(refusing_server);
    // The counters are reset because the hook still refers to them; without that, the dialog from
    // the first half would be counted again.
    dialogs_seen = 0;
    last = nullptr;
    frames_run = 0;
    // The refused password gives 2, distinct from the 0 of a cancel, and the call returns only
    // after its message has been shown and closed.
    EXPECT_EQ(connect_to_metaserver(0, &player), 2);
    EXPECT_EQ(dialogs_seen, 2) << "the connecting dialog, then the message";
    EXPECT_EQ(get_first_dialog(), nullptr);
    EXPECT_FALSE(metaserver_client_connected());
}

// A stored record is brought within bounds before anything reads its texts.
TEST(orbhaven_record, stored_values_out_of_bounds_are_reset)
{
    orbhaven_preferences record;
    orbhaven_preferences_defaults(&record);
    EXPECT_EQ(record.player_id, 0xFFFFFFFFu);
    EXPECT_EQ(record.options, 3);
    EXPECT_STREQ(record.host, "127.0.0.1:6321");
    // A new player has a name the others can read: the system's, as the account's.
    EXPECT_GT(strnlen(record.first_name, sizeof record.first_name), 0u);
    EXPECT_STREQ(record.first_name, record.user_name);
    // The four texts are filled to their last byte, so none has a terminator and reading one as a
    // string would run past its field.
    std::memset(record.password, 'p', sizeof record.password);
    std::memset(record.host, 'h', sizeof record.host);
    std::memset(record.user_name, 'u', sizeof record.user_name);
    std::memset(record.first_name, 'f', sizeof record.first_name);
    record.options = 16;
    record.logo_size = 4000;
    // Returns 1 when it had to change something. The password and the host go back to their
    // defaults, while the two names are kept and only cut to fit.
    EXPECT_EQ(validate_orbhaven_preferences(&record), 1);
    EXPECT_STREQ(record.password, "");
    EXPECT_STREQ(record.host, "127.0.0.1:6321");
    // strnlen returns the full size when it finds no zero, so a smaller result proves that the
    // text is terminated.
    EXPECT_LT(strnlen(record.user_name, sizeof record.user_name), sizeof record.user_name);
    EXPECT_EQ(strnlen(record.first_name, sizeof record.first_name), sizeof record.first_name - 1);
    // 16 is out of range for the options and falls back to the default 3, and the logo size of
    // 4000 falls back to 0.
    EXPECT_EQ(record.options, 3);
    EXPECT_EQ(record.logo_size, 0);
}

TEST(metaserver_descriptor, player_data_past_the_user_data_is_refused_and_passwords_are_cut)
{
    metaserver_login_descriptor descriptor;
    // One byte more than the user data can hold. The call below passes the exact size, so both
    // sides of the limit are covered.
    std::vector<u8> data(METASERVER_USER_DATA_SIZE + 1, 7);
    EXPECT_FALSE(fill_metaserver_login_descriptor(&descriptor, data.data(), i32(data.size()), "ottilie", "secret"));
    ASSERT_TRUE(fill_metaserver_login_descriptor(&descriptor, data.data(), METASERVER_USER_DATA_SIZE, "ottilie",
                                                 "a password of twenty six"));
    // The first fifteen characters, spaces included, are what remains of the password.
    EXPECT_STREQ(descriptor.password, "a password of t");
    EXPECT_STREQ(descriptor.product_id, "KEST3");
    EXPECT_EQ(descriptor.user_data_length, METASERVER_USER_DATA_SIZE);
    EXPECT_EQ(descriptor.flags, 1u);
}
