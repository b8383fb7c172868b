#include "net/network_game.h"

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "dialogs/dialogs.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "net/game_packets.h"
#include "net_screens/gathering.h"
#include "net/inet_module.h"
#include "net/networking_library.h"
#include "net/transport.h"
#include "support/content_tags.h"
#include "support/tag_folder.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<u8>> sent;

void watch(const u8 *packet, i32 length)
{
    sent.emplace_back(packet, packet + length);
}

u16 word(const u8 *at)
{
    u16 value;
    std::memcpy(&value, at, 2);
    return value;
}

std::vector<std::vector<u8>> sent_of_type(u16 type)
{
    std::vector<std::vector<u8>> result;
    for (const std::vector<u8> &packet : sent)
        if (word(packet.data()) == type) result.push_back(packet);
    return result;
}

network_player_data player_record(u32 identifier, u32 team, const char *name)
{
    network_player_data record = {};
    record.requested_team = -1;
    record.captain_identifier = team;
    record.player_identifier = identifier;
    std::snprintf(record.appearance.player_name, sizeof record.appearance.player_name, "%s", name);
    return record;
}

// A packet built by a builder, as the library hands it over: memory order, the sender byte written.
template <typename build> std::vector<u8> incoming(u8 sender, build &&builder)
{
    std::vector<u8> packet(MAXIMUM_PACKET_SIZE);
    i32 length = builder(packet.data());
    packet.resize(size_t(length));
    packet[5] = sender;
    return packet;
}

void deliver(const std::vector<u8> &packet)
{
    dispatch_network_packet(get_network_library(), packet.data(), i32(packet.size()));
}

// One machine's session on the local library: the host (identifier 0) or a
// joiner, its table filled with players 0..count - 1.
// The host listens on 127.0.0.1 (its own player's packets come back through
// the library as they would in a game); a joiner is not connected anywhere.
struct session_fixture : ::testing::Test {
    protocol_config config = 0;
    void open(bool host, i16 count, i16 state = NETWORK_STATE_GATHERING, u32 protocol = NETWORK_PROTOCOL_LOCAL)
    {
        sent.clear();
        set_network_send_observer(watch);
        if (host) {
            protocol = NETWORK_PROTOCOL_INET;
            initialize_network_protocols();
            protocol_create_config(INET_MODULE_TYPE, 0x6B747374, "network game test", nullptr, &config);
            inet_set_config_host(config, "127.0.0.1");
            inet_set_config_port(config, 0);
        }
        ASSERT_TRUE(create_network_game(protocol));
        // With an empty table the host's own joined event fills its first entry.
        if (count == 0) set_network_state(NETWORK_STATE_GATHERING);
        if (host) {
            char message[128];
            network_player_data own = player_record(0, 0, "Host");
            ASSERT_EQ(host_network_game(get_network_library(), config, "", 0, message, sizeof message), 1) << message;
            ASSERT_EQ(join_network_game(get_network_library(), config, "Host", "", &own, sizeof own, message,
                          sizeof message, true),
                1);
            for (int pass = 0; pass < 4; pass++) idle_networking_library(get_network_library());
        }
        for (i16 i = 0; i < count; i++) {
            network_player_data record = player_record(u32(i), u32(i), i ? "Joiner" : "Host");
            ASSERT_TRUE(add_network_player(&record, u32(i)));
        }
        set_network_state(state);
        sent.clear();
    }
    void TearDown() override
    {
        dispose_network_game(true);
        if (config) protocol_dispose_config(config);
        config = 0;
        set_network_send_observer(nullptr);
        clear_screen_request();
    }
};

using network_session = session_fixture;

std::vector<u8> chat(u8 sender, u16 kind, u16 target)
{
    return incoming(sender, [&](u8 *p) {
        return build_chat_packet(p, 0, "Joiner", {1, 2, 3, 0}, CHAT_RELAY_REQUEST, kind, target, "hello");
    });
}

std::vector<u8> destinations(const std::vector<std::vector<u8>> &packets)
{
    std::vector<u8> result;
    for (const std::vector<u8> &packet : packets) result.push_back(packet[4]);
    return result;
}

}  // namespace

