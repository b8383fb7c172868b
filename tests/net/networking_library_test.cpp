#include "net/networking_library.h"
#include "core/commands.h"
#include "net/game_packets.h"
#include "net/inet_module.h"
#include "net/network_game.h"
#include "net/transport.h"
#include "platform/events.h"
#include "platform/sockets.h"
#include "support/content_tags.h"
#include "support/net_peers.h"
#include "support/program_runner.h"
#include "support/tag_folder.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"

#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <map>
#include <memory>
#include <string>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------- queues

std::vector<u8> packet_bytes(u16 length, u8 fill, bool wire)
{
    std::vector<u8> bytes(length > 8 ? length : 8, fill);
    if (wire) {
        bytes[2] = u8(length >> 8);
        bytes[3] = u8(length);
    } else {
        std::memcpy(bytes.data() + 2, &length, 2);
    }
    return bytes;
}

}  // namespace

TEST(circular_queues, hold_n_minus_one_bytes_all_or_nothing_across_the_wrap)
{
    circular_queue queue;
    ASSERT_TRUE(create_queue(&queue, "q", 16));
    u8 bytes[16] = {};
    EXPECT_FALSE(queue_put(&queue, bytes, 16));
    EXPECT_TRUE(queue_put(&queue, bytes, 15));
    EXPECT_EQ(queue_free(&queue), 0);
    EXPECT_FALSE(queue_put(&queue, bytes, 1));
    // Take 12 (a packet), then wrap a 10-byte packet around the end.
    u8 packet[MAXIMUM_PACKET_SIZE];
    reset_queue(&queue);
    std::vector<u8> first = packet_bytes(12, 1, true);
    ASSERT_TRUE(queue_put(&queue, first.data(), 12));
    EXPECT_EQ(queue_take_packet(&queue, packet, true), 12);
    std::vector<u8> second = packet_bytes(10, 2, true);
    ASSERT_TRUE(queue_put(&queue, second.data(), 10));
    EXPECT_EQ(queue_take_packet(&queue, packet, true), 10);
    EXPECT_EQ(std::memcmp(packet, second.data(), 10), 0);

    // Copying moves everything or nothing.
    circular_queue small, large;
    ASSERT_TRUE(create_queue(&small, "s", 8));
    ASSERT_TRUE(create_queue(&large, "l", 32));
    ASSERT_TRUE(queue_put(&large, bytes, 10));
    EXPECT_FALSE(queue_copy(&large, &small));
    EXPECT_EQ(queue_used(&large), 10);
    EXPECT_EQ(queue_used(&small), 0);
    EXPECT_TRUE(queue_copy(&small, &large));
}

TEST(circular_queues, packets_are_taken_whole_and_bad_lengths_mark_the_queue_corrupt)
{
    struct row {
        u16 length;
        i32 present;  // bytes put
        i32 expected;
    } rows[] = {
        {12, 12, 12},
        {12, 11, 0},     // part of a packet is not taken
        {12, 7, 0},      // not even a header
        {0, 8, -1},      // a length below the header would loop for ever
        {7, 8, -1},
        {4096, 4096, 4096},
        {4097, 8, -1},   // above the largest packet
    };
    for (const row &entry : rows) {
        for (bool wire : {true, false}) {
            circular_queue queue;
            ASSERT_TRUE(create_queue(&queue, "q", 8192));
            std::vector<u8> bytes = packet_bytes(entry.length, 3, wire);
            bytes.resize(size_t(entry.present));
            ASSERT_TRUE(queue_put(&queue, bytes.data(), entry.present));
            std::vector<u8> packet(MAXIMUM_PACKET_SIZE);
            EXPECT_EQ(queue_take_packet(&queue, packet.data(), wire), entry.expected)
                << entry.length << " " << entry.present << " wire " << wire;
            if (entry.expected <= 0) {
                EXPECT_EQ(queue_used(&queue), entry.present);
            }
        }
    }
}

// The messages come from the kit's 'inns' string list, one per index; a
// program without the list (a headless seat before its map) still has the
// library's own words, so a failure says what failed.
TEST(networking_library, messages_come_from_the_string_list)
{
    std::vector<std::string> built_in;
    for (i32 index = 0; index <= 11; index++) {
        built_in.push_back(networking_library_message(index));  // nothing mounted
        EXPECT_FALSE(built_in.back().empty()) << index;
    }
    EXPECT_STREQ(networking_library_message(12), "");
    temporary_tag_folder folder("kest-library-messages");
    std::string error;
    ASSERT_TRUE(folder.write_local({content_string_list_tag('inns', "networking library messages")}, &error)) << error;
    ASSERT_TRUE(folder.mount());
    initialize_definitions();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    EXPECT_EQ(string_list_count(get_string_list('inns')), 12) << folder.log();
    std::vector<std::string> messages;
    for (i32 index = 0; index <= 11; index++) {
        messages.push_back(networking_library_message(index));
        EXPECT_FALSE(messages.back().empty()) << index;
    }
    EXPECT_NE(messages[9], messages[10]);  // no password and a wrong one read differently
    EXPECT_STREQ(networking_library_message(12), "");
    // The kit's words and the library's own are one text.
    EXPECT_EQ(messages, built_in);
}

