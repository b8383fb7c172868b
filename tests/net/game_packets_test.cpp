/*
 * Checks the game packet code from single packets up to whole processes. The first tests build
 * packets in the machine's byte order, swap them to big-endian and back, and damage them to see
 * them refused. The clock tests turn milliseconds into ticks. The host tests then pass packets
 * straight to the host handler in one process, move a fake clock by hand and collect what comes
 * back over loopback. The last tests start separate peer processes and compare the command streams
 * they logged. The in-process host tests share global state, namely the fake time, the received
 * packets, the clock source and the packet library, so only one hosted game may exist at a time.
 */
#include "net/game_packets.h"

#include "core/commands.h"
#include "core/game_data.h"
#include "platform/sockets.h"
#include "support/net_peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The copy through memcpy allows any offset, aligned or not, and keeps the machine's own byte
// order. It is meant for packets that have not been swapped, or have been swapped back.
u16 host_u16(const u8 *at) { u16 value; std::memcpy(&value, at, 2); return value; }
u32 host_u32(const u8 *at) { u32 value; std::memcpy(&value, at, 4); return value; }
// Puts the value together from single bytes, high byte first, so the result is the same on any
// machine. The bytes 01 02 give 0x0102, where host_u16 gives 0x0201 on a little-endian one.
u16 wire_u16(const u8 *at) { return u16((at[0] << 8) | at[1]); }
u32 wire_u32(const u8 *at) { return (u32(at[0]) << 24) | (u32(at[1]) << 16) | (u32(at[2]) << 8) | at[3]; }

// Runs a builder on a full-size buffer and cuts the result to the length it returns. The 0xCD
// filling keeps a byte the builder forgot from passing as a deliberate zero. A length of zero or
// less gives an empty packet, which then fails the callers' length or validity checks.
std::vector<u8> built(const std::function<i32(u8 *)> &build)
{
    std::vector<u8> packet(MAXIMUM_PACKET_SIZE, 0xCD);
    i32 length = build(packet.data());
    packet.resize(size_t(length > 0 ? length : 0));
    return packet;
}

network_game_record sample_record()
{
    network_game_record record;
    // Clears the whole record first, so that no field or padding byte is left undefined when the
    // tests copy or compare it.
    std::memset(&record, 0, sizeof record);
    std::strcpy(record.name, "Ashford raid");
    std::strcpy(record.description, "Valley of the Kest");
    std::strcpy(record.password, "sesame");
    // The defaults replace the whole parameter block, so this has to come before the single fields
    // below are set; after them it would wipe their values.
    record.parameters = default_game_setup;
    record.parameters.head.game_kind = 1;
    record.parameters.head.network_game_type = 0x0607;
    record.parameters.head.mesh_tag = 0x30317975;  // '01yu'
    record.parameters.head.random_seed = 0x12345678;
    // One odd byte far inside the block makes a copy that stops early, or lands at the wrong
    // place, fail the memcmp of the parameters.
    record.parameters.rest[100] = 0xAB;
    record.game_identifier = 0x11223344;
    record.plugin_checksum = 0x55667788;
    // The password flag is left out on purpose: the tests expect the builder to add it by itself
    // because a password is set.
    record.flags = NETWORK_GAME_RECORD_IN_PROGRESS;
    record.description_value = 0x5A;
    return record;
}

}  // namespace