// The host relays chat without the relay flag to the chosen players, and to
// the sender too when it was not among them, once each.
TEST_F(network_session, the_host_relays_chat_to_its_recipients_and_the_sender_once)
{
    open(true, 4);
    get_network_player(1)->captain_identifier = 7;
    get_network_player(3)->captain_identifier = 7;
    struct {
        u8 sender;
        u16 kind, target;
        std::vector<u8> expected;
    } cases[] = {
        {2, CHAT_TO_PLAYER, 1, {1, 2}},
        {1, CHAT_TO_PLAYER, 1, {1}},
        {2, CHAT_TO_EVERYBODY, 0, {PACKET_TO_ALL}},
        {1, CHAT_TO_TEAM, 7, {1, 3}},
        {2, CHAT_TO_TEAM, 7, {1, 3, 2}},
    };
    for (const auto &c : cases) {
        sent.clear();
        deliver(chat(c.sender, c.kind, c.target));
        std::vector<std::vector<u8>> chats = sent_of_type(GAME_PACKET_CHAT);
        EXPECT_EQ(destinations(chats), c.expected) << int(c.sender) << " " << c.kind;
        for (const std::vector<u8> &packet : chats) EXPECT_EQ(word(packet.data() + 48) & CHAT_RELAY_REQUEST, 0);
    }
    // Outside the gathering chat is not relayed; a joiner never relays.
    sent.clear();
    set_network_state(NETWORK_STATE_IN_PROGRESS);
    deliver(chat(2, CHAT_TO_EVERYBODY, 0));
    EXPECT_TRUE(sent.empty());
}

TEST_F(network_session, a_joiner_does_not_relay_chat)
{
    open(false, 3);
    deliver(chat(2, CHAT_TO_EVERYBODY, 0));
    EXPECT_TRUE(sent.empty());
}

// Requests reach the host; only the host's own changes move a joiner's screen.
TEST_F(network_session, configuration_requests_and_changes)
{
    open(true, 3);
    auto configuration = [](u8 sender, u16 flags, u16 setting, u32 value) {
        return incoming(sender, [&](u8 *p) { return build_configuration_packet(p, 0, flags, setting, value); });
    };
    // A team request while teams are off changes nothing and sends nothing.
    get_current_network_game_record()->parameters.head.parameter_flags = 0;
    deliver(configuration(2, CONFIGURATION_REQUEST, 5, 1));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(take_screen_request().item, -1);
    // A joiner's request for anything but a team goes no further: a joiner
    // cannot start or end the others' gathering.
    for (u16 setting : {u16(3), u16(9), u16(15)}) deliver(configuration(2, CONFIGURATION_REQUEST, setting, 44));
    EXPECT_TRUE(sent.empty());
    // The host's own request is passed on to everybody as a change.
    deliver(configuration(0, CONFIGURATION_REQUEST, 9, 44));
    std::vector<std::vector<u8>> changes = sent_of_type(GAME_PACKET_CONFIGURATION);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0][4], PACKET_TO_ALL);
    EXPECT_EQ(word(changes[0].data() + 8), 0);
    EXPECT_EQ(word(changes[0].data() + 10), 9);

    TearDown();
    open(false, 3);
    deliver(configuration(2, 0, 9, 0));  // forged by a joiner
    EXPECT_EQ(take_screen_request().item, -1);
    deliver(configuration(0, 0, 9, 0));
    EXPECT_EQ(take_screen_request().item, 9);
    deliver(configuration(2, CONFIGURATION_REQUEST, 9, 0));  // a request reaching a joiner
    EXPECT_TRUE(sent.empty());
    set_network_state(NETWORK_STATE_IN_PROGRESS);
    deliver(configuration(0, 0, 9, 0));
    EXPECT_EQ(take_screen_request().item, -1);
}

