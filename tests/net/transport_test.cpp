#include "net/transport.h"
#include "platform/sockets.h"
#include "support/net_peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr u32 GAME = 0x54657374;  // 'Test'

struct side {
    protocol_endpoint endpoint = 0;
    std::vector<protocol_endpoint> accepted;
    std::vector<i32> codes;
    std::string stream;
    std::vector<std::string> datagrams;
    bool send_on_accept = false;
};

void accepted_callback(protocol_endpoint endpoint, void *context, i32 code, i32, protocol_endpoint)
{
    side *owner = static_cast<side *>(context);
    owner->codes.push_back(code);
    if (code == NM_STREAM_DATA || code == NM_DATAGRAM_DATA) {
        char buffer[4096];
        for (;;) {
            i32 length = sizeof buffer;
            i32 result = code == NM_STREAM_DATA ? protocol_receive(endpoint, buffer, &length)
                                                : protocol_receive_datagram(endpoint, buffer, &length);
            if (result != 0) break;
            if (code == NM_STREAM_DATA) owner->stream.append(buffer, size_t(length));
            else owner->datagrams.emplace_back(buffer, size_t(length));
        }
    }
    if (code == NM_ACCEPT_COMPLETE && endpoint) {
        owner->accepted.push_back(endpoint);
        // Library bytes right behind the datagram port, in its segment.
        if (owner->send_on_accept) protocol_send(endpoint, "hello", 5, 1);
    }
}

void listener_callback(protocol_endpoint endpoint, void *context, i32 code, i32, protocol_endpoint)
{
    if (code == NM_CONNECT_REQUEST) {
        static_cast<side *>(context)->codes.push_back(code);
        protocol_accept_connection(endpoint, accepted_callback, context);
    } else {
        accepted_callback(endpoint, context, code, 0, 0);
    }
}

// Pumps until the condition holds, on a clock: a pump returns early for
// every event, so a count of pumps is no measure of time. The limit only ends
// a test whose event never comes.
template <typename Condition>
bool pump_until(Condition condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < limit) inet_pump(10);
    return condition();
}

protocol_config make_config(u32 mode, const char *host, u16 port)
{
    protocol_config config = 0;
    EXPECT_EQ(protocol_create_config(INET_MODULE_TYPE, GAME, "Test game", nullptr, &config), 0);
    inet_set_config_mode(config, mode);
    inet_set_config_host(config, host);
    inet_set_config_port(config, port);
    return config;
}

}  // namespace

TEST(transport, module_list_holds_the_one_tcp_ip_module)
{
    EXPECT_EQ(initialize_protocols(), 1);
    protocol_module_entry entry{};
    entry.record_size = 1;
    ASSERT_EQ(protocol_get_module_info(0, &entry), 0);
    EXPECT_EQ(entry.type, INET_MODULE_TYPE);
    EXPECT_STREQ(entry.name, "TCP/IP (Internet)");
    entry.record_size = 1;
    EXPECT_EQ(protocol_get_module_info(1, &entry), PROTOCOL_ERROR_BAD_MODULE_INDEX);
    entry.record_size = 2;
    EXPECT_EQ(protocol_get_module_info(0, &entry), -1004);
    protocol_config config = 0;
    EXPECT_EQ(protocol_create_config('Nope', GAME, "", nullptr, &config), PROTOCOL_ERROR_UNKNOWN_MODULE);
}