namespace {

// A network game hosted on a free loopback port, its host's own player
// joined with an empty record, and the gathering begun.
void host_gathering(u32 game, const char *name, protocol_config *config)
{
    initialize_network_protocols();
    ASSERT_EQ(protocol_create_config(INET_MODULE_TYPE, game, name, nullptr, config), 0);
    inet_set_config_host(*config, "");
    inet_set_config_port(*config, 0);
    char message[256] = {};
    network_player_data own = {};
    ASSERT_TRUE(create_network_game(NETWORK_PROTOCOL_INET));
    networking_library *library = get_network_library();
    ASSERT_EQ(host_network_game(library, *config, "", game, message, sizeof message), 1) << message;
    ASSERT_EQ(join_network_game(library, *config, "host", "", &own, sizeof own, message, sizeof message, true), 1);
    set_network_state(NETWORK_STATE_GATHERING);
}

}  // namespace

// A joiner's command goes out to the others in the host's pass that drained
// it, not a pass later: a host that passes once a frame would otherwise hold
// every relayed command a whole frame.
TEST(networking_library, the_host_relays_in_the_pass_that_drained)
{
    protocol_config config = 0;
    ASSERT_NO_FATAL_FAILURE(host_gathering(0x6B746C72 /* 'ktlr' */, "relay pass test", &config));
    networking_library *library = get_network_library();
    std::unique_ptr<raw_joiner> sender, receiver;
    for (std::unique_ptr<raw_joiner> *joiner : {&sender, &receiver}) {
        *joiner = std::make_unique<raw_joiner>(library_host_port(library));
        (*joiner)->join("joiner");
        const i32 wanted = joiner == &sender ? 2 : 3;
        for (int pass = 0; pass < 2000 && library_host_player_count(library) < wanted; pass++) {
            update_network_game();
            socket_poll_events(1);
        }
    }
    ASSERT_EQ(library_host_player_count(library), 3);
    // What the joiners were told while joining is not wanted here.
    u8 buffer[8192];
    auto take = [&](const raw_joiner &joiner, std::vector<u8> *into) {
        for (int pass = 0; pass < 16; pass++) {
            i32 count = socket_receive(joiner.stream, buffer, sizeof buffer);
            if (count <= 0) return;
            if (into) into->insert(into->end(), buffer, buffer + count);
        }
    };
    for (int pass = 0; pass < 50; pass++) {
        update_network_game();
        socket_poll_events(2);
        take(*sender, nullptr);
        take(*receiver, nullptr);
    }

    // A command for the host, with a marker the relayed copy carries too.
    alignas(8) u8 command[COMMAND_HEADER_SIZE + 4] = {};
    set_command_header(command, {u16(sizeof command), 3, -1, 0});
    const u8 marker[4] = {0xC0, 0xDE, 0x5E, 0x11};
    std::memcpy(command + COMMAND_HEADER_SIZE, marker, 4);
    u8 packet[MAXIMUM_PACKET_SIZE];
    i32 length = build_commands_packet(packet, PACKET_TO_HOST, command);
    ASSERT_GT(length, 0);
    ASSERT_TRUE(byte_swap_game_packet(packet, length, false));
    sender->send(packet, length);
    // The host's sockets are read into its queues, and nothing more: the bytes
    // are at the host once the sender holds none unacknowledged, and read by
    // the time a poll finds nothing more to do (a busy machine may take long).
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
        int unacknowledged = -1;
        ioctl(sender->stream, SIOCOUTQ, &unacknowledged);
        if (socket_poll_events(5) == 0 && unacknowledged == 0) break;
    }
    // One pass of the host's game layer, then only waiting.
    update_network_game();
    std::vector<u8> received;
    // The marker in either byte order: the command's words may be swapped on the wire.
    const u8 reversed[4] = {marker[3], marker[2], marker[1], marker[0]};
    auto holds_marker = [&] {
        return std::search(received.begin(), received.end(), marker, marker + 4) != received.end() ||
               std::search(received.begin(), received.end(), reversed, reversed + 4) != received.end();
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
         !holds_marker() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        take(*receiver, &received);
    }
    EXPECT_TRUE(holds_marker()) << "the relayed command waited for the host's next pass";

    sender.reset();
    receiver.reset();
    dispose_network_game(true);
    protocol_dispose_config(config);
}

