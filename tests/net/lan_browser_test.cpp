#include "net/lan_browser.h"

#include "net/game_records.h"
#include "net/inet_module.h"
#include "net/metaserver_lobby.h"
#include "net/networking_preferences.h"
#include "platform/platform_system.h"
#include "platform/sockets.h"
#include "support/net_peers.h"
#include "support/waiting.h"
#include "foundation/system.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr u32 GAME_CODE = 0x6B657374;  // 'kest'

std::vector<network_game_record> local_games()
{
    std::vector<network_game_record> out;
    for (i32 i = 0; i < LOBBY_GAME_LIMIT; i++)
        if (const lobby_game_entry *entry = get_lobby_game(i))
            if (entry->record.parameters.head.parameter_words_32[1] == LOCAL_NETWORK_GAME_VERSION)
                out.push_back(entry->record);
    return out;
}

const network_game_record *local_game(const std::vector<network_game_record> &games, u32 address)
{
    for (const network_game_record &game : games)
        if (game.host_address == address) return &game;
    return nullptr;
}

void report(i32 event, u32 address, const char *name)
{
    lan_game_item item = {address, 4000, name};
    lan_browser_callback(get_lobby_game_table(), event, &item);
}

// Every LAN test probes loopback only.
struct loopback_browsing {
    loopback_browsing()
    {
        setenv("KEST_LAN_BROADCAST", "loopback", 1);
        clear_metaserver_lobby_tables();
    }
    ~loopback_browsing()
    {
        set_lan_browser(false);
        clear_metaserver_lobby_tables();
    }
};

}  // namespace

TEST(lan_browser, dotted_addresses_are_four_parts_of_at_most_255)
{
    struct row {
        const char *text;
        bool valid;
        u32 address;
    } rows[] = {
        {"127.0.0.1", true, 0x7F000001},
        {"0.0.0.0", true, 0},
        {"1.255.255.255", true, 0x01FFFFFF},
        {"1.2.3.300", false, 0},   // not 1.2.3.44
        {"999.1.1.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1..3.4", false, 0},
        {"1.2.3.4.", false, 0},
        {".1.2.3", false, 0},
        {"1.2.3.0004", false, 0},
        {"1.2.3.a", false, 0},
        {"1.2.3.4 ", false, 0},
        {"", false, 0},
    };
    for (const row &r : rows) {
        u32 address = 0xDEADBEEF;
        EXPECT_EQ(parse_ipv4_text(r.text, &address), r.valid) << r.text;
        if (r.valid) EXPECT_EQ(address, r.address) << r.text;
        else EXPECT_EQ(address, 0xDEADBEEF) << r.text;
    }
    EXPECT_FALSE(parse_ipv4_text(nullptr, nullptr));
}

TEST(lan_browser, reports_fill_update_and_free_only_local_network_entries)
{
    loopback_browsing browsing;
    constexpr u32 HOST = 0x7F000002;
    // A game-finder game whose identifier happens to equal the host's address.
    lobby_game_entry *table = get_lobby_game_table();
    table[0].state = 0;
    table[0].record = {};
    table[0].record.game_identifier = HOST;
    table[0].record.parameters.head.parameter_words_32[1] = 3110;
    take_lobby_games_changed();

    report(LAN_GAME_APPEARED, HOST, "first name");
    EXPECT_TRUE(take_lobby_games_changed());
    std::vector<network_game_record> games = local_games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].game_identifier, HOST);
    EXPECT_EQ(games[0].port, game_port());
    EXPECT_STREQ(games[0].name, "first name");
    EXPECT_EQ(games[0].flags, 0);

    // Heard again (another port of the same host): its entry is updated, not doubled.
    report(LAN_GAME_APPEARED, HOST, "a name longer than thirty-one characters");
    games = local_games();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_STREQ(games[0].name, "a name longer than thirty-one c");

    // 48 entries are left: the 49th new host is not stored.
    for (u32 n = 0; n < 49; n++) report(LAN_GAME_APPEARED, 0x0A000000 + n, "more");
    EXPECT_EQ(count_lobby_games(), LOBBY_GAME_LIMIT);
    EXPECT_NE(local_game(local_games(), 0x0A000000 + 47), nullptr);
    EXPECT_EQ(local_game(local_games(), 0x0A000000 + 48), nullptr);

    // Gone: only the local-network entry with that address goes.
    report(LAN_GAME_GONE, HOST, "");
    EXPECT_EQ(local_game(local_games(), HOST), nullptr);
    ASSERT_NE(get_lobby_game(0), nullptr);
    EXPECT_EQ(get_lobby_game(0)->record.game_identifier, HOST);
    report(LAN_GAME_GONE, 0x01020304, "");  // unknown: nothing changes
    EXPECT_EQ(count_lobby_games(), LOBBY_GAME_LIMIT - 1);

    // The list starts again: every entry is freed.
    lan_browser_callback(get_lobby_game_table(), LAN_ENUMERATION_STARTED, nullptr);
    EXPECT_EQ(count_lobby_games(), 0);
    EXPECT_TRUE(take_lobby_games_changed());
}