TEST(transport, mode_3_endpoints_get_ready_with_library_bytes_in_the_ports_segment)
{
    initialize_protocols();
    side host, client;
    host.send_on_accept = true;
    protocol_config listen_config = make_config(3, "", 0);
    ASSERT_EQ(protocol_open_endpoint(listen_config, listener_callback, &host, &host.endpoint, false), 0);
    u16 port = inet_endpoint_port(host.endpoint);
    ASSERT_NE(port, 0);

    protocol_config join_config = make_config(3, ("127.0.0.1:" + std::to_string(port)).c_str(), 0);
    ASSERT_EQ(protocol_open_endpoint(join_config, accepted_callback, &client, &client.endpoint, true), 0);
    ASSERT_TRUE(pump_until([&] { return client.stream == "hello"; })) << client.stream;
    ASSERT_EQ(host.accepted.size(), 1u);

    // Both ways on the stream, and datagrams through the exchanged ports.
    ASSERT_EQ(protocol_send(client.endpoint, "world", 5, 1), 5);
    ASSERT_EQ(protocol_send_datagram(client.endpoint, "dg", 2, 0), 2);
    ASSERT_TRUE(pump_until([&] { return host.stream == "world" && host.datagrams.size() == 1; }));
    EXPECT_EQ(host.datagrams[0], "dg");

    // The client goes away: the host's endpoint dies once.
    EXPECT_EQ(protocol_close_endpoint(client.endpoint, true), 0);
    EXPECT_EQ(protocol_close_endpoint(client.endpoint, true), PROTOCOL_ERROR_INVALID_ENDPOINT);
    ASSERT_TRUE(pump_until([&] {
        return std::count(host.codes.begin(), host.codes.end(), NM_ENDPOINT_DIED) == 1;
    }));
    EXPECT_EQ(protocol_close_endpoint(host.accepted[0], true), 0);
    EXPECT_EQ(protocol_close_endpoint(host.endpoint, true), 0);
    EXPECT_EQ(std::count(host.codes.begin(), host.codes.end(), NM_CLOSE_COMPLETE), 2);
    EXPECT_EQ(socket_registered_count(), 0);
    protocol_dispose_config(listen_config);
    protocol_dispose_config(join_config);
}

// A stream opens with the peer's datagram port, two bytes that may come
// apart. A peer that sends one and closes is seen to go; one that sends them
// a byte at a time is taken, with what follows.
TEST(transport, the_datagram_port_is_taken_a_byte_at_a_time_and_a_close_after_one_byte_is_seen)
{
    initialize_protocols();
    struct port_case {
        const char *name;
        bool second_byte;
    };
    for (const port_case &c : {port_case{"one byte, then the close", false}, port_case{"a byte at a time", true}}) {
        SCOPED_TRACE(c.name);
        side host;
        protocol_config listen_config = make_config(3, "", 0);
        ASSERT_EQ(protocol_open_endpoint(listen_config, listener_callback, &host, &host.endpoint, false), 0);
        i32 stranger = socket_open(SOCKET_STREAM);
        ASSERT_TRUE(socket_connect(stranger, 0x7F000001, inet_endpoint_port(host.endpoint)));
        ASSERT_TRUE(socket_wait_writable(stranger, 2000));
        ASSERT_EQ(socket_send(stranger, "\x10", 1), 1);
        ASSERT_TRUE(pump_until([&] { return host.accepted.size() == 1; }));
        if (!c.second_byte) {
            socket_close(stranger, false);
            ASSERT_TRUE(pump_until([&] {
                return std::count(host.codes.begin(), host.codes.end(), NM_ENDPOINT_DIED) == 1;
            })) << "the close behind the lone byte was never seen";
        } else {
            for (int pass = 0; pass < 5; pass++) inet_pump(10);
            ASSERT_EQ(socket_send(stranger, "\x20world", 6), 6);
            ASSERT_TRUE(pump_until([&] { return host.stream == "world"; })) << host.stream;
            socket_close(stranger, false);
            ASSERT_TRUE(pump_until([&] {
                return std::count(host.codes.begin(), host.codes.end(), NM_ENDPOINT_DIED) == 1;
            }));
        }
        EXPECT_EQ(protocol_close_endpoint(host.accepted[0], true), 0);
        EXPECT_EQ(protocol_close_endpoint(host.endpoint, true), 0);
        EXPECT_EQ(socket_registered_count(), 0);
        protocol_dispose_config(listen_config);
    }
}

TEST(transport, a_refused_connect_gives_4994_at_once)
{
    initialize_protocols();
    i32 probe = socket_open(SOCKET_STREAM);
    ASSERT_TRUE(socket_bind(probe, 0x7F000001, 0));
    u16 port = 0;
    socket_local_address(probe, nullptr, &port);
    socket_close(probe, false);

    for (u32 mode : {2u, 3u}) {
        side client;
        protocol_config config = make_config(mode, "127.0.0.1", port);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(protocol_open_endpoint(config, accepted_callback, &client, &client.endpoint, true),
                  INET_ERROR_REFUSED);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(client.endpoint, 0);
        protocol_dispose_config(config);
    }
    EXPECT_EQ(socket_registered_count(), 0);
    side client;
    protocol_config bad = make_config(2, "1.2.3.300", port);
    EXPECT_EQ(protocol_open_endpoint(bad, accepted_callback, &client, &client.endpoint, true), INET_ERROR_UNRESOLVED);
    protocol_dispose_config(bad);
}