// Every type goes to the wire and back unchanged, with its fields big-endian
// on the wire at their offsets (values chosen so a missed swap shows).
TEST(game_packets, every_type_round_trips_through_the_wire_with_its_fields_big_endian)
{
    packet_colour colour = {0x0102, 0x0304, 0x0506, 0x0708};
    u8 command[12];
    // The command is 12 bytes, an 8-byte header and 4 bytes of body. In the packet it starts at
    // offset 8, so its size is checked there and its time at offset 12.
    set_command_header(command, {12, 3, 5, 0x0A0B0C0D});
    std::memcpy(command + 8, "\x01\x02\x03\x04", 4);
    const u8 key[LOGO_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};
    const u8 data[5] = {9, 8, 7, 6, 5};
    network_game_record record = sample_record();
    network_player_data player = {};
    player.requested_team = 0x0102;
    player.captain_identifier = 0x03040506;
    std::strcpy(player.appearance.player_name, "ann");
    player.appearance.primary_colour[0] = 0x1234;

    // The expected lengths are written as fixed part plus texts, each text with its NUL. Chat is
    // 56 + 3 for "hi"; the game description is 2116 + 13 + 19 for the 12 and 18 characters of the
    // sample's name and description.
    struct row {
        const char *label;
        // The builders capture the locals above by reference, so they may only run while this
        // test's scope is alive, as the loop below does.
        std::function<i32(u8 *)> build;
        i32 length;
        std::vector<std::pair<i32, u32>> wire_u16s, wire_u32s;  // offset, value on the wire
    } rows[] = {
        {"chat", [&](u8 *p) { return build_chat_packet(p, 3, "ann", colour, 1, CHAT_TO_PLAYER, 0x0203, "hi"); },
         56 + 3, {{40, 0x0102}, {46, 0x0708}, {48, 1}, {50, 1}, {52, 0x0203}}, {}},
        {"commands", [&](u8 *p) { return build_commands_packet(p, 0xFE, command); }, 20, {{8, 12}}, {{12, 0x0A0B0C0D}}},
        {"configuration", [](u8 *p) { return build_configuration_packet(p, 0xFF, 1, 0x0102, 0x03040506); }, 16,
         {{8, 1}, {10, 0x0102}}, {{12, 0x03040506}}},
        {"player data", [&](u8 *p) { return build_player_data_packet(p, 2, 0x0102, 1, data, 5); }, 17,
         {{8, 0x0102}, {10, 1}}, {}},
        {"go", [](u8 *p) { return build_go_packet(p, 0xFF); }, 8, {}, {}},
        {"clock control", [](u8 *p) { return build_clock_control_packet(p, 0xFE, NETWORK_CLOCK_STOP); }, 10,
         {{8, 1}}, {}},
        {"game description", [&](u8 *p) { return build_game_description_packet(p, 0xFF, &record); },
         2116 + 13 + 19, {{8, 1}, {10, 0x0607}, {2112, NETWORK_GAME_RECORD_IN_PROGRESS | NETWORK_GAME_RECORD_HAS_PASSWORD}},
         {{20, 0x30317975}, {32, 0x12345678}, {2100, 0x11223344}, {2104, 0x55667788}}},
        {"player information", [&](u8 *p) { return build_player_information_packet(p, 0xFF, 0x0203, &player); },
         186, {{8, 0x0203}, {12, 172}, {14, 0x0102}, {148 + 14, 0x1234}}, {{22, 0x03040506}}},
        {"logo request", [&](u8 *p) { return build_logo_request_packet(p, 4, key); }, 16, {}, {}},
        {"logo", [&](u8 *p) { return build_logo_packet(p, 4, key, data, 5); }, 21, {}, {}},
        {"authentication", [](u8 *p) { return build_authentication_packet(p, 0xFE, 0x01020304); }, 12, {},
         {{8, 0x01020304}}},
    };
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.label);
        std::vector<u8> packet = built(entry.build);
        ASSERT_EQ(i32(packet.size()), entry.length);
        // Validity is checked while the packet is still in the machine's order, before the swap.
        EXPECT_TRUE(game_packet_is_valid(packet.data(), entry.length));
        // Keeps the packet as it was built; after both swaps it has to match this copy byte for
        // byte, so bytes the offset lists leave out are covered as well.
        std::vector<u8> memory = packet;
        // The last argument gives the direction: false goes from the machine's order to the wire,
        // true comes back from it.
        ASSERT_TRUE(byte_swap_game_packet(packet.data(), entry.length, false));
        // The length word at offset 2 belongs to the common header and is swapped like the other
        // fields, so it is read here in wire order.
        EXPECT_EQ(wire_u16(packet.data() + 2), entry.length);
        // On a little-endian machine a field that was not swapped, or swapped twice, shows up
        // reversed: 0x0102 would read as 0x0201.
        for (auto [offset, value] : entry.wire_u16s) EXPECT_EQ(wire_u16(packet.data() + offset), value) << offset;
        for (auto [offset, value] : entry.wire_u32s) EXPECT_EQ(wire_u32(packet.data() + offset), value) << offset;
        ASSERT_TRUE(byte_swap_game_packet(packet.data(), entry.length, true));
        EXPECT_EQ(packet, memory);
    }
}