// The host's change of its own player's data holds at once, as its change of
// any other player's does: read back before any pass, it is the changed data,
// so a second change made straight after starts from the first.
TEST(networking_library, the_hosts_own_data_is_changed_at_once)
{
    protocol_config config = 0;
    ASSERT_NO_FATAL_FAILURE(host_gathering(0x6B746F77 /* 'ktow' */, "own data test", &config));
    networking_library *library = get_network_library();
    const network_player_data own = {};  // what the host joined with
    const i32 us = library_local_player(library);

    network_player_data stored;
    ASSERT_TRUE(get_library_player_data(library, us, &stored, sizeof stored));
    EXPECT_EQ(std::memcmp(&stored, &own, sizeof own), 0);
    network_player_data first = own;
    std::memset(&first.word_20, 0x11, sizeof first.word_20);
    change_library_player_data(library, us, &first, sizeof first);
    ASSERT_TRUE(get_library_player_data(library, us, &stored, sizeof stored));
    EXPECT_EQ(std::memcmp(&stored, &first, sizeof first), 0) << "the change waits for the host's next pass";

    // Nobody else is there, and the data has one size.
    EXPECT_FALSE(get_library_player_data(library, us + 1, &stored, sizeof stored));
    EXPECT_FALSE(get_library_player_data(library, us, &stored, sizeof stored - 1));
    // The change reaches the host's own table as any other does.
    auto shown = [&] {
        const network_player_data *record = get_network_player(find_network_player(u32(us)));
        return record ? record->word_20 : 0u;
    };
    for (int pass = 0; pass < 2000 && shown() != 0x11111111u; pass++) {
        update_network_game();
        socket_poll_events(1);
    }
    EXPECT_EQ(shown(), 0x11111111u);

    dispose_network_game(true);
    protocol_dispose_config(config);
}

TEST(networking_library, four_peers_are_introduced_once_and_broadcasts_reach_everyone_in_one_order)
{
    peer_game_folder folder;
    peer_process host = start_peer(folder.path, "host",
                                   {"--host", "--port-file", folder.path + "/port", "--name", "host", "--run-ms",
                                    "10000", "--send-after-players", "4", "--send", "255:from-host"});
    u16 port = wait_for_port(folder.path + "/port");
    ASSERT_NE(port, 0);
    std::string address = "127.0.0.1:" + std::to_string(port);
    std::vector<peer_process> joiners;
    for (const char *name : {"ann", "bob", "cat"})
        joiners.push_back(start_peer(folder.path, name,
                                     {"--join", address, "--name", name, "--send-after-players", "4", "--send",
                                      std::string("255:from-") + name, "--send", std::string("0:to-host-") + name,
                                      "--run-ms", "6000"}));
    for (peer_process &joiner : joiners) wait_peer(joiner);
    wait_peer(host);
    EXPECT_EQ(host.exit_status, 0);

    std::vector<std::string> host_games = lines_starting(log_lines(host), "game ");
    std::vector<std::string> reference;
    for (const std::string &line : host_games)
        if (line.find("to=255") != std::string::npos) reference.push_back(line);
    EXPECT_EQ(reference.size(), 4u) << log_lines(host).size();
    // Packets to the host's player reach it alone.
    for (const char *name : {"ann", "bob", "cat"})
        EXPECT_EQ(std::count_if(host_games.begin(), host_games.end(),
                                [&](const std::string &line) {
                                    return line.find(std::string("text=to-host-") + name) != std::string::npos;
                                }),
                  1);
    for (peer_process &joiner : joiners) {
        EXPECT_EQ(joiner.exit_status, 0);
        std::vector<std::string> lines = log_lines(joiner);
        std::vector<std::string> joined = lines_starting(lines, "event joined");
        std::sort(joined.begin(), joined.end());
        EXPECT_EQ(joined.size(), 4u);
        EXPECT_EQ(std::unique(joined.begin(), joined.end()), joined.end());
        // Every peer sees the same broadcast stream, its own packet included.
        EXPECT_EQ(lines_starting(lines, "game "), reference);
    }
}

TEST(networking_library, a_password_is_required_and_must_match)
{
    peer_game_folder folder;
    peer_process host = start_peer(folder.path, "host",
                                   {"--host", "--port-file", folder.path + "/port", "--password", "sesame",
                                    "--run-ms", "6000"});
    u16 port = wait_for_port(folder.path + "/port");
    ASSERT_NE(port, 0);
    std::string address = "127.0.0.1:" + std::to_string(port);
    peer_process none = start_peer(folder.path, "none", {"--join", address, "--run-ms", "200"});
    peer_process wrong = start_peer(folder.path, "wrong", {"--join", address, "--password", "open", "--run-ms", "200"});
    peer_process right = start_peer(folder.path, "right", {"--join", address, "--password", "sesame", "--run-ms", "200"});
    wait_peer(none);
    wait_peer(wrong);
    wait_peer(right);
    wait_peer(host);
    EXPECT_EQ(none.exit_status, 2);
    EXPECT_EQ(wrong.exit_status, 2);
    EXPECT_EQ(right.exit_status, 0);
    EXPECT_EQ(lines_starting(log_lines(none), "refused: This game needs a password.").size(), 1u);
    EXPECT_EQ(lines_starting(log_lines(wrong), "refused: The password is wrong.").size(), 1u);
}