TEST(transport, probes_are_answered_and_near_probes_reach_the_callback)
{
    initialize_protocols();
    side host;
    protocol_config config = make_config(3, "", 0);
    ASSERT_EQ(protocol_open_endpoint(config, listener_callback, &host, &host.endpoint, false), 0);
    u16 port = inet_endpoint_port(host.endpoint);

    i32 sender = socket_open(SOCKET_DATAGRAM);
    ASSERT_GE(sender, 0);
    u8 probe[513];
    build_lan_probe(probe);
    probe[512] = 0xFA;
    ASSERT_EQ(socket_send_to(sender, probe, 512, 0x7F000001, port), 512);
    u8 reply[128];
    i32 got = -1;
    ASSERT_TRUE(pump_until([&] {
        if (got <= 0) got = socket_receive_from(sender, reply, sizeof reply, nullptr, nullptr);
        return got > 0;
    }));
    lan_reply decoded;
    ASSERT_EQ(got, LAN_REPLY_HEADER_SIZE);
    ASSERT_TRUE(read_lan_reply(reply, got, &decoded));
    EXPECT_EQ(decoded.game_identifier, GAME);
    EXPECT_EQ(decoded.port, port);
    EXPECT_STREQ(decoded.game_name, "Test game");
    EXPECT_TRUE(host.datagrams.empty());

    // 511, 513 and one word off are data, each reported.
    socket_send_to(sender, probe, 511, 0x7F000001, port);
    socket_send_to(sender, probe, 513, 0x7F000001, port);
    probe[8] = 0;
    socket_send_to(sender, probe, 512, 0x7F000001, port);
    ASSERT_TRUE(pump_until([&] { return host.datagrams.size() == 3; })) << host.datagrams.size();
    EXPECT_EQ(host.datagrams[0].size(), 511u);
    EXPECT_EQ(host.datagrams[1].size(), 513u);
    EXPECT_EQ(host.datagrams[2].size(), 512u);

    // Answering off: a probe is taken but not answered.
    inet_answer_probes(false);
    build_lan_probe(probe);
    socket_send_to(sender, probe, 512, 0x7F000001, port);
    for (int pass = 0; pass < 10; pass++) inet_pump(5);
    EXPECT_EQ(socket_receive_from(sender, reply, sizeof reply, nullptr, nullptr), SOCKET_NOTHING_TO_RECEIVE);
    EXPECT_EQ(host.datagrams.size(), 3u);
    inet_answer_probes(true);

    socket_close(sender, false);
    protocol_close_endpoint(host.endpoint, true);
    protocol_dispose_config(config);
}

namespace {

struct enumeration_log {
    std::vector<std::pair<i32, std::string>> reports;
    std::vector<std::chrono::steady_clock::time_point> times;
};

void record_enumeration(void *context, i32 code, const lan_game_item *item)
{
    auto log = static_cast<enumeration_log *>(context);
    log->reports.push_back({code, item ? item->name : ""});
    log->times.push_back(std::chrono::steady_clock::now());
}

}  // namespace