TEST(game_packets, the_description_carries_the_password_flag_but_never_the_password)
{
    network_game_record record = sample_record();
    std::vector<u8> packet = built([&](u8 *p) { return build_game_description_packet(p, 0xFF, &record); });
    // Built from the iterators, the string keeps the zero bytes inside the packet. Built from a
    // plain pointer it would end at the first NUL and the search would miss nearly all of the
    // packet.
    std::string sent(packet.begin(), packet.end());
    EXPECT_EQ(sent.find("sesame"), std::string::npos);

    network_game_record received;
    // The filling makes leftovers visible: a field the reader neither sets nor clears would still
    // hold 0x77 bytes below. The password is set after it, since it is the one field expected to
    // survive the read.
    std::memset(&received, 0x77, sizeof received);
    std::strcpy(received.password, "mine");
    ASSERT_TRUE(read_game_description(packet.data(), i32(packet.size()), &received));
    EXPECT_STREQ(received.password, "mine");  // the local password stays
    EXPECT_STREQ(received.name, "Ashford raid");
    EXPECT_STREQ(received.description, "Valley of the Kest");
    // The sample record only has the in-progress flag, so the second flag must have been added
    // while the packet was built.
    EXPECT_EQ(received.flags, NETWORK_GAME_RECORD_IN_PROGRESS | NETWORK_GAME_RECORD_HAS_PASSWORD);
    EXPECT_EQ(received.game_identifier, 0x11223344u);
    EXPECT_EQ(received.plugin_checksum, 0x55667788u);
    EXPECT_EQ(received.description_value, 0x5Au);
    EXPECT_EQ(std::memcmp(&received.parameters, &record.parameters, sizeof record.parameters), 0);
    EXPECT_EQ(received.ping, 0);  // the rest of the record is cleared

    std::strcpy(record.password, "");
    packet = built([&](u8 *p) { return build_game_description_packet(p, 0xFF, &record); });
    // Reads into the same record as before, which still has the password flag set. The flags must
    // therefore be replaced by those of the packet, not merged with them.
    ASSERT_TRUE(read_game_description(packet.data(), i32(packet.size()), &received));
    EXPECT_EQ(received.flags, NETWORK_GAME_RECORD_IN_PROGRESS);

    // A long name from a peer is cut to 31 characters, a long description to 63.
    std::string name(40, 'n'), description(80, 'd');
    // Keeps a valid fixed part and puts new texts after it, 40 and 80 characters with a NUL each,
    // which no builder call here would produce from a record.
    std::vector<u8> forged(packet.begin(), packet.begin() + GAME_DESCRIPTION_FIXED_SIZE);
    forged.insert(forged.end(), name.begin(), name.end());
    forged.push_back(0);
    forged.insert(forged.end(), description.begin(), description.end());
    forged.push_back(0);
    // The length word has to follow the new size, the fixed part plus 41 plus 81, or the packet
    // could be refused for its length before the texts are cut. It is stored in the machine's
    // order because this packet was never swapped.
    u16 length = u16(forged.size());
    std::memcpy(forged.data() + 2, &length, 2);
    ASSERT_TRUE(read_game_description(forged.data(), length, &received));
    EXPECT_EQ(std::string(received.name), name.substr(0, 31));
    EXPECT_EQ(std::string(received.description), description.substr(0, 63));
}

