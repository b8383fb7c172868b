#include "net/ping.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/platform_system.h"
#include "platform/sockets.h"

namespace {

const u32 loopback = 0x7F000001;

struct received_ping {
    u32 address;
    u16 sequence;
    u32 round_trip_ms;
};

std::vector<received_ping> received;

void record_ping(void *context, u32 address, u16 sequence, u32 round_trip_ms)
{
    EXPECT_EQ(context, &received);
    received.push_back(received_ping{address, sequence, round_trip_ms});
}

// Polls the reactor until count replies arrived or the wait ran out, then a
// little longer so that doubles would show.
void wait_for_replies(std::size_t count, u32 limit_ms = 3000)
{
    u64 end = platform_monotonic_ms() + limit_ms;
    while (received.size() < count && platform_monotonic_ms() < end) socket_poll_events(20);
    for (i32 i = 0; i < 5; i++) socket_poll_events(20);
}

bool start_or_explain()
{
    received.clear();
    return start_ping_service(record_ping, &received);
}

const char *const NO_ICMP_SOCKET = "no ICMP socket: a raw one needs CAP_NET_RAW, a datagram one a group in "
                                   "net.ipv4.ping_group_range (its default \"1 0\" allows nobody)";

// CI runs as root, where an ICMP socket is to be had (scripts/test sees to
// it): there KEST_REQUIRE_PING turns the skip into a failure, so that the
// service is tested for real and not skipped unseen.
bool ping_required()
{
    const char *setting = std::getenv("KEST_REQUIRE_PING");
    return setting && setting[0] && std::strcmp(setting, "0") != 0;
}

#define START_OR_SKIP()                                                                                         \
    if (!start_or_explain()) {                                                                                  \
        if (ping_required()) FAIL() << "KEST_REQUIRE_PING is set, but " << NO_ICMP_SOCKET;                      \
        GTEST_SKIP() << NO_ICMP_SOCKET;                                                                         \
    }

// A reply as the raw socket hands it over: an IPv4 header of header_length
// bytes (0: none, as the datagram socket strips it), then the echoed request.
std::vector<u8> reply_message(i32 header_length, u16 sequence, u32 send_time, u8 type = ICMP_ECHO_REPLY)
{
    std::vector<u8> bytes(static_cast<std::size_t>(header_length) + PING_REQUEST_SIZE, 0);
    if (header_length) {
        bytes[0] = u8(0x40 | (header_length / 4));
        bytes[9] = 1;  // protocol ICMP
    }
    build_echo_request(bytes.data() + header_length, sequence, send_time);
    bytes[std::size_t(header_length)] = type;
    return bytes;
}

}  // namespace

TEST(ping_checksum, matches_worked_vectors)
{
    // RFC 1071's example: the one's complement sum of 0001 f203 f4f5 f6f7 is ddf2.
    const u8 example[8] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    EXPECT_EQ(internet_checksum(example, 8), 0x220D);
    // An odd last byte counts as the high half of a word.
    const u8 odd[3] = {0x12, 0x34, 0x56};
    EXPECT_EQ(internet_checksum(odd, 3), u16(~(0x1234 + 0x5600)));
    // Carries wrap around into the low bits.
    const u8 carry[4] = {0xFF, 0xFF, 0x00, 0x01};
    EXPECT_EQ(internet_checksum(carry, 4), 0xFFFE);
    EXPECT_EQ(internet_checksum(nullptr, 0), 0xFFFF);

    // A built request checks out to zero and carries its fields.
    u8 request[PING_REQUEST_SIZE];
    build_echo_request(request, 0x0102, 0x11223344);
    EXPECT_EQ(internet_checksum(request, PING_REQUEST_SIZE), 0);
    EXPECT_EQ(request[0], ICMP_ECHO_REQUEST);
    EXPECT_EQ(request[1], 0);
    u16 identifier, sequence;
    u32 marker, time;
    std::memcpy(&identifier, request + 4, 2);
    std::memcpy(&sequence, request + 6, 2);
    std::memcpy(&marker, request + 8, 4);
    std::memcpy(&time, request + 12, 4);
    EXPECT_EQ(identifier, 123);
    EXPECT_EQ(sequence, 0x0102);
    EXPECT_EQ(marker, 0xDEADu);
    EXPECT_EQ(time, 0x11223344u);
}