TEST(lan_enumeration, a_host_is_seen_through_loopback_broadcast_and_reported_gone_once)
{
    setenv("KEST_LAN_BROADCAST", "loopback", 1);
    u32 destinations[8];
    ASSERT_EQ(lan_probe_destinations(destinations, 8), 1);
    EXPECT_EQ(destinations[0], 0x7FFFFFFFu);

    initialize_protocols();
    // A game identifier of this test's own: its port is nobody else's.
    u32 game = 0x4C000000u | (u32(getpid()) & 0xFFFFFF);
    side host;
    protocol_config host_config = 0;
    ASSERT_EQ(protocol_create_config(INET_MODULE_TYPE, game, "Lan game", nullptr, &host_config), 0);
    inet_set_config_host(host_config, "");
    ASSERT_EQ(protocol_open_endpoint(host_config, listener_callback, &host, &host.endpoint, false), 0);

    protocol_config finder = 0;
    ASSERT_EQ(protocol_create_config(INET_MODULE_TYPE, game, "", nullptr, &finder), 0);
    enumeration_log log;
    ASSERT_EQ(inet_start_enumeration(finder, record_enumeration, &log), 0);
    EXPECT_EQ(inet_start_enumeration(finder, record_enumeration, &log), INET_ERROR_ALREADY_ENUMERATING);
    // The first reply is reported as soon as it is read: within the idles
    // whose pumps carry the first probe to the host and its answer back,
    // not after a later probe's (one every 500 ms, at least ten pumps of
    // 10 ms on). The idles are counted, not timed: a loaded machine may
    // stall any of them.
    i32 idles = 0;
    ASSERT_TRUE(pump_until([&] {
        inet_idle_enumeration(finder);
        idles++;
        return log.reports.size() >= 2;
    }));
    EXPECT_LE(idles, 3);
    EXPECT_EQ(log.reports[0].first, LAN_ENUMERATION_STARTED);
    EXPECT_EQ(log.reports[1], (std::pair<i32, std::string>{LAN_GAME_APPEARED, "Lan game"}));

    // Heard again and again: still one report.
    for (int pass = 0; pass < 60; pass++) {
        inet_idle_enumeration(finder);
        inet_pump(10);
    }
    EXPECT_EQ(log.reports.size(), 2u);
    EXPECT_EQ(inet_bind_enumeration_item(finder, 0x7F000001), 0);
    EXPECT_EQ(inet_bind_enumeration_item(finder, 0x01020304), INET_ERROR_BAD_CONFIG);

    protocol_close_endpoint(host.endpoint, true);
    auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until([&] {
        inet_idle_enumeration(finder);
        return log.reports.size() >= 3;
    }));
    ASSERT_EQ(log.reports.size(), 3u);
    EXPECT_EQ(log.reports[2].first, LAN_GAME_GONE);
    EXPECT_GE(log.times[2] - closed, std::chrono::milliseconds(2001) - std::chrono::milliseconds(600));
    for (int pass = 0; pass < 20; pass++) inet_idle_enumeration(finder);
    EXPECT_EQ(log.reports.size(), 3u);
    EXPECT_EQ(inet_end_enumeration(finder), 0);
    EXPECT_EQ(inet_idle_enumeration(finder), INET_ERROR_NOT_ENUMERATING);
    protocol_dispose_config(finder);
    protocol_dispose_config(host_config);
}

// The finder and the host talk through a relay that loses, reorders and
// doubles datagrams both ways: the game is still reported once, and stays
// (a game is given up only after 2 s unheard, four probes in a row lost).
TEST(lan_enumeration, datagram_loss_reordering_and_duplication_still_report_the_game_once)
{
    setenv("KEST_LAN_BROADCAST", "loopback", 1);
    initialize_protocols();
    u32 game = 0x4D000000u | (u32(getpid()) & 0xFFFFFF);
    protocol_config finder = 0;
    ASSERT_EQ(protocol_create_config(INET_MODULE_TYPE, game, "", nullptr, &finder), 0);
    u16 probed_port = inet_config_port(finder);
    // The host answers on a port of its own; the relay sits on the port the finder probes.
    side host;
    protocol_config host_config = 0;
    ASSERT_EQ(protocol_create_config(INET_MODULE_TYPE, game, "Lossy game", nullptr, &host_config), 0);
    inet_set_config_host(host_config, "");
    inet_set_config_port(host_config, u16(probed_port + 7));
    ASSERT_EQ(protocol_open_endpoint(host_config, listener_callback, &host, &host.endpoint, false), 0);

    peer_game_folder folder;
    peer_process relay;
    relay.log_path = folder.path + "/relay.log";
    relay = start_relay(folder.path, "relay", u16(probed_port + 7),
                        {"--datagrams", "--listen", std::to_string(probed_port), "--loss", "10", "--reorder", "25",
                         "--duplicate", "30", "--seed", "11", "--run-ms", "5000"});
    ASSERT_TRUE(wait_for_line(relay, "relay datagram port="));

    enumeration_log log;
    ASSERT_EQ(inet_start_enumeration(finder, record_enumeration, &log), 0);
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3500)) {
        inet_idle_enumeration(finder);
        inet_pump(10);
    }
    EXPECT_EQ(inet_end_enumeration(finder), 0);
    ASSERT_GE(log.reports.size(), 2u);
    EXPECT_EQ(log.reports[0].first, LAN_ENUMERATION_STARTED);
    EXPECT_EQ(log.reports[1], (std::pair<i32, std::string>{LAN_GAME_APPEARED, "Lossy game"}));
    EXPECT_EQ(log.reports.size(), 2u) << testing::PrintToString(log.reports);
    wait_peer(relay);
    protocol_close_endpoint(host.endpoint, true);
    protocol_dispose_config(finder);
    protocol_dispose_config(host_config);
}