// Fixed parts read without a minimum, texts without their NUL and a command
// whose own size passes the packet would all read past the bytes received.
TEST(game_packets, malformed_packets_are_refused_before_anything_reads_them)
{
    packet_colour colour = {1, 2, 3, 4};
    std::vector<u8> chat = built([&](u8 *p) { return build_chat_packet(p, 0xFF, "ann", colour, 0, 2, 0xFFFF, "x"); });
    u8 command[8];
    // A size of 8 is a bare header, the smallest command there is. The rows below move it by one
    // each way: 9 is more than the packet carries and 7 is less than the header needs.
    set_command_header(command, {8, 0, -1, 0});
    std::vector<u8> commands = built([&](u8 *p) { return build_commands_packet(p, 0xFE, command); });
    network_game_record record = sample_record();
    std::vector<u8> description = built([&](u8 *p) { return build_game_description_packet(p, 0xFF, &record); });

    // Each row starts from a valid packet and makes one change to it. The changes poke the low
    // byte of a 16-bit word at its first address, so they expect a little-endian machine.
    struct row {
        const char *label;
        std::vector<u8> packet;
        std::function<void(std::vector<u8> &)> change;
    } rows[] = {
        {"chat without its text's NUL", chat, [](std::vector<u8> &p) { p.back() = 'y'; }},
        {"chat shorter than its fixed part", chat, [](std::vector<u8> &p) { p.resize(40); }},
        {"command larger than the packet", commands, [](std::vector<u8> &p) { p[8] = 9; p[9] = 0; }},
        {"command smaller than its header", commands, [](std::vector<u8> &p) { p[8] = 7; p[9] = 0; }},
        {"command cut short", commands, [](std::vector<u8> &p) { p.resize(12); }},
        {"clock control without its value", built([](u8 *p) { return build_go_packet(p, 0xFE); }),
         [](std::vector<u8> &p) { p[0] = GAME_PACKET_CLOCK_CONTROL; }},
        {"description without the name's NUL", description,
         [](std::vector<u8> &p) { std::fill(p.begin() + GAME_DESCRIPTION_FIXED_SIZE, p.end(), 'z'); }},
        {"description without its texts", description, [](std::vector<u8> &p) { p.resize(GAME_DESCRIPTION_FIXED_SIZE); }},
        {"player data over 512 bytes", built([](u8 *p) { return build_player_data_packet(p, 1, 1, 0, nullptr, 0); }),
         [](std::vector<u8> &p) { p.resize(12 + 513); }},
        {"logo over 2048 bytes", built([](u8 *p) { return build_logo_request_packet(p, 1, (const u8 *)"12345678"); }),
         [](std::vector<u8> &p) { p[0] = GAME_PACKET_LOGO; p.resize(16 + 2049); }},
        {"player information of another size", built([](u8 *p) {
             // The builder writes the data size 172 at offset 12. The row lowers it to 171 while
             // the packet keeps its full 186 bytes, so the size has to match exactly and not
             // merely fit.
             network_player_data player = {};
             return build_player_information_packet(p, 0xFF, 1, &player);
         }), [](std::vector<u8> &p) { p[12] = 171; }},
        {"type 10", built([](u8 *p) { return build_go_packet(p, 0xFF); }), [](std::vector<u8> &p) { p[0] = 10; }},
        {"type 12", built([](u8 *p) { return build_go_packet(p, 0xFF); }), [](std::vector<u8> &p) { p[0] = 12; }},
    };
    for (row &entry : rows) {
        SCOPED_TRACE(entry.label);
        // The untouched packet must pass first; otherwise the refusal below could have another
        // cause than the row's change.
        ASSERT_TRUE(game_packet_is_valid(entry.packet.data(), i32(entry.packet.size())));
        entry.change(entry.packet);
        // Brings the length word in line with the changed packet. Without this every row that
        // resizes its packet would be refused for the mismatch alone, and the check it is meant
        // for would never be reached.
        u16 length = u16(entry.packet.size());
        std::memcpy(entry.packet.data() + 2, &length, 2);
        EXPECT_FALSE(game_packet_is_valid(entry.packet.data(), length));
    }
    // The swap refuses a length word that is not the packet's length, a
    // packet shorter than its type's fixed part and types past the table.
    std::vector<u8> wire = description;
    // The packet goes to wire order first, because the next call swaps from the wire. That call
    // passes one byte less than the length word says and must fail.
    ASSERT_TRUE(byte_swap_game_packet(wire.data(), i32(wire.size()), false));
    EXPECT_FALSE(byte_swap_game_packet(wire.data(), i32(wire.size()) - 1, true));
    // This packet is laid out in wire order, so the low bytes of type and length are at offsets 1
    // and 3. Its length word is right, 20 for 20 bytes, which leaves the missing fixed part as the
    // reason to refuse it.
    std::vector<u8> short_packet(20, 0);
    short_packet[1] = GAME_PACKET_GAME_DESCRIPTION;
    short_packet[3] = 20;
    EXPECT_FALSE(byte_swap_game_packet(short_packet.data(), 20, true));
    short_packet[1] = 12;
    // Copied after the type was changed, so the comparison shows that a refused swap leaves the
    // bytes as they were.
    std::vector<u8> before = short_packet;
    EXPECT_FALSE(byte_swap_game_packet(short_packet.data(), 20, true));
    EXPECT_EQ(short_packet, before);
}

TEST(game_packets, the_game_finder_chat_record_swaps_all_but_the_colour_flags)
{
    u8 record[64];
    packet_colour colour = {0x0102, 0x0304, 0x0506, 0x0708};
    i32 length = build_game_finder_chat_record(record, sizeof record, colour, 0x090A, 0x0B0C0D0E, 0x0F101112, "ann",
                                               "hello");
    // The texts follow the 24 fixed bytes, each with its NUL: "ann" takes 4 and "hello" 6, which
    // puts the second text at offset 28 and makes 34 in all.
    ASSERT_EQ(length, 24 + 4 + 6);
    EXPECT_STREQ(reinterpret_cast<const char *>(record + 24), "ann");
    EXPECT_STREQ(reinterpret_cast<const char *>(record + 28), "hello");
    byte_swap_game_finder_chat_record(record);
    EXPECT_EQ(wire_u16(record + 2), 34);
    EXPECT_EQ(wire_u16(record + 4), 0x0102);
    EXPECT_EQ(wire_u16(record + 8), 0x0506);
    // This word is read in the machine's order on purpose: it is the one colour field the swap
    // leaves alone, while its neighbours at 4 and 8 are turned.
    EXPECT_EQ(host_u16(record + 10), 0x0708);
    EXPECT_EQ(wire_u16(record + 12), 0x090A);
    EXPECT_EQ(wire_u32(record + 16), 0x0B0C0D0Eu);
    EXPECT_EQ(wire_u32(record + 20), 0x0F101112u);
    // The record needs 34 bytes, so a buffer of 33 is one too small and the builder returns 0.
    EXPECT_EQ(build_game_finder_chat_record(record, 33, colour, 0, 0, 0, "ann", "hello"), 0);
    // Records of another type are left as they are.
    u8 other[24] = {0, 1, 0, 24};
    u8 copy[24];
    std::memcpy(copy, other, sizeof copy);
    byte_swap_game_finder_chat_record(other);
    EXPECT_EQ(std::memcmp(other, copy, sizeof copy), 0);
}