// The deferred hit keeps what the network wrote when a player's click comes
// in the same pass: the host's start or a lost connection is never swallowed.
TEST_F(network_session, a_players_hit_never_replaces_the_networks)
{
    open(false, 3);
    dialog window = {};
    struct step {
        char kind;  // 'h' the host's change, 'd' the library's disconnection, 'c' a click
        i16 item;
    };
    struct hit_case {
        const char *name;
        std::vector<step> steps;
        bool from_dialog;
        i16 item;
    };
    const hit_case cases[] = {
        {"the host's start, then a click", {{'h', 15}, {'c', 4}}, false, 15},
        {"a lost connection, then a click", {{'d', 3}, {'c', 8}}, false, 3},
        {"a click, then the host's start", {{'c', 4}, {'h', 15}}, false, 15},
        {"two clicks: the first waits", {{'c', 4}, {'c', 8}}, true, 4},
    };
    for (const hit_case &row : cases) {
        SCOPED_TRACE(row.name);
        clear_screen_request();
        for (const step &each : row.steps) {
            if (each.kind == 'h') {
                deliver(incoming(0, [&](u8 *p) { return build_configuration_packet(p, 0, 0, u16(each.item), 0); }));
            } else if (each.kind == 'd') {
                u8 event[PACKET_HEADER_SIZE] = {};
                const u16 header[2] = {LIBRARY_EVENT_DISCONNECTED, PACKET_HEADER_SIZE};
                std::memcpy(event, header, sizeof header);
                dispatch_network_packet(get_network_library(), event, sizeof event);
            } else {
                remember_screen_request(&window, each.item);
            }
        }
        const screen_request taken = take_screen_request();
        EXPECT_EQ(taken.owner == &window, row.from_dialog);
        EXPECT_EQ(taken.item, row.item);
        EXPECT_EQ(take_screen_request().item, -1) << "taking the hit empties it";
    }
}

// Go, the game description and relayed barrier data come only from the host's library.
TEST_F(network_session, a_joiner_obeys_only_the_host)
{
    open(false, 3);
    u32 received = 0;
    static u32 *calls;
    calls = &received;
    set_network_player_data_callback([](u8, const void *, i32) { (*calls)++; });

    network_game_record record = {};
    std::snprintf(record.name, sizeof record.name, "%s", "Forged");
    deliver(incoming(2, [&](u8 *p) { return build_game_description_packet(p, PACKET_TO_ALL, &record); }));
    EXPECT_STRNE(get_current_network_game_record()->name, "Forged");
    deliver(incoming(2, [&](u8 *p) { return build_player_data_packet(p, PACKET_TO_ALL, 1, 0, nullptr, 0); }));
    EXPECT_EQ(received, 0u);

    std::snprintf(record.name, sizeof record.name, "%s", "Ashford");
    deliver(incoming(0, [&](u8 *p) { return build_game_description_packet(p, PACKET_TO_ALL, &record); }));
    EXPECT_STREQ(get_current_network_game_record()->name, "Ashford");
    deliver(incoming(0, [&](u8 *p) { return build_player_data_packet(p, PACKET_TO_ALL, 1, 0, nullptr, 0); }));
    EXPECT_EQ(received, 1u);
    // A player that is not in the table is dropped.
    deliver(incoming(0, [&](u8 *p) { return build_player_data_packet(p, PACKET_TO_ALL, 9, 0, nullptr, 0); }));
    EXPECT_EQ(received, 1u);

    // A go from a joiner does not start the barrier: it runs out at its (scaled) limit.
    network_barrier_limits saved = network_start_barrier_limits;
    network_start_barrier_limits = {60, 60, 60, 60};
    deliver(incoming(2, [&](u8 *p) { return build_go_packet(p, PACKET_TO_ALL); }));
    EXPECT_FALSE(start_network_game_sync());
    EXPECT_TRUE(sent_of_type(GAME_PACKET_PLAYER_DATA).empty()) << "the joiner answered a forged go";
    EXPECT_TRUE(get_network_failed_start());
    EXPECT_EQ(get_network_state(), NETWORK_STATE_IN_PROGRESS);  // a failed start still enters the game
    network_start_barrier_limits = saved;
}

// The word a machine says in the end barrier of a game whose last tick is the given one.
std::vector<u8> end_barrier_word(u32 tick)
{
    return {'e', 'n', 'd', ' ', u8(tick >> 24), u8(tick >> 16), u8(tick >> 8), u8(tick)};
}