// A hosting peer's game port hears datagrams that are no probes: another
// program's traffic, a probe cut short or grown, a packet too large for a
// probe's room, an empty one. Each is taken and the next probe is still
// answered, so a stray packet cannot drop a hosted game from every browser.
TEST(lan_probes, a_hosting_peer_answers_probes_after_stray_datagrams)
{
    peer_game_folder folder;
    peer_process host = start_peer(folder.path, "host",
                                   {"--host", "--port", "0", "--port-file", folder.path + "/port", "--name",
                                    "Stray host", "--run-ms", "120000"});
    u16 port = wait_for_port(folder.path + "/port");
    ASSERT_NE(port, 0) << log_text(host);
    i32 prober = socket_open(SOCKET_DATAGRAM);
    ASSERT_GE(prober, 0);

    // A probe, sent again every half second as a browser does, until a reply
    // comes (at most 20 s: a loaded machine runs the sanitized peer slowly).
    auto probe_answered = [&](std::string *failure) {
        std::vector<u8> reply;
        u16 from_port = 0;
        if (!probe_until_answered(prober, port, 20000, &reply, &from_port)) {
            *failure = "no reply within 20 s";
            return false;
        }
        lan_reply decoded;
        if (reply.size() != std::size_t(LAN_REPLY_HEADER_SIZE) || !read_lan_reply(reply.data(), i32(reply.size()), &decoded)) {
            *failure = "a reply of " + std::to_string(reply.size()) + " bytes that is no probe's reply";
            return false;
        }
        if (from_port != port || decoded.port != port || std::string(decoded.game_name) != "Stray host") {
            *failure = "a reply from the wrong game: " + std::string(decoded.game_name);
            return false;
        }
        return true;
    };

    std::string failure;
    ASSERT_TRUE(probe_answered(&failure)) << failure << "\n" << log_text(host);

    std::vector<u8> probe_bytes(LAN_PROBE_SIZE + 1);
    build_lan_probe(probe_bytes.data());
    probe_bytes[LAN_PROBE_SIZE] = 0xFA;
    std::vector<u8> word_off(probe_bytes.begin(), probe_bytes.begin() + LAN_PROBE_SIZE);
    word_off[300] ^= 1;
    const struct {
        const char *label;
        std::vector<std::vector<u8>> datagrams;
    } rows[] = {
        {"a few bytes", {{'h', 'e', 'l', 'l', 'o'}}},
        {"a probe cut short", {std::vector<u8>(probe_bytes.begin(), probe_bytes.begin() + 511)}},
        {"a probe one byte long", {probe_bytes}},
        {"a probe with one word off", {word_off}},
        {"a datagram larger than a probe's room", {std::vector<u8>(4000, 0xFA)}},
        {"an empty datagram", {std::vector<u8>()}},
        {"three in a row", {{1, 2, 3}, word_off, std::vector<u8>(700, 7)}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        for (const std::vector<u8> &datagram : row.datagrams)
            ASSERT_EQ(socket_send_to(prober, datagram.data(), i32(datagram.size()), 0x7F000001, port),
                      i32(datagram.size()));
        ASSERT_TRUE(probe_answered(&failure)) << failure << "\n" << log_text(host);
        ASSERT_EQ(waitpid(host.pid, nullptr, WNOHANG), 0) << "the host ended\n" << log_text(host);
    }

    socket_close(prober, false);
    kill(host.pid, SIGTERM);
    wait_peer(host);
}