TEST(network_clock, counts_thirty_ticks_a_second_across_the_wrap_and_past_forty_hours)
{
    // Ticks are the elapsed milliseconds times 30 divided by 1000, rounded down: 133 ms is 3.99
    // and gives 3, 134 ms is 4.02 and gives 4. The unsigned difference carries across the wrap, as
    // 0 minus 0xFFFFFF9C is 100. Forty hours are 144,000,000 ms, and 30 times that is
    // 4,320,000,000, just past what 32 bits hold, so the product needs 64 bits.
    struct row {
        u32 start, now, ticks;
    } rows[] = {
        {1000, 1100, 3},
        {1000, 1133, 3},
        {1000, 1134, 4},
        {0xFFFFFF9Cu, 0x00000000u, 3},                 // 100 ms across the tick count's wrap
        {0xFFFFF000u, 0x00001000u, 8192 * 30 / 1000},
        {5, 5 + 40u * 3600 * 1000, 40u * 3600 * 30},  // u32 arithmetic would have overflowed
        {7, 7 + 0xFFFFFFFFu, u32(u64(0xFFFFFFFFu) * 30 / 1000)},
    };
    for (const row &entry : rows)
        EXPECT_EQ(network_clock_ticks(entry.start, entry.now), entry.ticks) << entry.start << " " << entry.now;
}

// ---------------------------------------------------------------- the host, in one process over loopback

namespace {

// The host tests' only source of time. It moves when a test adds to it, so the expected stamps are
// exact however slow the machine is.
u32 fake_now = 0;
u32 fake_clock() { return fake_now; }
std::vector<std::vector<u8>> received;

// The library's receive callback. It copies the packet, so the tests can look at it long after the
// callback has returned.
void collect(networking_library *, const u8 *packet, i32 length)
{
    received.emplace_back(packet, packet + length);
}

// A networked host that has joined its own game as a player, so whatever it relays to everyone
// also comes back to collect. The constructor resets the shared state and the destructor detaches
// it again, which lets each test start with a stopped clock and no packets.
struct hosted_game {
    protocol_config config = 0;
    networking_library *library = nullptr;

    hosted_game()
    {
        initialize_network_protocols();
        received.clear();
        // Starts 256 ms below 0x80000000, so tests that move the time further cross the point
        // where a signed comparison would turn negative.
        fake_now = 0x7FFFFF00;
        set_network_clock_source(fake_clock);
        stop_network_clock();
        protocol_create_config(INET_MODULE_TYPE, 0x6B747374, "packets test", nullptr, &config);
        inet_set_config_host(config, "");
        inet_set_config_port(config, 0);
        // The 172 given here is the size of the player data block passed to the join below.
        library = new_networking_library(LIBRARY_KIND_NETWORKED, 64 * 1024, 64 * 1024, collect, nullptr, 172, nullptr,
                                         0, 0);
        char message[128];
        u8 player[172] = {};
        host_network_game(library, config, "", 0x6B747374, message, sizeof message);
        join_network_game(library, config, "host", "", player, 172, message, sizeof message, true);
        set_game_packet_library(library);
        // Lets the packets caused by the join arrive and then throws them away, so a test only
        // sees what it caused itself.
        pump();
        received.clear();
    }
    ~hosted_game()
    {
        // The host code loses its pointer to the library before the library is disposed of. The
        // config goes last, after the library that was hosting with it.
        set_game_packet_library(nullptr);
        set_network_clock_source(nullptr);
        stop_network_clock();
        char message[128];
        leave_network_game(library, message, sizeof message);
        dispose_networking_library(library);
        protocol_dispose_config(config);
    }
    void pump()
    {
        // A relayed packet has to be sent and then received again, so one pass may not be enough
        // to bring it back.
        for (int pass = 0; pass < 4; pass++) idle_networking_library(library);
    }
    // The packets of one type that came back to the host's own player.
    std::vector<std::vector<u8>> take(u16 type)
    {
        // Pumps first, so that relays still under way are counted.
        pump();
        std::vector<std::vector<u8>> result;
        for (const std::vector<u8> &packet : received)
            if (host_u16(packet.data()) == type) result.push_back(packet);
        // Clears packets of other types too, so a test interested in two types cannot get them
        // from two calls in a row.
        received.clear();
        return result;
    }
};

// Hands a packet to the host handler as if the given player had sent it, without the network in
// between. Sender 0 is the host's own player. The packet is taken by value, so the handler works
// on a copy. In these tests 1 means the host took the packet, even if it then dropped it, and 0
// that it was not addressed to the host.
i32 offer(std::vector<u8> packet, u8 sender, u8 destination = PACKET_TO_HOST)
{
    return handle_host_packet(packet.data(), i32(packet.size()), destination, sender);
}

std::vector<u8> command_packet(u8 type, i8 player, u16 size = 12)
{
    // Fills the command with 0x42 and then writes the header over its first 8 bytes, so the size
    // must be at least 8. The time 0xDEAD is a marker the host has to replace with its own clock.
    std::vector<u8> command(size, 0x42);
    set_command_header(command.data(), {size, type, player, 0xDEAD});
    return built([&](u8 *p) { return build_commands_packet(p, PACKET_TO_HOST, command.data()); });
}

std::vector<u8> clock_packet(u16 value)
{
    return built([&](u8 *p) { return build_clock_control_packet(p, PACKET_TO_HOST, value); });
}

}  // namespace