// On the host, end barrier data counts for the player it names only while
// the barrier runs, only from that player, once, and only when it says this
// barrier's word: a start barrier's data sent again, data sent in the game
// before its end, or data sent for another player never stands for that
// player. When the host's time for collecting runs out, a player whose word
// never came is dropped as one who left, and the host passes the barrier
// with those who answered, relaying only their data: one player must not
// fail the barrier for all the others.
TEST_F(network_session, the_host_counts_barrier_data_only_from_its_player_in_that_barrier)
{
    test_game game(game_kind_network);
    // Over since its time ran out at tick 995, five ticks run since.
    game.game_time = 995;
    game.game_state = game_state_timed;
    end_game(0);
    game.game_time += 5;
    game.time_remaining -= 5;
    const std::vector<u8> right = end_barrier_word(995);
    const std::vector<u8> start_word = {'s', 't', 'r', 't', 0, 0, 0, 0};
    struct row {
        const char *label;
        u8 sender;
        std::vector<u8> data;
        bool before_the_barrier;
        bool passes;
    } rows[] = {
        {"its own word from its player", 1, right, false, true},
        {"the start barrier's data sent again", 1, start_word, false, false},
        {"no data, as a barrier's used to be", 1, {}, false, false},
        {"another game's end", 1, end_barrier_word(996), false, false},
        {"from another player", 2, right, false, false},
        {"sent before the barrier ran", 1, right, true, false},
        {"oversized", 1, std::vector<u8>(513, 0), false, false},
    };
    static std::vector<u8> injected;
    for (const row &entry : rows) {
        SCOPED_TRACE(entry.label);
        open(true, 0, NETWORK_STATE_GATHERING);
        network_player_data joiner = player_record(1, 1, "Joiner"), other = player_record(2, 2, "Other");
        ASSERT_TRUE(add_network_player(&joiner, 1));
        ASSERT_TRUE(add_network_player(&other, 2));
        set_network_state(NETWORK_STATE_IN_PROGRESS);
        // Player 2 is there in time; player 1 only as the row says.
        auto data_from = [](u8 sender, u16 player, const std::vector<u8> &data) {
            std::vector<u8> packet(12 + data.size());
            u16 header[6] = {GAME_PACKET_PLAYER_DATA, u16(packet.size()), u16(sender << 8), 0, player,
                PLAYER_DATA_HOST_STORES};
            std::memcpy(packet.data(), header, sizeof header);
            if (!data.empty()) std::memcpy(packet.data() + 12, data.data(), data.size());
            return packet;
        };
        std::vector<u8> from_row = data_from(entry.sender, 1, entry.data);
        if (entry.before_the_barrier) deliver(from_row);
        injected = entry.before_the_barrier ? std::vector<u8>() : from_row;
        static std::vector<u8> from_player_2;
        from_player_2 = data_from(2, 2, right);
        set_network_send_observer([](const u8 *packet, i32 length) {
            watch(packet, length);
            // Once the host has sent its own data, the others' arrives.
            if (word(packet) != GAME_PACKET_PLAYER_DATA || !(word(packet + 10) & PLAYER_DATA_HOST_STORES)) return;
            deliver(from_player_2);
            if (!injected.empty()) deliver(injected);
        });
        network_barrier_limits saved = network_end_barrier_limits;
        network_end_barrier_limits = {2000, 300, 2000, 2000};
        EXPECT_TRUE(end_network_game_sync());
        network_end_barrier_limits = saved;
        EXPECT_EQ(find_network_player(1) >= 0, entry.passes);
        ASSERT_EQ(get_network_player_count(), entry.passes ? 3 : 2);
        for (i16 index = 0; index < get_network_player_count(); index++)
            EXPECT_TRUE(network_player_data_stored(index)) << index;
        // The data relayed to everyone: each answering player's word, in table order.
        std::vector<u16> relayed;
        for (const std::vector<u8> &packet : sent_of_type(GAME_PACKET_PLAYER_DATA)) {
            if (word(packet.data() + 10) & PLAYER_DATA_HOST_STORES) continue;
            relayed.push_back(word(packet.data() + 8));
            EXPECT_EQ(std::vector<u8>(packet.begin() + 12, packet.end()), right);
        }
        const std::vector<u16> answered = entry.passes ? std::vector<u16>{0, 1, 2} : std::vector<u16>{0, 2};
        EXPECT_EQ(relayed, answered);
        // The host's own data says the same word.
        std::vector<std::vector<u8>> own;
        for (const std::vector<u8> &packet : sent_of_type(GAME_PACKET_PLAYER_DATA))
            if (word(packet.data() + 10) & PLAYER_DATA_HOST_STORES) own.push_back(packet);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(std::vector<u8>(own[0].begin() + 12, own[0].end()), right);
        TearDown();
    }
}