// A host and an honest joiner, processes of their own, for a hand-made joiner
// to join beside.
struct honest_game {
    peer_game_folder folder;
    peer_process host, honest;
    u16 port = 0;  // the host's
};

// Starts the host for `host_ms` and the honest joiner with the options (its
// run time among them), and returns once the joiner is in.
void start_honest_game(honest_game *game, const std::string &host_ms, std::vector<std::string> honest_options)
{
    const std::string &folder = game->folder.path;
    game->host = start_peer(folder, "host", {"--host", "--port-file", folder + "/port", "--run-ms", host_ms});
    game->port = wait_for_port(folder + "/port");
    ASSERT_NE(game->port, 0);
    honest_options.insert(honest_options.begin(), {"--join", "127.0.0.1:" + std::to_string(game->port)});
    game->honest = start_peer(folder, "honest", honest_options);
    ASSERT_TRUE(wait_for_line(game->honest, "joined id="));
}

// The hand-made joiner joins as `name`, and is known once the honest joiner heard of it.
void join_beside(raw_joiner &joiner, const honest_game &game, const std::string &name)
{
    joiner.join(name.c_str());
    ASSERT_TRUE(wait_for_line(game.honest, "name=" + name));
}

TEST(networking_library, a_misbehaving_joiner_is_removed_and_the_others_play_on)
{
    struct row {
        const char *label;
        u16 type;
        u8 destination;
        std::vector<u8> payload;
        i32 length_word;
    } rows[] = {
        {"length 0", 1, 0xFF, {1, 2, 3, 4}, 0},
        {"length 5000", 1, 0xFF, std::vector<u8>(16, 1), 5000},
        {"length 5", 1, 0xFF, {}, 5},
    };
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.label);
        honest_game game;
        ASSERT_NO_FATAL_FAILURE(start_honest_game(
            &game, "7000", {"--run-ms", "4000", "--send-after-players", "3", "--send", "255:still-here"}));
        {
            raw_joiner rogue(game.port);
            ASSERT_NO_FATAL_FAILURE(join_beside(rogue, game, "rogue"));
            rogue.send_packet(entry.type, entry.destination, entry.payload, entry.length_word);
            EXPECT_TRUE(wait_for_line(game.honest, "event left"));
        }
        wait_peer(game.honest);
        wait_peer(game.host);
        std::vector<std::string> honest_lines = log_lines(game.honest);
        EXPECT_EQ(game.honest.exit_status, 0);
        // The rogue was seen joining and leaving, once each; nothing of its garbage arrived.
        EXPECT_EQ(lines_starting(honest_lines, "event joined").size(), 3u);
        EXPECT_EQ(lines_starting(honest_lines, "event left").size(), 1u);
        EXPECT_EQ(lines_starting(honest_lines, "game ").size(), 1u);
        EXPECT_EQ(lines_starting(log_lines(game.host), "game ").size(), 1u);
    }
}