TEST(host_packets, commands_are_stamped_with_the_clock_and_their_sender_and_relayed_to_everyone)
{
    hosted_game game;
    EXPECT_EQ(offer(clock_packet(NETWORK_CLOCK_START), 0), 1);
    ASSERT_TRUE(network_clock_running());
    fake_now += 100;
    EXPECT_EQ(offer(command_packet(7, -1), 3), 1);
    // The host's own "player left" keeps the player it names; anyone else's is stamped with its sender.
    EXPECT_EQ(offer(command_packet(10, 5), 0), 1);
    EXPECT_EQ(offer(command_packet(10, 5), 4), 1);
    std::vector<std::vector<u8>> relayed = game.take(GAME_PACKET_COMMANDS);
    ASSERT_EQ(relayed.size(), 3u);
    struct expected {
        u8 type;
        i8 player;
    } rows[] = {{7, 3}, {10, 5}, {10, 4}};
    for (size_t index = 0; index < 3; index++) {
        // The command begins after the packet's 8-byte header.
        const u8 *command = relayed[index].data() + 8;
        EXPECT_EQ(relayed[index][4], PACKET_TO_ALL);
        EXPECT_EQ(get_command_type(command), rows[index].type);
        EXPECT_EQ(get_command_player(command), rows[index].player);
        EXPECT_EQ(get_command_time(command), 3u);  // 100 ms after the start
        EXPECT_EQ(get_command_size(command), 12);
        // The last body byte shows that stamping changed the header and left the body alone.
        EXPECT_EQ(command[11], 0x42);
    }

    // Not addressed to the host's library: not the host's business.
    EXPECT_EQ(offer(command_packet(7, -1), 3, 2), 0);
    // A chat to the host's library is taken and dropped.
    packet_colour colour = {};
    EXPECT_EQ(offer(built([&](u8 *p) { return build_chat_packet(p, 0xFE, "a", colour, 0, 2, 0xFFFF, "x"); }), 3), 1);
    // A command larger than its packet is dropped, not relayed.
    std::vector<u8> oversized = command_packet(7, -1);
    // Claims 200 bytes in a packet of 20; the size is written low byte first.
    oversized[8] = 200;
    oversized[9] = 0;
    EXPECT_EQ(offer(oversized, 3), 1);
    EXPECT_TRUE(game.take(GAME_PACKET_COMMANDS).empty());
    EXPECT_TRUE(received.empty());
}

TEST(host_packets, only_the_hosts_own_player_starts_or_stops_the_clock)
{
    hosted_game game;
    // The host takes the packet, hence the 1, but ignores what it asks for because the sender is
    // not player 0.
    EXPECT_EQ(offer(clock_packet(NETWORK_CLOCK_START), 2), 1);
    EXPECT_FALSE(network_clock_running());
    offer(clock_packet(NETWORK_CLOCK_START), 0);
    ASSERT_TRUE(network_clock_running());
    fake_now += 1000;
    // A forged restart would send every later stamp back in time; a forged stop would stall everyone.
    offer(clock_packet(NETWORK_CLOCK_START), 2);
    offer(clock_packet(NETWORK_CLOCK_STOP), 2);
    EXPECT_TRUE(network_clock_running());
    // 1000 ms after the only start that counted are 30 ticks; a restart by player 2 would have
    // brought the clock back to 0.
    EXPECT_EQ(network_clock(), 30u);
    offer(clock_packet(NETWORK_CLOCK_STOP), 0);
    EXPECT_FALSE(network_clock_running());
}