// The host alone passes the start barrier through its own library: go, its
// data collected and sent back, then the clock starts.
TEST_F(network_session, the_host_alone_passes_both_barriers)
{
    open(true, 0, NETWORK_STATE_GATHERING);
    ASSERT_EQ(get_network_player_count(), 1);
    EXPECT_EQ(get_network_player(0)->word_16, 1u);  // player 0 is always ready
    EXPECT_TRUE(start_network_game_sync());
    EXPECT_FALSE(get_network_failed_start());
    EXPECT_EQ(get_network_state(), NETWORK_STATE_IN_PROGRESS);
    EXPECT_EQ(sent_of_type(GAME_PACKET_GO).size(), 1u);
    std::vector<std::vector<u8>> clock = sent_of_type(GAME_PACKET_CLOCK_CONTROL);
    ASSERT_EQ(clock.size(), 1u);
    EXPECT_EQ(word(clock[0].data() + 8), NETWORK_CLOCK_START);
    update_network_game();  // the host's library takes it on the next frame
    EXPECT_TRUE(network_clock_running());
    EXPECT_TRUE(end_network_game_sync());
    update_network_game();
    EXPECT_EQ(get_network_state(), NETWORK_STATE_CONNECTED);
    EXPECT_FALSE(network_clock_running());
}

// A machine that fell behind at the end of a game needs further stamps to run
// its last ticks and reach the end barrier: the host's clock (and with it the
// keep-alives) runs on until the barrier is over.
TEST_F(network_session, the_clock_runs_through_the_end_barrier)
{
    open(true, 0, NETWORK_STATE_GATHERING);
    ASSERT_TRUE(start_network_game_sync());
    update_network_game();
    ASSERT_TRUE(network_clock_running());
    static std::vector<bool> running_at_data;
    running_at_data.clear();
    set_network_send_observer([](const u8 *packet, i32 length) {
        watch(packet, length);
        if (word(packet) == GAME_PACKET_PLAYER_DATA) running_at_data.push_back(network_clock_running());
    });
    EXPECT_TRUE(end_network_game_sync());
    // The host's own data and the data it sends back to everyone.
    EXPECT_EQ(running_at_data, std::vector<bool>(2, true));
    update_network_game();
    EXPECT_FALSE(network_clock_running());
}

// A player who leaves during the start barrier is removed after it, with one player-left command.
TEST_F(network_session, a_player_leaving_in_the_start_barrier_is_removed_after_it)
{
    open(true, 0, NETWORK_STATE_GATHERING);
    ASSERT_EQ(get_network_player_count(), 1);
    network_player_data joiner = player_record(3, 3, "Joiner");
    ASSERT_TRUE(add_network_player(&joiner, 3));
    static bool left_once;
    left_once = false;
    // The leaver's event arrives while the barrier waits for its data.
    set_network_send_observer([](const u8 *packet, i32 length) {
        watch(packet, length);
        if (word(packet) != GAME_PACKET_PLAYER_DATA || left_once) return;
        left_once = true;
        u8 event[10] = {};
        u16 header[5] = {LIBRARY_EVENT_PLAYER_LEFT, 10, 0, 0, 3};
        std::memcpy(event, header, sizeof header);
        event[4] = PACKET_TO_HOST;
        dispatch_network_packet(get_network_library(), event, 10);
        dispatch_network_packet(get_network_library(), event, 10);
    });
    EXPECT_TRUE(start_network_game_sync());
    EXPECT_EQ(get_network_player_count(), 1);
    std::vector<u8> left;
    for (const std::vector<u8> &packet : sent_of_type(GAME_PACKET_COMMANDS))
        if (get_command_type(packet.data() + 8) == 10) left.push_back(u8(get_command_player(packet.data() + 8)));
    EXPECT_EQ(left, std::vector<u8>{3});
}