TEST(ping_replies, only_fresh_replies_of_ours_are_read)
{
    const u32 now = 100000;
    struct reply_case {
        const char *name;
        std::vector<u8> bytes;
        bool check_identifier;
        bool accepted;
        u32 round_trip;
    };
    std::vector<reply_case> cases = {
        {"IPv4 header of 20 bytes", reply_message(20, 7, now - 12), true, true, 12},
        {"IPv4 header of 24 bytes (options)", reply_message(24, 7, now - 12), true, true, 12},
        {"no header (datagram socket)", reply_message(0, 7, now - 12), false, true, 12},
        {"round trip of exactly the time-out", reply_message(20, 7, now - 5000), true, true, 5000},
        {"stale: older than the time-out", reply_message(20, 7, now - 5001), true, false, 0},
        {"echoed time ahead of now", reply_message(20, 7, now + 3), true, false, 0},
        {"echo request, not a reply", reply_message(20, 7, now - 12, ICMP_ECHO_REQUEST), true, false, 0},
        {"header length below 20", reply_message(20, 7, now - 12), true, false, 0},
        {"27 bytes: the header and part of a reply", reply_message(20, 7, now - 12), true, false, 0},
        {"24-byte header but 20 bytes of it", reply_message(20, 7, now - 12), true, false, 0},
        {"wrong marker", reply_message(20, 7, now - 12), true, false, 0},
        {"wrong identifier on the raw socket", reply_message(20, 7, now - 12), true, false, 0},
        {"identifier set by the kernel", reply_message(0, 7, now - 12), false, true, 12},
        {"empty", {}, true, false, 0},
    };
    cases[7].bytes[0] = 0x44;
    cases[8].bytes.resize(27);
    cases[9].bytes[0] = 0x46;  // says 24: the reply would start 4 bytes late and end past the message
    cases[10].bytes[20 + 8] ^= 0x01;
    cases[11].bytes[20 + 4] = 124;
    cases[12].bytes[4] = 0x3A;
    cases[12].bytes[5] = 0x91;

    for (const reply_case &c : cases) {
        echo_reply reply{};
        bool accepted = read_echo_reply(c.bytes.data(), i32(c.bytes.size()), c.check_identifier, now, &reply);
        EXPECT_EQ(accepted, c.accepted) << c.name;
        if (accepted && c.accepted) {
            EXPECT_EQ(reply.sequence, 7) << c.name;
            EXPECT_EQ(reply.round_trip_ms, c.round_trip) << c.name;
        }
    }
}

TEST(ping_service, a_ping_to_loopback_is_answered_once)
{
    START_OR_SKIP();
    ASSERT_TRUE(send_ping(loopback, 5));
    EXPECT_EQ(outstanding_ping_count(), 1);
    wait_for_replies(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].address, loopback);
    EXPECT_EQ(received[0].sequence, 5);
    EXPECT_LE(received[0].round_trip_ms, u32(PING_TIMEOUT_MS));
    EXPECT_EQ(outstanding_ping_count(), 0);
    stop_ping_service();
}

TEST(ping_service, nothing_arrives_after_stop)
{
    START_OR_SKIP();
    ASSERT_TRUE(send_ping(loopback, 9));
    stop_ping_service();
    EXPECT_FALSE(ping_service_active());
    EXPECT_FALSE(send_ping(loopback, 10));
    wait_for_replies(1, 300);
    EXPECT_TRUE(received.empty());

    // A new start does not answer pings of the old one.
    ASSERT_TRUE(start_or_explain());
    wait_for_replies(1, 300);
    EXPECT_TRUE(received.empty());
    stop_ping_service();
}

TEST(ping_service, a_65th_waiting_ping_is_dropped)
{
    START_OR_SKIP();
    for (u16 sequence = 100; sequence < 164; sequence++) ASSERT_TRUE(send_ping(loopback, sequence)) << sequence;
    EXPECT_FALSE(send_ping(loopback, 164));
    EXPECT_EQ(outstanding_ping_count(), PING_MAXIMUM_OUTSTANDING);
    wait_for_replies(64);
    std::map<u16, i32> answers;
    for (const received_ping &ping : received) answers[ping.sequence]++;
    EXPECT_EQ(received.size(), 64u);
    EXPECT_EQ(answers.size(), 64u);
    EXPECT_EQ(answers.count(164), 0u);
    // Answered pings free their places.
    EXPECT_EQ(outstanding_ping_count(), 0);
    EXPECT_TRUE(send_ping(loopback, 200));
    stop_ping_service();
}