TEST(networking_library, a_forged_host_closing_or_library_packet_from_a_player_is_not_passed_on)
{
    honest_game game;
    ASSERT_NO_FATAL_FAILURE(start_honest_game(&game, "7000", {"--run-ms", "4000"}));
    {
        raw_joiner rogue(game.port);
        ASSERT_NO_FATAL_FAILURE(join_beside(rogue, game, "rogue"));
        rogue.send_packet(0x8007, 0xFF, {});     // "host closing" to everyone
        rogue.send_packet(0x8005, 1, {0, 1});    // "player left" about the honest player, to it
        rogue.send_packet(0x8002, 0xFE, std::vector<u8>(16, 9));  // host data: only the host's player may
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    wait_peer(game.honest);
    wait_peer(game.host);
    std::vector<std::string> lines = log_lines(game.honest);
    EXPECT_EQ(lines_starting(lines, "event disconnected").size(), 0u);
    EXPECT_EQ(lines_starting(lines, "event host-data").size(), 0u);
    EXPECT_EQ(lines_starting(lines, "event left").size(), 1u);  // the rogue's own leaving
}

// Ends a peer that would run on (a relay no longer needed).
void stop_peer(peer_process &peer)
{
    kill(peer.pid, SIGTERM);
    wait_peer(peer);
}

// Waits at most limit for the host to drop the raw joiner's stream (the
// host's close is abortive, so the stream reads as reset): how long it took,
// or nothing when it stayed.
std::optional<std::chrono::milliseconds> wait_for_drop(const raw_joiner &joiner, std::chrono::milliseconds limit)
{
    const auto start = std::chrono::steady_clock::now();
    u8 buffer[4096];
    while (std::chrono::steady_clock::now() - start < limit) {
        i32 result = socket_receive(joiner.stream, buffer, sizeof buffer);
        if (result != SOCKET_NOTHING_TO_RECEIVE && (result < 0 || result >= 10000))
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (result == SOCKET_NOTHING_TO_RECEIVE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// A joiner that says it sends keep-alives and then falls silent is dropped
// after the silence limit: the others see it leave when they knew it, and
// one that never said it took its acceptance is never known to them at all.
// A connection that has not joined has its own limits, keep-alives or not:
// one that never says a word goes after the silence limit, and one that sent
// a request without a keep-alive (a library that predates them, which could
// never say its join is complete) is refused at once and goes at the join's time.
TEST(networking_library, a_joiner_silent_past_the_limit_or_not_joined_in_time_is_dropped)
{
    struct row {
        const char *label;
        bool keep_alive_first, sends_request, takes_acceptance;
        u32 drop_after_ms;
    } rows[] = {
        {"keep-alives, then silent", true, true, true, SILENT_PEER_LIMIT_MS},
        {"keep-alives, acceptance never taken", true, true, false, SILENT_PEER_LIMIT_MS},
        {"no keep-alives: refused", false, true, false, 30000},
        {"not a byte after the datagram port", false, false, false, SILENT_PEER_LIMIT_MS},
    };
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.label);
        honest_game game;
        ASSERT_NO_FATAL_FAILURE(start_honest_game(&game, "60000", {"--run-ms", "60000"}));
        {
            raw_joiner rogue(game.port);
            if (entry.keep_alive_first) rogue.keep_alive(false);
            if (entry.sends_request) rogue.join_request_only("rogue");
            const bool introduced = entry.takes_acceptance;
            if (entry.takes_acceptance) {
                // As a joiner does once "this is you" came.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                rogue.keep_alive(true);
            }
            if (introduced) ASSERT_TRUE(wait_for_line(game.honest, "name=rogue")) << log_text(game.honest);
            const auto limit = std::chrono::milliseconds(entry.drop_after_ms);
            std::optional<std::chrono::milliseconds> dropped = wait_for_drop(rogue, limit + std::chrono::seconds(4));
            EXPECT_TRUE(dropped.has_value());
            if (dropped) {
                EXPECT_GE(*dropped, limit - std::chrono::milliseconds(1500)) << "dropped before its time";
            }
            if (introduced) EXPECT_TRUE(wait_for_line(game.honest, "event left"));
            // Before the rogue's own close below, which ends its stay in any case.
            std::vector<std::string> lines = log_lines(game.honest);
            EXPECT_EQ(lines_starting(lines, "event disconnected").size(), 0u) << "the honest joiner kept its host";
            size_t named = 0;
            for (const std::string &line : lines) named += line.find("name=rogue") != std::string::npos;
            EXPECT_EQ(named, introduced ? 1u : 0u) << log_text(game.honest);
            EXPECT_EQ(lines_starting(lines, "event left").size(), introduced ? 1u : 0u) << log_text(game.honest);
        }
        stop_peer(game.honest);
        stop_peer(game.host);
    }
}

// A joiner whose library predates keep-alives is told why it cannot join.
TEST(networking_library, a_join_request_without_a_keep_alive_is_refused_with_its_reason)
{
    honest_game game;
    ASSERT_NO_FATAL_FAILURE(start_honest_game(&game, "20000", {"--run-ms", "20000"}));
    {
        raw_joiner old(game.port);
        old.join_request_only("old");
        std::vector<u8> received;
        u8 buffer[4096];
        const std::string reason = networking_library_message(11);
        ASSERT_FALSE(reason.empty());
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until &&
             std::search(received.begin(), received.end(), reason.begin(), reason.end()) == received.end();) {
            i32 count = socket_receive(old.stream, buffer, sizeof buffer);
            if (count > 0) received.insert(received.end(), buffer, buffer + count);
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(std::search(received.begin(), received.end(), reason.begin(), reason.end()), received.end());
        // A refusal: type 4 with the library bit, and no "this is you" (type 3).
        const u8 refused[2] = {0x80, 0x04}, introduced[2] = {0x80, 0x03};
        EXPECT_NE(std::search(received.begin(), received.end(), refused, refused + 2), received.end());
        EXPECT_EQ(std::search(received.begin(), received.end(), introduced, introduced + 2), received.end());
    }
    stop_peer(game.honest);
    stop_peer(game.host);
    for (const std::string &line : log_lines(game.honest)) EXPECT_EQ(line.find("name=old"), std::string::npos);
}

TEST(networking_library, one_byte_chunks_and_stalls_change_nothing)
{
    peer_game_folder folder;
    // The joiners leave once the three chat lines came, the host once both
    // left: the slow stream takes what it takes on a busy machine, and the
    // limits only end a stuck run.
    peer_process host = start_peer(folder.path, "host",
                                   {"--host", "--port-file", folder.path + "/port", "--name", "host", "--run-ms",
                                    "120000", "--send-after-players", "3", "--send", "255:from-host", "--until-alone"});
    u16 port = wait_for_port(folder.path + "/port");
    ASSERT_NE(port, 0);
    peer_process slow_relay = start_relay(folder.path, "slow", port,
                                          {"--chunk", "1", "--jitter-ms", "2", "--stall-after", "100", "--stall-ms",
                                           "400", "--run-ms", "130000", "--seed", "7"});
    u16 slow_port = wait_for_port(folder.path + "/slow.port");
    ASSERT_NE(slow_port, 0);
    peer_process slow = start_peer(folder.path, "slow-peer",
                                   {"--join", "127.0.0.1:" + std::to_string(slow_port), "--name", "slow",
                                    "--send-after-players", "3", "--send", "255:from-slow", "--until-chats", "3",
                                    "--run-ms", "110000"});
    peer_process direct = start_peer(folder.path, "direct-peer",
                                     {"--join", "127.0.0.1:" + std::to_string(port), "--name", "direct",
                                      "--send-after-players", "3", "--send", "255:from-direct", "--until-chats", "3",
                                      "--run-ms", "110000"});
    wait_peer(slow, 120);
    wait_peer(direct, 120);
    wait_peer(host, 130);
    stop_peer(slow_relay);
    EXPECT_EQ(slow.exit_status, 0);
    EXPECT_EQ(host.exit_status, 0);
    EXPECT_EQ(direct.exit_status, 0);
    std::vector<std::string> slow_games = lines_starting(log_lines(slow), "game ");
    EXPECT_EQ(slow_games.size(), 3u);
    EXPECT_EQ(slow_games, lines_starting(log_lines(direct), "game "));
}

TEST(networking_library, a_cut_joiner_is_removed_and_leaves_once)
{
    peer_game_folder folder;
    peer_process host = start_peer(folder.path, "host",
                                   {"--host", "--port-file", folder.path + "/port", "--name", "host", "--run-ms",
                                    "10000"});
    u16 port = wait_for_port(folder.path + "/port");
    ASSERT_NE(port, 0);
    peer_process cut_relay = start_relay(folder.path, "cut", port, {"--cut-after", "700", "--run-ms", "11000"});
    u16 cut_port = wait_for_port(folder.path + "/cut.port");
    ASSERT_NE(cut_port, 0);
    peer_process direct = start_peer(folder.path, "direct-peer",
                                     {"--join", "127.0.0.1:" + std::to_string(port), "--name", "direct",
                                      "--run-ms", "7000"});
    ASSERT_TRUE(wait_for_line(direct, "joined id="));
    // The cut joiner's long packet passes the relay's limit: its stream is ended abortively.
    peer_process cut = start_peer(folder.path, "cut-peer",
                                  {"--join", "127.0.0.1:" + std::to_string(cut_port), "--name", "cut",
                                   "--send-after-players", "1", "--send", "254:" + std::string(600, 'x'),
                                   "--run-ms", "1000"});
    wait_peer(cut);
    wait_peer(direct);
    wait_peer(host);
    wait_peer(cut_relay);
    std::vector<std::string> host_lines = log_lines(host);
    auto joined = std::find_if(host_lines.begin(), host_lines.end(), [](const std::string &line) {
        return line.rfind("event joined id=", 0) == 0 && line.find(" name=cut") != std::string::npos;
    });
    ASSERT_NE(joined, host_lines.end()) << testing::PrintToString(host_lines);
    std::string identifier = joined->substr(16, joined->find(' ', 16) - 16);
    std::vector<std::string> direct_lines = log_lines(direct);
    EXPECT_EQ(lines_starting(std::vector<std::string>(joined, host_lines.end()), "event left id=" + identifier).size(),
              1u);
    EXPECT_EQ(lines_starting(direct_lines, "event left id=" + identifier).size(), 1u);
    EXPECT_EQ(lines_starting(host_lines, "game ").size(), 0u);  // the cut packet never arrived whole
    EXPECT_EQ(lines_starting(log_lines(cut), "event disconnected").size(), 1u);
}

// A player's burst bigger than its queue at the host (64 KB here) is taken in
// turn as the queue drains: TCP holds the rest, and the player stays.
TEST(networking_library, a_burst_larger_than_the_queue_is_taken_in_turn)
{
    honest_game game;
    ASSERT_NO_FATAL_FAILURE(start_honest_game(&game, "8000", {"--run-ms", "6000"}));
    {
        raw_joiner burst(game.port);
        ASSERT_NO_FATAL_FAILURE(join_beside(burst, game, "burst"));
        // 40 chat packets of 4000 bytes to everyone, in one send.
        std::vector<u8> bytes;
        for (i32 n = 0; n < 40; n++) {
            // Chat: 56 bytes of sender and colours, then the text and its NUL.
            std::vector<u8> packet(4000, u8('a' + n % 26));
            std::fill(packet.begin(), packet.begin() + 56, 0);
            packet.back() = 0;
            packet[2] = u8(4000 >> 8), packet[3] = u8(4000 & 0xFF);
            packet[4] = 0xFF, packet[5] = 0, packet[6] = packet[7] = 0;
            bytes.insert(bytes.end(), packet.begin(), packet.end());
        }
        burst.send(bytes.data(), i32(bytes.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        wait_for_line(game.honest, "game type=0");
        wait_peer(game.honest);
    }
    wait_peer(game.host);
    std::vector<std::string> lines = log_lines(game.honest);
    EXPECT_EQ(lines_starting(lines, "game type=0").size(), 40u) << testing::PrintToString(lines_starting(lines, "event"));
    EXPECT_EQ(lines_starting(lines, "event left").size(), 0u) << "the burst's sender stayed";
}

// Waits, generously, until the peer's log holds count lines starting with prefix.
bool wait_for_lines(const peer_process &peer, const std::string &prefix, size_t count)
{
    for (int pass = 0; pass < 1200; pass++) {
        if (lines_starting(log_lines(peer), prefix).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The relay's black hole reads nothing more from either side and passes no
// close: the joiner's stream stays open while the host's bytes for it fill the
// socket buffers (up to 4 MB on loopback) and then its outgoing queue: the
// full queue, or its silence, whichever comes first, removes it. Another joiner's broadcast traffic, 12 MB in
// all, does that; everyone else must see the same stream and the hole leave once.
TEST(networking_library, a_black_holed_joiner_is_removed_and_the_others_play_on)
{
    constexpr size_t rounds = 1500, packets = 2 * rounds;
    peer_game_folder folder;
    peer_process host = start_peer(folder.path, "host",
                                   {"--host", "--port-file", folder.path + "/port", "--name", "host", "--run-ms",
                                    "90000"});
    u16 port = wait_for_port(folder.path + "/port");
    ASSERT_NE(port, 0);
    // The hole opens at the first byte after the joiner's 2-byte port, its
    // 10-byte keep-alive, its join request (8 + "hole" + NUL + empty password
    // + 172 bytes of player data) and the 10-byte keep-alive that says it took
    // its acceptance, a byte it sends only once it has been introduced:
    // accepted and known to all, it then hears nothing more.
    peer_process hole_relay = start_relay(folder.path, "hole", port,
                                          {"--black-hole-after", "209", "--chunk", "1", "--run-ms", "90000"});
    u16 hole_port = wait_for_port(folder.path + "/hole.port");
    ASSERT_NE(hole_port, 0);
    std::string address = "127.0.0.1:" + std::to_string(port);
    peer_process listener = start_peer(folder.path, "bob", {"--join", address, "--name", "bob", "--run-ms", "90000"});
    ASSERT_TRUE(wait_for_line(listener, "joined id="));
    peer_process hole = start_peer(folder.path, "hole-peer",
                                   {"--join", "127.0.0.1:" + std::to_string(hole_port), "--name", "hole",
                                    "--send-after-players", "3", "--send", "254:hello", "--run-ms", "90000"});
    ASSERT_TRUE(wait_for_line(hole, "joined id="));
    ASSERT_TRUE(wait_for_line(listener, "name=hole"));
    peer_process flooder = start_peer(folder.path, "ann",
                                      {"--join", address, "--name", "ann", "--send-after-players", "4", "--repeat",
                                       std::to_string(rounds), "--send", "255:" + std::string(4000, 'a'), "--send",
                                       "255:" + std::string(4000, 'b'), "--run-ms", "90000"});
    bool delivered = true;
    for (const peer_process *peer : {&host, &flooder, &listener})
        delivered = wait_for_lines(*peer, "game ", packets) && delivered;
    std::vector<std::string> host_lines = log_lines(host), hole_lines = log_lines(hole);
    std::vector<std::string> others[] = {log_lines(flooder), log_lines(listener)};
    for (peer_process *peer : {&flooder, &listener, &hole, &host, &hole_relay}) stop_peer(*peer);
    ASSERT_TRUE(delivered);

    auto joined = std::find_if(host_lines.begin(), host_lines.end(), [](const std::string &line) {
        return line.rfind("event joined id=", 0) == 0 && line.find(" name=hole") != std::string::npos;
    });
    ASSERT_NE(joined, host_lines.end());
    std::string left = "event left id=" + joined->substr(16, joined->find(' ', 16) - 16);
    std::vector<std::string> host_games = lines_starting(host_lines, "game ");
    EXPECT_EQ(host_games.size(), packets);
    EXPECT_EQ(lines_starting(host_lines, left).size(), 1u);
    EXPECT_EQ(lines_starting(host_lines, "event left").size(), 1u);
    for (const std::vector<std::string> &lines : others) {
        EXPECT_EQ(lines_starting(lines, left).size(), 1u);
        EXPECT_EQ(lines_starting(lines, "event left").size(), 1u);
        EXPECT_TRUE(lines_starting(lines, "game ") == host_games);  // not printed: 12 MB
    }
    // The hole heard none of the traffic and of nobody leaving.
    EXPECT_EQ(lines_starting(hole_lines, "game ").size(), 0u);
    EXPECT_EQ(lines_starting(hole_lines, "event left").size(), 0u);
}

// A host behind a relay that swallows everything after the first three bytes:
// the two ports are exchanged (the endpoint opens; its own wait is not the one
// under test), then the hole opens at the second byte of what the joiner
// sends first (its keep-alive, then its join request), so the request never
// arrives, nothing comes back and the stream stays open.
// The relay's port, 0 when either did not start.
u16 start_unanswering_host(const peer_game_folder &folder, peer_process *host, peer_process *hole_relay)
{
    *host = start_peer(folder.path, "host", {"--host", "--port-file", folder.path + "/port", "--run-ms", "90000"});
    const u16 port = wait_for_port(folder.path + "/port");
    if (!port) return 0;
    *hole_relay = start_relay(folder.path, "hole", port,
                              {"--black-hole-after", "3", "--chunk", "1", "--run-ms", "90000"});
    return wait_for_port(folder.path + "/hole.port");
}

// A join nobody answers, and the player closes the window: the join ends at
// once instead of waiting out its 30 s.
TEST(networking_library, a_closed_window_ends_a_join_nobody_answers)
{
    peer_game_folder folder;
    peer_process host, hole_relay;
    const u16 hole_port = start_unanswering_host(folder, &host, &hole_relay);
    ASSERT_NE(hole_port, 0);

    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    pump_system_events();
    ASSERT_TRUE(window_close_requested());

    initialize_network_protocols();
    protocol_config config = 0;
    ASSERT_EQ(protocol_create_config(INET_MODULE_TYPE, 0x6B746C71, "closed window test", nullptr, &config), 0);
    inet_set_config_host(config, "127.0.0.1");
    inet_set_config_port(config, hole_port);
    ASSERT_TRUE(create_network_game(NETWORK_PROTOCOL_INET));
    char message[256] = {};
    network_player_data own = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(join_network_game(get_network_library(), config, "unheard", "", &own, sizeof own, message,
                                sizeof message, false),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25))
        << "the join waited out its limit with the window closed";

    clear_window_close_request();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    dispose_network_game(true);
    protocol_dispose_config(config);
    stop_peer(hole_relay);
    stop_peer(host);
}

// The one wait of the library that lasts 30 s: a join nobody answers. It runs
// for real, once, from its own CTest entry (label "slow"), which sets
// KEST_SLOW_NETWORK_TESTS; the ordinary run of this program skips it.
TEST(networking_library_slow, a_join_nobody_answers_gives_up_after_thirty_seconds)
{
    if (!std::getenv("KEST_SLOW_NETWORK_TESTS")) GTEST_SKIP() << "runs from its own CTest entry";
    peer_game_folder folder;
    peer_process host, hole_relay;
    const u16 hole_port = start_unanswering_host(folder, &host, &hole_relay);
    ASSERT_NE(hole_port, 0);
    auto start = std::chrono::steady_clock::now();
    peer_process joiner = start_peer(folder.path, "joiner",
                                     {"--join", "127.0.0.1:" + std::to_string(hole_port), "--name", "unheard"});
    int status = 0;
    bool ended = false;
    for (int pass = 0; pass < 1800 && !ended; pass++) {  // 90 s at most
        ended = waitpid(joiner.pid, &status, WNOHANG) == joiner.pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto waited = std::chrono::steady_clock::now() - start;
    if (!ended) stop_peer(joiner);
    stop_peer(hole_relay);
    stop_peer(host);
    ASSERT_TRUE(ended) << "the join never gave up";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_GE(waited, std::chrono::seconds(30));
    EXPECT_EQ(lines_starting(log_lines(joiner), "join failed: The host did not answer.").size(), 1u)
        << testing::PrintToString(log_lines(joiner));
    // The request never got through: the host saw a connection, never a player.
    for (const std::string &line : log_lines(host)) EXPECT_EQ(line.find("name=unheard"), std::string::npos) << line;
}