// A joiner hears of a player who left while the start barrier ran, after
// the host spoke for it there: once the barrier is passed the player is off
// this joiner's table too (only the host sends the player-left command), or
// the joiner would wait for it at the game's end, and lose its host there.
TEST_F(network_session, a_joiner_takes_a_player_leaving_in_the_start_barrier_off_its_table)
{
    open(false, 3);
    set_network_send_observer([](const u8 *packet, i32 length) {
        watch(packet, length);
        if (word(packet) != GAME_PACKET_PLAYER_DATA) return;
        u8 event[10] = {};
        u16 left[5] = {LIBRARY_EVENT_PLAYER_LEFT, 10, 0, 0, 2};
        std::memcpy(event, left, sizeof left);
        dispatch_network_packet(get_network_library(), event, 10);
        const u8 start_word[8] = {'s', 't', 'r', 't', 0, 0, 0, 0};
        for (u16 player : {0, 1, 2})
            deliver(incoming(0, [&](u8 *p) {
                return build_player_data_packet(p, PACKET_TO_ALL, player, 0, start_word, sizeof start_word);
            }));
    });
    deliver(incoming(0, [&](u8 *p) { return build_go_packet(p, PACKET_TO_ALL); }));
    network_barrier_limits saved = network_start_barrier_limits;
    network_start_barrier_limits = {2000, 2000, 2000, 2000};
    EXPECT_TRUE(start_network_game_sync());
    network_start_barrier_limits = saved;
    EXPECT_EQ(get_network_player_count(), 2);
    EXPECT_EQ(find_network_player(2), -1);
    EXPECT_TRUE(sent_of_type(GAME_PACKET_COMMANDS).empty()) << "a joiner sends no player-left command";
}

// Relayed commands: from the host's library only, by their own size within the packet.
TEST_F(network_session, relayed_commands_are_queued_from_the_host_only)
{
    test_game game(game_kind_network);
    ASSERT_TRUE(initialize_commands());
    initialize_commands_for_new_map();
    open(false, 2, NETWORK_STATE_IN_PROGRESS);
    game.command_time = 100;

    auto commands = [](u8 sender, u8 destination, u32 stamp) {
        alignas(8) u8 command[12] = {};
        set_command_header(command, {12, empty_command, -1, stamp});
        return incoming(sender, [&](u8 *p) { return build_commands_packet(p, destination, command); });
    };
    deliver(commands(1, PACKET_TO_ALL, 200));
    EXPECT_EQ(game.command_time, 100u);
    EXPECT_EQ(get_next_incoming_command(1000), nullptr);
    // One machine alone: a command for the host is stamped here and sent to everybody.
    game.real_time_counter = 123;
    deliver(commands(1, PACKET_TO_HOST, 200));
    EXPECT_EQ(get_next_incoming_command(1000), nullptr);
    std::vector<std::vector<u8>> relayed = sent_of_type(GAME_PACKET_COMMANDS);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0][4], PACKET_TO_ALL);
    EXPECT_EQ(get_command_time(relayed[0].data() + 8), 123u);
    EXPECT_EQ(get_command_player(relayed[0].data() + 8), 1);

    // The command time becomes the stamp itself: another command may carry it.
    deliver(commands(0, PACKET_TO_ALL, 150));
    EXPECT_EQ(game.command_time, 150u);
    deliver(commands(0, PACKET_TO_ALL, 140));
    EXPECT_EQ(game.command_time, 150u);
    // On a networked joiner a command for the host can only be forged: dropped.
    TearDown();
    open(false, 2, NETWORK_STATE_IN_PROGRESS, NETWORK_PROTOCOL_INET);
    deliver(commands(1, PACKET_TO_HOST, 200));
    EXPECT_TRUE(sent.empty());
    void *first = get_next_incoming_command(1000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(get_command_time(first), 150u);

    // A command claiming more bytes than its packet carries is refused.
    std::vector<u8> lying = commands(0, PACKET_TO_ALL, 160);
    u16 size = 13;
    std::memcpy(lying.data() + 8, &size, 2);
    deliver(lying);
    EXPECT_EQ(game.command_time, 150u);
    dispose_commands();
}

