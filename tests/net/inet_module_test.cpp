/*
 * Exercises the text and byte formats of the networking module, then opens real endpoints on top
 * of them. Configuration strings are TAB-separated key=value pairs: the first tests write and read
 * single pairs, and a later one turns a configuration into such a string and builds a second
 * configuration from it. Host texts and LAN packets are checked as plain conversions, without
 * sending anything. Configurations and endpoints are reached through handles that each test must
 * dispose or close itself. The config value calls and the packet checks report success as nonzero,
 * while the inet calls return 0 for success.
 */
#include "net/inet_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(config_strings, each_kind_reads_back_what_was_written)
{
    // Zeroed because the writer extends the string already in the buffer, so the first call needs
    // an empty one to add to.
    char buffer[256] = {};
    u32 small = 3453;
    u8 flag = 1;
    const u8 data[3] = {0x00, 0xAB, 0x7F};
    ASSERT_EQ(set_config_value(buffer, sizeof buffer, "name", CONFIG_STRING, "Kest game", 9), 1);
    ASSERT_EQ(set_config_value(buffer, sizeof buffer, "port", CONFIG_NUMBER, &small, 4), 1);
    ASSERT_EQ(set_config_value(buffer, sizeof buffer, "on", CONFIG_BOOLEAN, &flag, 1), 1);
    ASSERT_EQ(set_config_value(buffer, sizeof buffer, "blob", CONFIG_DATA, data, 3), 1);
    EXPECT_STREQ(buffer, "name=Kest game\tport=3453\ton=true\tblob=00AB7F");

    char text[32];
    i32 size = sizeof text;
    ASSERT_EQ(get_config_value(buffer, "name", CONFIG_STRING, text, &size), 1);
    EXPECT_STREQ(text, "Kest game");
    // The size goes in as the room available and comes back as the bytes stored, here 9 characters
    // plus the NUL. That is why it is set again before each read that follows.
    EXPECT_EQ(size, 10);
    u32 port = 0;
    size = 4;
    ASSERT_EQ(get_config_value(buffer, "port", CONFIG_NUMBER, &port, &size), 1);
    EXPECT_EQ(port, 3453u);
    u8 on = 0;
    size = 1;
    ASSERT_EQ(get_config_value(buffer, "on", CONFIG_BOOLEAN, &on, &size), 1);
    EXPECT_EQ(on, 1);
    u8 back[8] = {};
    size = sizeof back;
    ASSERT_EQ(get_config_value(buffer, "blob", CONFIG_DATA, back, &size), 1);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::memcmp(back, data, 3), 0);
    // Keys are whole and case-sensitive.
    size = sizeof text;
    EXPECT_EQ(get_config_value(buffer, "Name", CONFIG_STRING, text, &size), 0);
    EXPECT_EQ(get_config_value(buffer, "nam", CONFIG_STRING, text, &size), 0);
}

TEST(config_strings, reader_size_rules)
{
    // room is the byte count offered to the reader. The number row offers 3, one byte short of a
    // u32.
    struct row {
        const char *text;
        config_value_kind kind;
        i32 room;
        i32 result;
    } rows[] = {
        {"k=abcd", CONFIG_STRING, 5, 1},   // value and NUL fit exactly
        {"k=abcde", CONFIG_STRING, 5, 0},  // value of exactly the room: no NUL
        {"k=12", CONFIG_NUMBER, 3, 0},
        {"k=ABC", CONFIG_DATA, 8, 0},      // odd number of hex digits
        {"k=ABCD", CONFIG_DATA, 1, 0},     // two bytes into one
        {"k=ABCD", CONFIG_DATA, 2, 1},
        {"k=true", CONFIG_BOOLEAN, 0, 0},
        {"a=1\tk=x\t", CONFIG_STRING, 4, 1},  // a trailing TAB is accepted
    };
    for (const row &entry : rows) {
        // Larger than the biggest room in the table (8), so a reader that overran its stated room
        // would still write inside this array.
        u8 value[16] = {};
        i32 size = entry.room;
        EXPECT_EQ(get_config_value(entry.text, "k", entry.kind, value, &size), entry.result) << entry.text;
    }
}