// A peer hosting on the game port is listed within a second with its name and
// port, and goes two seconds after it has left its game and stopped
// answering. Both are timed on the machine's clock from the events themselves
// (the host answering, its own record of when it left), never from when a
// loaded machine let this test notice them.
TEST(lan_browser, a_hosting_peer_is_listed_within_a_second_and_goes_two_seconds_after_it_quits)
{
    loopback_browsing browsing;
    peer_game_folder folder;
    const std::string stop_file = folder.path + "/stop";
    peer_process host = start_peer(folder.path, "host",
                                   {"--host", "--port", std::to_string(game_port()), "--port-file",
                                    folder.path + "/port", "--game-code", "kest", "--name", "Peer game", "--run-ms",
                                    "120000", "--stop-file", stop_file});
    ASSERT_EQ(wait_for_port(folder.path + "/port"), game_port()) << log_text(host);
    ASSERT_TRUE(host_answers_probes(game_port(), 30000)) << log_text(host);

    const u32 browsing_since = machine_tick_count();
    ASSERT_TRUE(start_lan_browser());
    const network_game_record *seen = nullptr;
    std::vector<network_game_record> games;
    u32 listed_after = 0;
    while (!seen && machine_tick_count() - browsing_since < 30000) {
        poll_lan_browser();
        games = local_games();
        seen = local_game(games, 0x7F000001);
        listed_after = machine_tick_count() - browsing_since;
        socket_poll_events(10);
    }
    ASSERT_NE(seen, nullptr) << "never listed\n" << log_text(host);
    EXPECT_LT(listed_after, 1000u) << "a probe goes out every half second";
    EXPECT_STREQ(seen->name, "Peer game");
    EXPECT_EQ(seen->port, game_port());
    EXPECT_EQ(seen->game_identifier, 0x7F000001u);

    // Told to stop, it leaves its game and stops answering (its "left" line
    // says when): it stays listed two seconds longer, less at most one
    // probe's interval, and then goes.
    ASSERT_TRUE(write_file_whole(stop_file, ""));
    const u32 limit = machine_tick_count() + 30000;
    bool gone = false;
    u32 gone_at = 0;
    while (!gone && i32(machine_tick_count() - limit) < 0) {
        poll_lan_browser();
        gone = !local_game(local_games(), 0x7F000001);
        gone_at = machine_tick_count();
        socket_poll_events(10);
    }
    EXPECT_TRUE(gone) << "never gone";
    wait_peer(host);
    EXPECT_EQ(host.exit_status, 0);
    const std::vector<std::string> left = lines_starting(log_lines(host), "left ");
    ASSERT_EQ(left.size(), 1u) << "the peer never left\n" << log_text(host);
    const std::size_t at = left[0].find(" at=");
    ASSERT_NE(at, std::string::npos) << left[0];
    const u32 left_at = u32(std::stoul(left[0].substr(at + 4)));
    EXPECT_GE(i32(gone_at - left_at), 1000) << left[0];
    EXPECT_LE(i32(gone_at - left_at), 4000) << left[0];
}

TEST(lan_browser, fifty_hosts_fill_the_table_and_a_fifty_first_is_not_stored)
{
    loopback_browsing browsing;
    // The probe arrives on the game port; the answers come from 127.0.0.2 to 127.0.0.52.
    i32 listener = socket_open(SOCKET_DATAGRAM);
    ASSERT_GE(listener, 0);
    socket_set_reuse_address(listener);
    ASSERT_TRUE(socket_bind(listener, 0, game_port()));
    std::vector<i32> responders;
    for (u32 n = 2; n <= 52; n++) {
        i32 socket = socket_open(SOCKET_DATAGRAM);
        ASSERT_GE(socket, 0);
        ASSERT_TRUE(socket_bind(socket, 0x7F000000 + n, 0)) << n;
        responders.push_back(socket);
    }
    // Each probe is answered by the first `answering` responders at once, far
    // more than the ten replies the enumeration takes in one pass, always in
    // the same order: the later ones must still be heard.
    std::deque<size_t> waiting;
    u32 prober = 0;
    u16 prober_port = 0;
    i32 fifty_first_answers = 0;
    auto answer_probes = [&](size_t answering) {
        u8 probe[LAN_PROBE_SIZE + 1];
        u32 from = 0;
        u16 from_port = 0;
        i32 got;
        while ((got = socket_receive_from(listener, probe, sizeof probe, &from, &from_port)) > 0) {
            if (!is_lan_probe(probe, got)) continue;
            prober = from;
            prober_port = from_port;
            for (size_t i = 0; i < answering; i++) waiting.push_back(i);
        }
        while (!waiting.empty()) {
            size_t i = waiting.front();
            waiting.pop_front();
            u8 reply[LAN_REPLY_HEADER_SIZE];
            char name[32];
            std::snprintf(name, sizeof name, "host %zu", i + 2);
            i32 length = build_lan_reply(reply, GAME_CODE, INET_VERSION, u32(0x7F000002 + i), game_port(), name, 0,
                                         nullptr);
            socket_send_to(responders[i], reply, length, prober, prober_port);
            fifty_first_answers += i == 50;
        }
    };
    ASSERT_TRUE(start_lan_browser());
    u64 limit = platform_monotonic_ms() + 30000;
    while (local_games().size() < 50 && platform_monotonic_ms() < limit) {
        poll_lan_browser();
        socket_poll_events(5);
        answer_probes(50);
    }
    ASSERT_EQ(local_games().size(), 50u);
    EXPECT_STREQ(local_game(local_games(), 0x7F000033)->name, "host 51");
    // Now the 51st answers too, to three probes: more than the enumeration
    // needs to report it.
    limit = platform_monotonic_ms() + 30000;
    while (fifty_first_answers < 3 && platform_monotonic_ms() < limit) {
        poll_lan_browser();
        socket_poll_events(5);
        answer_probes(51);
    }
    for (int pass = 0; pass < 20; pass++) {  // its last answer taken in too
        poll_lan_browser();
        socket_poll_events(5);
    }
    ASSERT_GE(fifty_first_answers, 3);
    EXPECT_EQ(local_games().size(), 50u);
    EXPECT_EQ(local_game(local_games(), 0x7F000034), nullptr);
    EXPECT_EQ(count_lobby_games(), LOBBY_GAME_LIMIT);
    for (i32 socket : responders) socket_close(socket, false);
    socket_close(listener, false);
}