// A player who leaves while the end barrier waits is not waited for, and
// those after it in the table keep the data they had sent; the barrier runs
// after the game was unloaded.
TEST_F(network_session, a_player_leaving_in_the_end_barrier_is_not_waited_for)
{
    test_game game(game_kind_network);
    game.game_time = 700;
    game.game_state = game_state_timed;
    end_game(0);
    open(true, 0, NETWORK_STATE_GATHERING);
    for (u32 identifier : {1u, 2u}) {
        network_player_data record = player_record(identifier, identifier, "Joiner");
        ASSERT_TRUE(add_network_player(&record, identifier));
    }
    set_network_state(NETWORK_STATE_IN_PROGRESS);
    set_network_send_observer([](const u8 *packet, i32 length) {
        watch(packet, length);
        if (word(packet) != GAME_PACKET_PLAYER_DATA || !(word(packet + 10) & PLAYER_DATA_HOST_STORES)) return;
        // Player 2 is there; then player 1's connection ends.
        const std::vector<u8> tick = end_barrier_word(700);
        std::vector<u8> data(12 + tick.size());
        u16 header[6] = {GAME_PACKET_PLAYER_DATA, u16(data.size()), u16(2 << 8), 0, 2, PLAYER_DATA_HOST_STORES};
        std::memcpy(data.data(), header, sizeof header);
        std::memcpy(data.data() + 12, tick.data(), tick.size());
        deliver(data);
        u8 event[10] = {};
        u16 left[5] = {LIBRARY_EVENT_PLAYER_LEFT, 10, 0, 0, 1};
        std::memcpy(event, left, sizeof left);
        dispatch_network_packet(get_network_library(), event, 10);
    });
    // The game seen over in a frame, then unloaded before the barrier runs,
    // as the game's shell does: the barrier still says the game's last tick.
    update_network_game();
    game.flags = 0;
    game.game_time = 0;
    network_barrier_limits saved = network_end_barrier_limits;
    network_end_barrier_limits = {2000, 2000, 2000, 2000};
    EXPECT_TRUE(end_network_game_sync());
    network_end_barrier_limits = saved;
    EXPECT_EQ(get_network_player_count(), 2);
    EXPECT_TRUE(network_player_data_stored(1));  // player 2's, now second in the table
}

// Once the host's game is over, a command could only be stamped past its
// end: the host relays none, so no machine runs or records one.
TEST_F(network_session, the_host_relays_no_command_once_its_game_is_over)
{
    test_game game(game_kind_network);
    ASSERT_TRUE(initialize_commands());
    for (bool over : {false, true}) {
        SCOPED_TRACE(over ? "over" : "in play");
        initialize_commands_for_new_map();
        open(true, 2, NETWORK_STATE_IN_PROGRESS);
        game.flags = over ? GAME_FLAG_ENDED : 0;
        game.time_remaining = GAME_OVER_TICKS;
        alignas(8) u8 command[12] = {};
        set_command_header(command, {12, 3, -1, 0});
        deliver(incoming(1, [&](u8 *p) { return build_commands_packet(p, PACKET_TO_HOST, command); }));
        for (int pass = 0; pass < 4; pass++) idle_networking_library(get_network_library());
        void *relayed = get_next_incoming_command(0x7FFFFFFF);
        EXPECT_EQ(relayed != nullptr, !over);
        if (relayed) {
            EXPECT_EQ(get_command_player(relayed), 1);
        }
        TearDown();
    }
    dispose_commands();
}

// Player information replaces the table entry but keeps its team name and
// the word at 24; its record must be the 172-byte one and describe its sender.
TEST_F(network_session, player_information_replaces_the_entry)
{
    open(false, 3);
    network_player_data *entry = get_network_player(2);
    std::memcpy(entry->appearance.raw, "Reds", 5);
    entry->external_identifier = 77;
    network_player_data update = player_record(2, 2, "Renamed");
    update.word_16 = 1;
    deliver(incoming(1, [&](u8 *p) { return build_player_information_packet(p, PACKET_TO_ALL, 2, &update); }));
    EXPECT_STREQ(get_network_player(2)->appearance.player_name, "Joiner");
    deliver(incoming(2, [&](u8 *p) { return build_player_information_packet(p, PACKET_TO_ALL, 2, &update); }));
    EXPECT_STREQ(get_network_player(2)->appearance.player_name, "Renamed");
    EXPECT_STREQ(reinterpret_cast<const char *>(get_network_player(2)->appearance.raw), "Reds");
    EXPECT_EQ(get_network_player(2)->external_identifier, 77u);

    std::vector<u8> short_record =
        incoming(1, [&](u8 *p) { return build_player_information_packet(p, PACKET_TO_ALL, 1, &update); });
    u16 size = 171;
    std::memcpy(short_record.data() + 12, &size, 2);
    deliver(short_record);
    EXPECT_STREQ(get_network_player(1)->appearance.player_name, "Joiner");
}