TEST(host_packets, a_keep_alive_goes_out_after_four_quiet_ticks)
{
    hosted_game game;
    send_keep_alive();  // the clock is stopped: nothing
    EXPECT_TRUE(game.take(GAME_PACKET_COMMANDS).empty());
    offer(clock_packet(NETWORK_CLOCK_START), 0);
    // 133 ms are still only 3 ticks. The one millisecond added below reaches the fourth and with
    // it the first keep-alive.
    fake_now += 133;
    send_keep_alive();
    EXPECT_TRUE(game.take(GAME_PACKET_COMMANDS).empty());
    fake_now += 1;
    send_keep_alive();
    std::vector<std::vector<u8>> relayed = game.take(GAME_PACKET_COMMANDS);
    ASSERT_EQ(relayed.size(), 1u);
    const u8 *command = relayed[0].data() + 8;
    // A keep-alive is a bare command header of type 0, without a body, that only carries the time.
    EXPECT_EQ(get_command_size(command), COMMAND_HEADER_SIZE);
    EXPECT_EQ(get_command_type(command), 0);
    EXPECT_EQ(get_command_time(command), 4u);
    // The keep-alive counts as a relay: the next one waits four more ticks.
    fake_now += 100;
    // 234 ms after the start is tick 7, three after the keep-alive at tick 4, so nothing is due
    // yet.
    send_keep_alive();
    EXPECT_TRUE(game.take(GAME_PACKET_COMMANDS).empty());
    // So does a player's command.
    fake_now += 34;
    // This arrives at 268 ms, tick 8, when a keep-alive would be due. The 100 ms added afterwards
    // lead to tick 11, again only three ticks later.
    offer(command_packet(7, -1), 1);
    EXPECT_EQ(game.take(GAME_PACKET_COMMANDS).size(), 1u);
    fake_now += 100;
    send_keep_alive();
    EXPECT_TRUE(game.take(GAME_PACKET_COMMANDS).empty());
}

// ---------------------------------------------------------------- four real peers

namespace {

// One command as a peer logged it. The full line is kept for comparing streams between peers, the
// parsed numbers for checking order and sender.
struct relayed_command {
    std::string line;
    u32 time;
    u32 tag;
    int player;
};

std::vector<relayed_command> relayed_commands(const peer_process &peer)
{
    std::vector<relayed_command> result;
    for (const std::string &line : lines_starting(log_lines(peer), "game type=1 ")) {
        relayed_command entry{line, 0, 0, 0};
        // Scanning starts at "player=" and fills the three numbers in that order; those after a
        // failed match keep the zero they were given above.
        std::sscanf(line.c_str() + line.find("player="), "player=%d time=%u tag=%u", &entry.player, &entry.time,
                    &entry.tag);
        result.push_back(entry);
    }
    return result;
}

std::vector<std::string> lines_of(const std::vector<relayed_command> &commands)
{
    std::vector<std::string> lines;
    for (const relayed_command &entry : commands) lines.push_back(entry.line);
    return lines;
}

// Peers leave at slightly different times: the shorter stream must be the start of the longer.
void expect_same_stream(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    // Compares only as far as both streams reach, so an extra tail on either side is accepted,
    // while a missing, extra or changed line within the common part is not.
    size_t common = std::min(a.size(), b.size());
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + common, b.begin()));
}

}  // namespace

TEST(host_packets, four_peers_log_one_stamped_stream_that_never_goes_back)
{
    // Each joiner leaves once its commands came back, the host once they all
    // left; the limits only end a stuck run.
    peer_game_folder folder;
    // Four players are the host and its three joiners. No peer sends its commands before all are
    // there, so every joiner can see the stream from the same start.
    peer_process host = start_peer(folder.path, "host",
                                   {"--host", "--clock", "--port-file", folder.path + "/port", "--name", "host",
                                    "--run-ms", "120000", "--send-after-players", "4", "--until-alone"});
    u16 port = wait_for_port(folder.path + "/port");
    ASSERT_NE(port, 0);
    std::string address = "127.0.0.1:" + std::to_string(port);
    std::vector<peer_process> joiners;
    for (const char *name : {"ann", "bob", "cat"})
        joiners.push_back(start_peer(folder.path, name,
                                     {"--join", address, "--name", name, "--send-after-players", "4", "--commands",
                                      "25", "--until-commands-back", "--run-ms", "110000"}));
    // The joiners are waited for first because the host stays until it is alone. Each wait is
    // longer than the peer's own run limit, so a stuck peer can end by itself.
    for (peer_process &joiner : joiners) wait_peer(joiner, 120);
    wait_peer(host, 130);
    EXPECT_EQ(host.exit_status, 0);

    std::vector<relayed_command> reference = relayed_commands(host);
    ASSERT_FALSE(reference.empty());
    // Keep-alives hold every gap to 4 ticks while the host's loop keeps up (5
    // where the keep-alive reads the clock just past a tick the loop read).
    // A longer gap only comes where the host's loop was not run for a whole
    // tick, as a busy machine does now and then: the host logs those passes.
    std::vector<std::pair<u32, u32>> late;
    // Each of these lines gives the ticks between which the host's loop did not run. Lines without
    // both numbers are skipped.
    for (const std::string &line : lines_starting(log_lines(host), "late ")) {
        u32 from = 0, to = 0;
        if (std::sscanf(line.c_str(), "late from=%u to=%u", &from, &to) == 2) late.emplace_back(from, to);
    }
    for (size_t index = 1; index < reference.size(); index++) {
        const u32 before = reference[index - 1].time, after = reference[index].time;
        ASSERT_GE(after, before) << reference[index].line;
        if (after - before <= 5) continue;
        // A late pass excuses the gap only if the two overlap. For a gap from 100 to 110, a pass
        // from 104 to 108 counts, while one from 90 to 100 ends where the gap begins and does not.
        const bool host_was_late = std::any_of(late.begin(), late.end(), [&](const std::pair<u32, u32> &pass) {
            return pass.first < after && pass.second > before;
        });
        EXPECT_TRUE(host_was_late) << "a gap of " << after - before << " ticks with the host's loop running: "
                                   << reference[index].line;
    }
    for (peer_process &joiner : joiners) {
        EXPECT_EQ(joiner.exit_status, 0);
        std::vector<relayed_command> stream = relayed_commands(joiner);
        expect_same_stream(lines_of(stream), lines_of(reference));
        // Each joiner's 25 commands came back to it, stamped with its identifier, in order.
        std::vector<std::string> joined = lines_starting(log_lines(joiner), "joined id=");
        ASSERT_EQ(joined.size(), 1u);
        // Skips the 10 characters of "joined id=" to reach the number.
        int identifier = std::atoi(joined[0].c_str() + 10);
        // Each joiner tags its commands from its identifier times 1000 upwards, so identifier 2
        // uses 2000 to 2024 for its 25 commands.
        u32 expected_tag = u32(identifier) * 1000;
        for (const relayed_command &entry : stream) {
            // Passes over commands whose tag is outside this joiner's thousand, as the stream
            // holds everyone's.
            if (entry.tag < u32(identifier) * 1000 || entry.tag >= u32(identifier) * 1000 + 1000) continue;
            EXPECT_EQ(entry.player, identifier);
            // The expected tag moves on with each match, so a lost, repeated or reordered command
            // fails here. The check after the loop catches commands missing from the end.
            EXPECT_EQ(entry.tag, expected_tag++);
        }
        EXPECT_EQ(expected_tag, u32(identifier) * 1000 + 25);
    }
}