TEST(config_strings, writer_replaces_in_place_and_refuses_what_does_not_fit)
{
    char buffer[32] = "a=1\tb=two\tc=3";
    ASSERT_EQ(set_config_value(buffer, sizeof buffer, "b", CONFIG_STRING, "a longer one", 12), 1);
    EXPECT_STREQ(buffer, "a=1\tb=a longer one\tc=3");
    ASSERT_EQ(set_config_value(buffer, sizeof buffer, "b", CONFIG_STRING, "", 0), 1);
    EXPECT_STREQ(buffer, "a=1\tb=\tc=3");
    // 31 characters and the NUL fill the buffer exactly; one more fails and leaves it alone.
    ASSERT_EQ(set_config_value(buffer, sizeof buffer, "b", CONFIG_STRING, "xxxxxxxxxxxxxxxxxxxxx", 21), 1);
    // "a=1", TAB and "b=" take 6 characters, the value 21, and TAB with "c=3" another 4: 31 in
    // all.
    EXPECT_EQ(std::strlen(buffer), 31u);
    EXPECT_EQ(set_config_value(buffer, sizeof buffer, "b", CONFIG_STRING, "xxxxxxxxxxxxxxxxxxxxxx", 22), 0);
    EXPECT_EQ(std::strlen(buffer), 31u);
    // Even an empty value needs a TAB, the key and '=', three characters that the full buffer no
    // longer has.
    EXPECT_EQ(set_config_value(buffer, sizeof buffer, "d", CONFIG_STRING, "", 0), 0);
    // Data over 256 bytes is refused; a trailing TAB is never doubled.
    u8 big[257] = {};
    // 256 bytes become 512 hex digits, 514 characters with "d=". There is ample room for 257 too,
    // so that refusal comes from the data limit and not from the buffer.
    char wide[1024] = {};
    EXPECT_EQ(set_config_value(wide, sizeof wide, "d", CONFIG_DATA, big, 257), 0);
    EXPECT_EQ(set_config_value(wide, sizeof wide, "d", CONFIG_DATA, big, 256), 1);
    char tabbed[32] = "a=1\t";
    ASSERT_EQ(set_config_value(tabbed, sizeof tabbed, "b", CONFIG_STRING, "2", 1), 1);
    EXPECT_STREQ(tabbed, "a=1\tb=2");
}

TEST(config_strings, a_configuration_round_trips_through_its_string)
{
    inet_config_handle config = 0;
    ASSERT_EQ(inet_create_config(nullptr, 'Kest', "A game name longer than thirty-one characters", &config), 0);
    // The default port is derived from the game identifier and falls between 1024 and 32759. Where
    // the compiler packs 'Kest' as 0x4B657374, the remainder is 6404 and the port 7428.
    EXPECT_EQ(inet_config_port(config), u16(1024 + u32('Kest') % 31736));
    inet_set_config_host(config, "127.0.0.1:5000");
    char text[1024];
    i32 length = sizeof text;
    ASSERT_EQ(inet_get_config_string(config, text, &length), 0);
    EXPECT_NE(std::string(text).back(), '\t');
    // The TABs in the pattern pin both ends of the value: the name is cut to exactly 31
    // characters.
    EXPECT_NE(std::strstr(text, "\tgameName=A game name longer than thirty-\tmode=3\t"), nullptr) << text;
    EXPECT_NE(std::strstr(text, "IPaddr=127.0.0.1:5000\t"), nullptr) << text;

    inet_config_handle copy = 0;
    // The identifier 0 and the empty name passed here must not show up in the copy. The comparison
    // below holds only if both are taken from the string.
    ASSERT_EQ(inet_create_config(text, 0, "", &copy), 0);
    char again[1024];
    i32 again_length = sizeof again;
    ASSERT_EQ(inet_get_config_string(copy, again, &again_length), 0);
    EXPECT_STREQ(again, text);

    i32 short_length = 10;
    EXPECT_EQ(inet_get_config_string(copy, again, &short_length), INET_ERROR_STRING_TOO_LONG);

    // A wrong type or version is refused.
    std::string wrong = text;
    // The replacement has the same 11 characters except for the last digit, so the version is the
    // only thing that differs from a string just accepted.
    wrong.replace(wrong.find("version=256"), 11, "version=257");
    inet_config_handle refused = 0;
    EXPECT_EQ(inet_create_config(wrong.c_str(), 0, "", &refused), INET_ERROR_BAD_CONFIG);
    EXPECT_EQ(inet_create_config("type=1", 0, "", &refused), INET_ERROR_BAD_CONFIG);

    // A disposed configuration's handle stays dead when its slot is reused.
    inet_dispose_config(copy);
    EXPECT_FALSE(inet_config_valid(copy));
    inet_config_handle reused = 0;
    ASSERT_EQ(inet_create_config(nullptr, 1, "", &reused), 0);
    // Asked again after the new configuration exists, because a handle that held only a slot
    // number would become valid again at this point.
    EXPECT_FALSE(inet_config_valid(copy));
    EXPECT_TRUE(inet_config_valid(reused));
    inet_dispose_config(reused);
    inet_dispose_config(config);
}