// The join check and the setup under the elimination option, where "Dark" and
// "Neutral" take two of the sixteen places.
TEST_F(network_session, the_elimination_option_leaves_room_for_two_records)
{
    open(true, 14);
    get_current_network_game_record()->parameters.head.parameter_flags = NETWORK_OPTION_ELIMINATION;
    get_current_network_game_record()->parameters.head.time_limit = 9000;
    u8 record[172] = {};
    char reason[128];
    EXPECT_EQ(check_network_join("Late", record, 172, reason, sizeof reason), 0);
    EXPECT_EQ(check_network_join("Short", record, 171, reason, sizeof reason), 0);

    game_setup setup;
    ASSERT_TRUE(setup_game_from_network_game(&setup));
    EXPECT_EQ(setup.player_count, 16);
    EXPECT_STREQ(setup.players[14].appearance.player_name, "Dark");
    EXPECT_STREQ(setup.players[15].appearance.player_name, "Neutral");
    EXPECT_EQ(setup.players[15].requested_team, 2);
    EXPECT_EQ(setup.players[14].player_identifier, 0xFFFFFFFFu);
    EXPECT_EQ(setup.parameters.head.time_limit, 0u);
    EXPECT_EQ(setup.parameters.head.parameter_flags & 0x20u, 0x20u);
    for (i16 i = 0; i < 14; i++) EXPECT_EQ(setup.players[i].captain_identifier, setup.players[0].captain_identifier);
    EXPECT_EQ(setup.players[setup.local_player_index].player_identifier, 0u);

    network_player_data fifteenth = player_record(14, 14, "Fifteenth");
    ASSERT_TRUE(add_network_player(&fifteenth, 14));
    EXPECT_FALSE(setup_game_from_network_game(&setup));

    get_current_network_game_record()->parameters.head.parameter_flags = 0;
    EXPECT_EQ(check_network_join("Late", record, 172, reason, sizeof reason), 1);
    ASSERT_TRUE(setup_game_from_network_game(&setup));
    EXPECT_EQ(setup.player_count, 15);
}

// A player leaving a running game: its entry goes, and the host sends one player-left command.
TEST_F(network_session, a_player_leaving_a_running_game)
{
    open(true, 3, NETWORK_STATE_IN_PROGRESS);
    u8 event[10] = {};
    u16 header[5] = {LIBRARY_EVENT_PLAYER_LEFT, 10, 0, 0, 1};
    std::memcpy(event, header, sizeof header);
    dispatch_network_packet(get_network_library(), event, 10);
    dispatch_network_packet(get_network_library(), event, 10);
    EXPECT_EQ(get_network_player_count(), 2);
    EXPECT_EQ(find_network_player(1), -1);
    std::vector<std::vector<u8>> commands = sent_of_type(GAME_PACKET_COMMANDS);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0][4], PACKET_TO_HOST);
    EXPECT_EQ(get_command_type(commands[0].data() + 8), 10);
    EXPECT_EQ(get_command_player(commands[0].data() + 8), 1);
}

// The texts come from the kit's lists: a 171-byte record is refused with string 30.
TEST(network_game_strings, come_from_the_kit_lists)
{
    temporary_tag_folder folder("kest-network-strings");
    std::string error;
    ASSERT_TRUE(folder.write_local(
        {content_string_list_tag('inmn', "networking strings"), content_string_list_tag('mult', "multiplayer")},
        &error))
        << error;
    ASSERT_TRUE(folder.mount());
    initialize_definitions();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    char reason[128] = {};
    u8 record[171] = {};
    EXPECT_EQ(check_network_join("Short", record, 171, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, get_networking_string(30));
    EXPECT_GT(std::strlen(reason), 0u);
    EXPECT_NE(std::string(get_networking_string(7)).find("%s"), std::string::npos);
    EXPECT_EQ(string_list_count(get_string_list('mult')), 69);
    EXPECT_GT(std::strlen(get_string_from_list(get_string_list('mult'), 68)), 1u);
}