TEST(host_packets, a_forged_clock_stop_or_oversized_command_changes_nobodys_stream)
{
    peer_game_folder folder;
    peer_process host = start_peer(folder.path, "host",
                                   {"--host", "--clock", "--port-file", folder.path + "/port", "--name", "host",
                                    "--run-ms", "7000", "--send-after-players", "3"});
    u16 port = wait_for_port(folder.path + "/port");
    ASSERT_NE(port, 0);
    std::string address = "127.0.0.1:" + std::to_string(port);
    peer_process honest = start_peer(folder.path, "honest",
                                     {"--join", address, "--name", "honest", "--send-after-players", "3",
                                      "--commands", "40", "--run-ms", "5000"});
    // The honest peer must be in the game before the rogue joins as the third player, the number
    // the others wait for before sending.
    ASSERT_TRUE(wait_for_line(honest, "joined id="));
    {
        raw_joiner rogue(port);
        rogue.join("rogue");
        // The forged packets wait until the host has logged this packet from its own player 0, and
        // then 300 ms more, so that they meet a game already under way.
        ASSERT_TRUE(wait_for_line(host, "host took type=5 from=0"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The bytes go out as they are written here, without the builders or the swap, so the
        // 16-bit value is given high byte first.
        rogue.send_packet(GAME_PACKET_CLOCK_CONTROL, PACKET_TO_HOST, {0, NETWORK_CLOCK_STOP});
        rogue.send_packet(GAME_PACKET_CLOCK_CONTROL, PACKET_TO_HOST, {0, NETWORK_CLOCK_START});
        // A command claiming 64 bytes inside a 20-byte packet.
        rogue.send_packet(GAME_PACKET_COMMANDS, PACKET_TO_HOST, {0, 64, 7, 0, 0, 0, 0, 0, 1, 2, 3, 4});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    wait_peer(honest);
    wait_peer(host);
    std::vector<relayed_command> reference = relayed_commands(host);
    // The honest peer runs for 5 seconds and the host for 7, so the host's log may go on after the
    // other has ended.
    std::vector<relayed_command> stream = relayed_commands(honest);
    expect_same_stream(lines_of(stream), lines_of(reference));
    ASSERT_GT(reference.size(), 10u);
    // The clock neither stopped nor restarted: stamps never go back and keep coming.
    for (size_t index = 1; index < reference.size(); index++)
        EXPECT_GE(reference[index].time, reference[index - 1].time) << reference[index].line;
    // 120 ticks are 4 seconds of game time, a stamp that a clock stopped or restarted early on
    // would not reach.
    EXPECT_GT(reference.back().time, 120u);
    // The oversized command had type 7, so no line with that command may appear in the host's
    // stream.
    for (const relayed_command &entry : reference) EXPECT_EQ(entry.line.find("command=7"), std::string::npos);
}