TEST(host_texts, addresses_ports_and_names)
{
    struct row {
        const char *text;
        i32 result;
        u32 address;
        u16 port;
        bool is_name;
    } rows[] = {
        {"127.0.0.1", 0, 0x7F000001, 1, false},
        {"10.1.2.3:5000", 0, 0x0A010203, 5000, false},
        {"1.2.3.300", INET_ERROR_UNRESOLVED, 0, 1, false},
        {"1.2.3.4.5", INET_ERROR_UNRESOLVED, 0, 1, false},
        {"1.2..4", INET_ERROR_UNRESOLVED, 0, 1, false},
        {"1.2.3.4x", INET_ERROR_UNRESOLVED, 0, 1, false},
        {"1.2.3.4:65536", INET_ERROR_UNRESOLVED, 0, 1, false},
        {"1.2.3.4:65535", 0, 0x01020304, 65535, false},
        {"1.2.3.4:", INET_ERROR_UNRESOLVED, 0, 1, false},
        {"localhost:7", 0, 0, 7, true},
    };
    for (const row &entry : rows) {
        u32 address = 0;
        u16 port = 1;
        bool is_name = false;
        char name[64];
        EXPECT_EQ(parse_host_text(entry.text, &address, &port, &is_name, name, sizeof name), entry.result)
            << entry.text;
        // Refused texts are checked for their result only; the outputs are not compared.
        if (entry.result) continue;
        EXPECT_EQ(is_name, entry.is_name) << entry.text;
        if (!entry.is_name) EXPECT_EQ(address, entry.address) << entry.text;
        else EXPECT_STREQ(name, "localhost");
        EXPECT_EQ(port, entry.port) << entry.text;
    }
}

TEST(lan_packets, probe_is_exactly_512_bytes_of_the_pattern)
{
    u8 probe[513];
    build_lan_probe(probe);
    // The array has one byte more than a probe so that the length 513 check stays in bounds, and
    // this gives that byte a defined value.
    probe[512] = 0xFA;
    EXPECT_EQ(probe[0], 0xFA);
    EXPECT_EQ(probe[3], 0xFD);
    EXPECT_TRUE(is_lan_probe(probe, 512));
    EXPECT_FALSE(is_lan_probe(probe, 511));
    EXPECT_FALSE(is_lan_probe(probe, 513));
    probe[300] ^= 1;
    EXPECT_FALSE(is_lan_probe(probe, 512));
}

TEST(lan_packets, reply_round_trips_big_endian_and_short_or_unterminated_replies_are_refused)
{
    u8 buffer[80];
    // A nonzero fill shows whether the builder really writes the reserved bytes and the end of the
    // name field, instead of leaving what was there.
    std::memset(buffer, 0xCC, sizeof buffer);
    const char payload[4] = {'a', 'b', 'c', 'd'};
    // 60 is a 56-byte header plus the 4 payload bytes, so the length of 55 tried below is one
    // short of a header.
    ASSERT_EQ(build_lan_reply(buffer, 0x01020304, 256, 0x7F000001, 0x1234, "Valley", 4, payload), 60);
    EXPECT_EQ(buffer[0], 0xAF);
    EXPECT_EQ(buffer[16], 0x12);
    EXPECT_EQ(buffer[18], 0);  // reserved bytes are zero
    EXPECT_EQ(buffer[19], 0);
    EXPECT_EQ(buffer[51], 0);
    lan_reply reply;
    ASSERT_TRUE(read_lan_reply(buffer, 60, &reply));
    EXPECT_EQ(reply.game_identifier, 0x01020304u);
    EXPECT_EQ(reply.version, 256u);
    EXPECT_EQ(reply.address, 0x7F000001u);
    EXPECT_EQ(reply.port, 0x1234);
    EXPECT_STREQ(reply.game_name, "Valley");
    EXPECT_EQ(reply.payload_length, 4u);
    EXPECT_FALSE(read_lan_reply(buffer, 55, &reply));
    // Covers the whole 32-byte name field, offsets 20 to 51, including its terminator.
    std::memset(buffer + 20, 'x', 32);
    EXPECT_FALSE(read_lan_reply(buffer, 56, &reply));
}

// A host given by name is looked up on a thread of its own while the opening
// endpoint waits, and the endpoint opens on what the lookup found.
TEST(endpoints, an_active_endpoint_to_a_named_host_opens_after_its_lookup)
{
    inet_config_handle config = 0;
    ASSERT_EQ(inet_create_config(nullptr, 1234, "lookup", &config), 0);
    inet_set_config_mode(config, INET_MODE_DATAGRAM);
    // Repeated on one configuration to check that closing an endpoint leaves the next lookup and
    // open working.
    for (i32 round = 0; round < 3; round++) {
        inet_set_config_host(config, "localhost:7");
        inet_endpoint_handle endpoint = 0;
        ASSERT_EQ(inet_open_endpoint(config, nullptr, nullptr, &endpoint, true), 0) << "round " << round;
        EXPECT_TRUE(inet_endpoint_valid(endpoint));
        EXPECT_EQ(inet_close_endpoint(endpoint, false), 0);
    }
    inet_dispose_config(config);
}
