// The game-finder server driven by scripted clients over loopback streams:
// the server runs in this process (its clock can be faked) and, once, as the
// kest_finder program.
#include "finder/finder_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "finder/finder_store.h"
#include "net/key_exchange.h"
#include "net/metaserver_packets.h"
#include "platform/sockets.h"
#include "support/finder_client.h"
#include "support/net_peers.h"
#include "support/program_runner.h"

namespace {

u32 big_u32(const u8 *at) { return u32(at[0]) << 24 | u32(at[1]) << 16 | u32(at[2]) << 8 | at[3]; }

u32 fake_time = 0;
u32 fake_clock() { return fake_time; }

struct finder_fixture {
    finder_server *server = nullptr;
    std::vector<std::unique_ptr<finder_test_client>> clients;
    // Run before every server pass (other clients doing their worst meanwhile).
    std::function<void()> beside;

    explicit finder_fixture(finder_options options = {}, bool accounts = true)
    {
        options.port = 0;
        options.address = 0x7F000001;
        std::string error;
        server = start_finder_server(options, &error);
        EXPECT_TRUE(server) << error;
        if (server && accounts)
            for (const char *name : {"ottilie", "bram", "cosima", "dieter"})
                add_finder_account(finder_server_store(server), name, "secret");
    }
    ~finder_fixture()
    {
        clients.clear();
        stop_finder_server(server);
    }
    finder_test_client *client()
    {
        clients.push_back(std::make_unique<finder_test_client>());
        clients.back()->pump = [this](i32 ms) {
            if (beside) beside();
            run_finder_server_pass(server, ms);
        };
        return clients.back().get();
    }
    // Logs in and enters the room: the client, in the room.
    finder_test_client *player(const char *name, i32 room = 0)
    {
        finder_test_client *c = client();
        EXPECT_EQ(finder_login(c, finder_login_port(server), name, "secret", finder_player_data(name)), -1) << name;
        EXPECT_EQ(finder_enter_room(c, finder_room_port(server, room), c->token, name, finder_player_data(name)),
                  i32(METASERVER_LOGGED_IN))
            << name;
        return c;
    }
    // A login from the address (0: the system's choice), its connection
    // closed after: what finder_login answers.
    i32 login(const std::string &name, const char *password, u32 from = 0)
    {
        finder_test_client *c = client();
        c->from_address = from;
        const i32 answer =
            finder_login(c, finder_login_port(server), name.c_str(), password, finder_player_data(name.c_str()));
        clients.pop_back();
        return answer;
    }
    void pump(i32 ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (beside) beside();
            run_finder_server_pass(server, 5);
        }
    }
};

// The server's clock stands still unless a test moves fake_time, from its
// start until the end of the scope.
struct fake_clock_scope {
    bool faked;
    explicit fake_clock_scope(bool faked) : faked(faked)
    {
        if (!faked) return;
        fake_time = 1000;
        set_finder_clock(fake_clock);
    }
    ~fake_clock_scope()
    {
        if (faked) set_finder_clock(nullptr);
    }
    fake_clock_scope(const fake_clock_scope &) = delete;
    fake_clock_scope &operator=(const fake_clock_scope &) = delete;
};

// Ottilie and Bram in room 0 of a new server, on a fake clock if asked.
struct two_in_a_room {
    fake_clock_scope clock;  // first in, last out: the server never sees it change under it
    finder_fixture f;
    finder_test_client *ottilie = f.player("ottilie");
    finder_test_client *bram = f.player("bram");
    explicit two_in_a_room(bool faked_clock = false, finder_options options = {}) : clock(faked_clock), f(options) {}
};

struct player_entry {
    metaserver_player_entry_head head;
    std::vector<u8> data;
};

std::vector<player_entry> player_entries(const std::vector<u8> &packet)
{
    std::vector<player_entry> entries;
    i32 offset = METASERVER_HEADER_SIZE;
    metaserver_entry entry;
    while (next_metaserver_entry(packet.data(), &offset, &entry)) {
        player_entry e;
        std::memcpy(&e.head, entry.head, sizeof e.head);
        e.data.assign(entry.data, entry.data + entry.data_length);
        entries.push_back(e);
    }
    return entries;
}

struct game_entry {
    metaserver_game_entry_head head;
    std::string description;
};

std::vector<game_entry> game_entries(const std::vector<u8> &packet)
{
    std::vector<game_entry> entries;
    i32 offset = METASERVER_HEADER_SIZE;
    metaserver_entry entry;
    while (next_metaserver_entry(packet.data(), &offset, &entry)) {
        game_entry e;
        std::memcpy(&e.head, entry.head, sizeof e.head);
        e.description.assign(reinterpret_cast<const char *>(entry.data), std::size_t(entry.data_length));
        entries.push_back(e);
    }
    return entries;
}

void say(finder_test_client *c, const char *text)
{
    u8 buffer[METASERVER_BUFFER_SIZE];
    const std::vector<u8> record = finder_chat_record("someone", text);
    build_metaserver_room_data(buffer, record.data(), i32(record.size()));
    ASSERT_TRUE(send_finder_packet(c, buffer));
}

void publish(finder_test_client *c, const std::string &description)
{
    u8 buffer[METASERVER_BUFFER_SIZE];
    build_metaserver_create_game(buffer, METASERVER_GAME_PORT, 0, description.data(), i32(description.size()));
    ASSERT_TRUE(send_finder_packet(c, buffer));
}

// A bare connection that sends what it is told and notices when the server
// closes it. What the server sends it is read and thrown away.
struct raw_peer {
    i32 socket = -1;
    bool closed = false;
    raw_peer() = default;
    raw_peer(const raw_peer &) = delete;
    raw_peer &operator=(const raw_peer &) = delete;
    ~raw_peer() { close(); }
    void close()
    {
        if (socket >= 0) socket_close(socket, false);
        socket = -1;
    }
};

void raw_peer_event(void *context, i32 socket, u32 event, i32 error)
{
    raw_peer *peer = static_cast<raw_peer *>(context);
    if (socket != peer->socket) return;
    // Turned away before the connection was reported made.
    if ((event & SOCKET_EVENT_CONNECT) && error != SOCKET_OK) peer->closed = true;
    if (event & SOCKET_EVENT_READ) {
        u8 scratch[4096];
        for (;;) {
            const i32 received = socket_receive(socket, scratch, sizeof scratch);
            if (received == SOCKET_NOTHING_TO_RECEIVE) break;
            if (received < 0 || received > i32(sizeof scratch)) {
                peer->closed = true;
                break;
            }
        }
    }
    if (event & SOCKET_EVENT_CLOSE) peer->closed = true;
}

// from: the loopback address it connects from (0: the system's choice).
bool open_raw_peer(raw_peer *peer, u16 port, u32 from = 0)
{
    peer->close();
    peer->closed = false;
    peer->socket = socket_open(SOCKET_STREAM);
    if (peer->socket < 0 || (from && !socket_bind(peer->socket, from, 0)) ||
        !socket_connect(peer->socket, 0x7F000001, port))
        return false;
    socket_select_events(peer->socket, SOCKET_EVENTS_ALL, raw_peer_event, peer);
    return true;
}

// Sends what the socket takes now; a slow client has nothing more to say.
void raw_send(raw_peer *peer, const void *bytes, i32 length)
{
    if (peer->socket >= 0 && !peer->closed) socket_send(peer->socket, bytes, length);
}

// A whole encrypted room chat packet as the client would send it.
std::vector<u8> sealed_chat(finder_test_client *c, const std::string &text)
{
    u8 buffer[METASERVER_BUFFER_SIZE];
    const std::vector<u8> record = finder_chat_record("someone", text.c_str());
    build_metaserver_room_data(buffer, record.data(), i32(record.size()));
    const i32 length = seal_metaserver_packet(buffer, c->key);
    return std::vector<u8>(buffer, buffer + std::max(length, 0));
}

// The text of a room chat packet (after the record's head and sender name).
std::string chat_text(const std::vector<u8> &packet, i32 offset = METASERVER_HEADER_SIZE)
{
    const char *name = reinterpret_cast<const char *>(packet.data() + offset + METASERVER_CHAT_RECORD_HEAD_SIZE);
    return name + std::strlen(name) + 1;
}

// Waits for a room chat line with the text, passing over the others; false
// when none came within ms of the one before.
bool hears(finder_test_client *c, const std::string &text, i32 ms = 2000)
{
    std::vector<u8> packet;
    while (wait_finder_packet(c, METASERVER_ROOM_DATA, &packet, ms))
        if (chat_text(packet) == text) return true;
    return false;
}

// Waits (10 s at most) for count packets of the type, then a short while for
// any more: every one that came.
std::vector<std::vector<u8>> collect_at_least(finder_test_client *c, u16 type, i32 count)
{
    std::vector<std::vector<u8>> found;
    std::vector<u8> packet;
    while (i32(found.size()) < count && wait_finder_packet(c, type, &packet, 10000)) found.push_back(packet);
    for (std::vector<u8> &more : collect_finder_packets(c, type, 100)) found.push_back(std::move(more));
    return found;
}

}  // namespace

// Told nothing, the server listens on 6321, where the game looks for it when
// KEST_GAME_FINDER is not set: the two defaults must not drift apart.
TEST(finder_server, listens_by_default_where_the_game_looks_for_it)
{
    EXPECT_EQ(finder_options{}.port, 6321);
    EXPECT_EQ(METASERVER_PORT, 6321);
}

TEST(finder_server, login_answers_right_and_wrong_passwords)
{
    finder_options options;
    options.rooms = 3;
    finder_fixture f(options);
    struct login_case {
        const char *name;
        const char *password;
        i32 expected;
    };
    const login_case cases[] = {
        {"ottilie", "secret", -1},
        {"ottilie", "Secret", METASERVER_BAD_USER_OR_PASSWORD},
        {"ottilie", "", METASERVER_BAD_USER_OR_PASSWORD},
        {"nobody", "secret", METASERVER_BAD_USER_OR_PASSWORD},
    };
    for (const login_case &c : cases) {
        finder_test_client *client = f.client();
        EXPECT_EQ(finder_login(client, finder_login_port(f.server), c.name, c.password, finder_player_data(c.name)),
                  c.expected)
            << c.name << " / " << c.password;
        if (c.expected != -1) {
            EXPECT_TRUE(wait_finder_closed(client)) << c.name << " / " << c.password;
            continue;
        }
        // Rooms are reached at the address this client reached the server at.
        ASSERT_EQ(client->rooms.size(), 3u);
        for (i32 room = 0; room < 3; room++) {
            EXPECT_EQ(client->rooms[std::size_t(room)].room_slot, room);
            EXPECT_EQ(client->rooms[std::size_t(room)].address, 0x7F000001u);
            EXPECT_EQ(client->rooms[std::size_t(room)].port, finder_room_port(f.server, room));
            EXPECT_EQ(client->rooms[std::size_t(room)].kind, METASERVER_ROOM_KIND);
        }
        finder_account account;
        ASSERT_TRUE(find_finder_account(finder_server_store(f.server), "ottilie", &account));
        EXPECT_EQ(client->player_id, account.id);
    }

    // A token nobody was given does not enter a room.
    finder_test_client *stranger = f.client();
    const u8 token[METASERVER_ROOM_TOKEN_SIZE] = {1, 2, 3};
    EXPECT_EQ(finder_enter_room(stranger, finder_room_port(f.server, 0), token, "x", finder_player_data("x")),
              i32(METASERVER_USER_NOT_LOGGED_IN));
    EXPECT_TRUE(wait_finder_closed(stranger));
}

TEST(finder_server, players_meet_in_a_room_and_chat_arrives_once)
{
    finder_fixture f;
    finder_test_client *ottilie = f.player("ottilie");
    finder_test_client *bram = f.player("bram");

    // The newcomer gets the room; the others hear of the newcomer.
    std::vector<u8> packet;
    ASSERT_TRUE(wait_finder_packet(bram, METASERVER_PLAYER_LIST, &packet));
    std::vector<player_entry> room = player_entries(packet);
    ASSERT_EQ(room.size(), 2u);
    EXPECT_EQ(room[0].head.player_id, ottilie->player_id);
    EXPECT_EQ(room[0].data, finder_player_data("ottilie"));
    EXPECT_EQ(room[1].head.player_id, bram->player_id);
    EXPECT_NE(room[1].head.status, METASERVER_PLAYER_OFFLINE);
    bool heard_of_bram = false;
    while (wait_finder_packet(ottilie, METASERVER_PLAYER_LIST, &packet, 1000))
        for (const player_entry &entry : player_entries(packet))
            if (entry.head.player_id == bram->player_id && entry.head.kind == METASERVER_ENTRY_ADD)
                heard_of_bram = entry.data == finder_player_data("bram");
    EXPECT_TRUE(heard_of_bram);

    // Room chat reaches everybody once, stamped with the sender's id.
    say(ottilie, "hello room");
    for (finder_test_client *c : {ottilie, bram}) {
        const auto chats = collect_finder_packets(c, METASERVER_ROOM_DATA, 300);
        ASSERT_EQ(chats.size(), 1u);
        EXPECT_EQ(chat_text(chats[0]), "hello room");
        EXPECT_EQ(big_u32(chats[0].data() + METASERVER_HEADER_SIZE + METASERVER_CHAT_SENDER_OFFSET),
                  ottilie->player_id);
    }

    // A private message reaches its target alone, with the sender's id in front.
    u8 buffer[METASERVER_BUFFER_SIZE];
    const std::vector<u8> record = finder_chat_record("bram", "psst");
    build_metaserver_directed_data(buffer, ottilie->player_id, record.data(), i32(record.size()));
    ASSERT_TRUE(send_finder_packet(bram, buffer));
    const auto whispers = collect_finder_packets(ottilie, METASERVER_DIRECTED_DATA, 300);
    ASSERT_EQ(whispers.size(), 1u);
    metaserver_directed_head head;
    std::memcpy(&head, whispers[0].data() + METASERVER_HEADER_SIZE, sizeof head);
    EXPECT_EQ(head.player_id, bram->player_id);
    EXPECT_EQ(chat_text(whispers[0], METASERVER_HEADER_SIZE + 8), "psst");
    EXPECT_EQ(big_u32(whispers[0].data() + 16 + METASERVER_CHAT_SENDER_OFFSET), bram->player_id);
    EXPECT_TRUE(collect_finder_packets(bram, METASERVER_DIRECTED_DATA, 50).empty());

    // Search finds players by part of their name, with their room.
    build_metaserver_player_search(buffer, "RAM");
    ASSERT_TRUE(send_finder_packet(ottilie, buffer));
    ASSERT_TRUE(wait_finder_packet(ottilie, METASERVER_SEARCH_RESULTS, &packet));
    i32 offset = METASERVER_HEADER_SIZE;
    metaserver_entry entry;
    ASSERT_TRUE(next_metaserver_entry(packet.data(), &offset, &entry));
    EXPECT_EQ(entry.room_id, 0u);
    EXPECT_FALSE(next_metaserver_entry(packet.data(), &offset, &entry));
}

TEST(finder_server, a_full_room_sends_the_next_player_to_another)
{
    finder_options options;
    options.rooms = 2;
    options.room_limit = 1;
    finder_fixture f(options);
    finder_test_client *ottilie = f.player("ottilie");
    std::vector<u8> packet;
    ASSERT_TRUE(wait_finder_packet(ottilie, METASERVER_ROOM_LOGIN_SUCCESSFUL, &packet));
    metaserver_room_login_successful success;
    std::memcpy(&success, packet.data() + METASERVER_HEADER_SIZE, sizeof success);
    EXPECT_EQ(success.player_limit, 1);

    finder_test_client *bram = f.client();
    ASSERT_EQ(finder_login(bram, finder_login_port(f.server), "bram", "secret", finder_player_data("bram")), -1);
    ASSERT_EQ(bram->rooms.size(), 2u);
    EXPECT_EQ(bram->rooms[0].players, 1);
    EXPECT_EQ(bram->rooms[1].players, 0);
    EXPECT_EQ(finder_enter_room(bram, finder_room_port(f.server, 0), bram->token, "bram", finder_player_data("bram")),
              i32(METASERVER_ROOM_FULL));
    EXPECT_TRUE(wait_finder_closed(bram));
    EXPECT_EQ(finder_enter_room(bram, finder_room_port(f.server, 1), bram->token, "bram", finder_player_data("bram")),
              i32(METASERVER_LOGGED_IN));
}

TEST(finder_server, published_games_reach_the_room_with_the_host_address)
{
    finder_fixture f;
    finder_test_client *ottilie = f.player("ottilie");
    finder_test_client *bram = f.player("bram");
    std::vector<u8> packet;
    ASSERT_TRUE(wait_finder_packet(bram, METASERVER_GAME_LIST, &packet));
    EXPECT_TRUE(game_entries(packet).empty());

    publish(ottilie, "first description");
    ASSERT_TRUE(wait_finder_packet(bram, METASERVER_GAME_LIST, &packet));
    std::vector<game_entry> games = game_entries(packet);
    ASSERT_EQ(games.size(), 1u);
    const u32 game_id = games[0].head.game_id;
    EXPECT_EQ(games[0].head.kind, METASERVER_ENTRY_ADD);
    EXPECT_EQ(games[0].head.host_address, 0x7F000001u);
    EXPECT_EQ(games[0].head.port, METASERVER_GAME_PORT);
    EXPECT_EQ(games[0].head.host_player_id, ottilie->player_id);
    EXPECT_EQ(games[0].head.seconds_left, -1);
    EXPECT_EQ(games[0].description, "first description");

    publish(ottilie, "second");
    ASSERT_TRUE(wait_finder_packet(bram, METASERVER_GAME_LIST, &packet));
    games = game_entries(packet);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].head.kind, METASERVER_ENTRY_UPDATE);
    EXPECT_EQ(games[0].head.game_id, game_id);
    EXPECT_EQ(games[0].description, "second");

    // A newcomer finds it in the room's list.
    finder_test_client *cosima = f.player("cosima");
    ASSERT_TRUE(wait_finder_packet(cosima, METASERVER_GAME_LIST, &packet));
    games = game_entries(packet);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].head.game_id, game_id);

    u8 buffer[METASERVER_BUFFER_SIZE];
    build_metaserver_bare(buffer, METASERVER_REMOVE_GAME);
    ASSERT_TRUE(send_finder_packet(ottilie, buffer));
    ASSERT_TRUE(wait_finder_packet(bram, METASERVER_GAME_LIST, &packet));
    games = game_entries(packet);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].head.kind, METASERVER_ENTRY_REMOVE);
    EXPECT_EQ(games[0].head.game_id, game_id);

    // A host's games leave with it, and so does the host.
    publish(ottilie, "third");
    ASSERT_TRUE(wait_finder_packet(bram, METASERVER_GAME_LIST, &packet));
    const u32 third = game_entries(packet).at(0).head.game_id;
    bram->packets.clear();
    close_finder_client(ottilie);
    ASSERT_TRUE(wait_finder_packet(bram, METASERVER_GAME_LIST, &packet));
    games = game_entries(packet);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].head.kind, METASERVER_ENTRY_REMOVE);
    EXPECT_EQ(games[0].head.game_id, third);
    ASSERT_TRUE(wait_finder_packet(bram, METASERVER_PLAYER_LIST, &packet));
    const std::vector<player_entry> left = player_entries(packet);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].head.kind, METASERVER_ENTRY_REMOVE);
    EXPECT_EQ(left[0].head.player_id, ottilie->player_id);
}

// Broken framing, lengths, encryption and magic words drop the client that
// sent them, unanswered, and nobody else.
TEST(finder_server, a_misbehaving_client_is_dropped_alone)
{
    auto header = [](u16 type, u32 length) {
        return std::vector<u8>{0xDE, 0xAD, u8(type >> 8), u8(type), u8(length >> 24), u8(length >> 16),
                               u8(length >> 8), u8(length)};
    };
    struct bad_case {
        const char *name;
        // 0: sends no key exchange of its own; 1: sends one; 2: and waits for the answer.
        i32 keyed;
        std::function<void(finder_test_client *)> send;
    };
    const bad_case cases[] = {
        {"garbage", 1, [](finder_test_client *c) {
             std::vector<u8> junk(300, 'A');
             send_finder_bytes(c, junk.data(), i32(junk.size()));
         }},
        {"a length of one gibibyte", 1, [&](finder_test_client *c) {
             std::vector<u8> bytes = header(METASERVER_ROOM_DATA, 1u << 30);
             bytes.resize(600, 0);
             send_finder_bytes(c, bytes.data(), i32(bytes.size()));
         }},
        {"a length below the header", 2, [&](finder_test_client *c) {
             const std::vector<u8> bytes = header(METASERVER_KEEP_ALIVE, 4);
             send_finder_bytes(c, bytes.data(), 8);
         }},
        {"a payload that does not decrypt", 2, [&](finder_test_client *c) {
             std::vector<u8> bytes = header(METASERVER_ROOM_DATA, 48);
             bytes.resize(48, 0x5A);
             send_finder_bytes(c, bytes.data(), 48);
         }},
        {"a packet too short for its type", 2, [](finder_test_client *c) {
             u8 buffer[METASERVER_BUFFER_SIZE];
             start_metaserver_packet(buffer, METASERVER_DIRECTED_DATA);
             append_metaserver_packet_data(buffer, "ab", 2);
             send_finder_packet(c, buffer);
         }},
        {"player data past 128 bytes", 2, [](finder_test_client *c) {
             u8 buffer[METASERVER_BUFFER_SIZE];
             start_metaserver_packet(buffer, METASERVER_SET_PLAYER_DATA);
             std::vector<u8> data(200, 1);
             append_metaserver_packet_data(buffer, data.data(), 200);
             send_finder_packet(c, buffer);
         }},
        // Whole and well formed but for the first word.
        {"a key exchange with another magic word", 0, [&](finder_test_client *c) {
             std::vector<u8> bytes = header(METASERVER_KEY_EXCHANGE, 8 + METASERVER_PUBLIC_KEY_SIZE);
             bytes[0] = 0xBE, bytes[1] = 0xEF;
             bytes.resize(8 + METASERVER_PUBLIC_KEY_SIZE, 7);
             send_finder_bytes(c, bytes.data(), i32(bytes.size()));
         }},
        {"a search with another magic word", 2, [](finder_test_client *c) {
             u8 buffer[METASERVER_BUFFER_SIZE];
             build_metaserver_player_search(buffer, "ott");
             const u16 magic = 0xBEEF;
             std::memcpy(buffer, &magic, 2);
             send_finder_packet(c, buffer);
         }},
    };
    finder_fixture f;
    finder_test_client *ottilie = f.player("ottilie");
    finder_test_client *bram = f.player("bram");
    for (const bad_case &c : cases) {
        for (i32 port : {i32(finder_login_port(f.server)), i32(finder_room_port(f.server, 0))}) {
            finder_test_client *bad = f.client();
            std::vector<u8> packet;
            // The bytes alone, with no key exchange of the client's own before them.
            if (c.keyed == 0) ASSERT_TRUE(open_finder_stream(bad, u16(port))) << c.name;
            else ASSERT_TRUE(connect_finder_client(bad, u16(port))) << c.name;
            if (c.keyed == 2) {
                ASSERT_TRUE(wait_finder_packet(bad, METASERVER_KEY_EXCHANGE, &packet)) << c.name;
            }
            c.send(bad);
            EXPECT_TRUE(wait_finder_closed(bad)) << c.name << " on port " << port;
            // Its own key exchange may have been answered; nothing after it is.
            if (c.keyed == 1) wait_finder_packet(bad, METASERVER_KEY_EXCHANGE, &packet, 0);
            EXPECT_TRUE(bad->packets.empty()) << c.name << " was answered on port " << port;
            f.pump(20);
            EXPECT_EQ(finder_client_count(f.server), 2) << c.name;
            bram->packets.clear();
            say(ottilie, c.name);
            const auto chats = collect_finder_packets(bram, METASERVER_ROOM_DATA, 100);
            ASSERT_EQ(chats.size(), 1u) << c.name;
            EXPECT_EQ(chat_text(chats[0]), c.name);
        }
    }
}

TEST(finder_server, keep_alives_go_out_and_silent_clients_are_dropped)
{
    {
        two_in_a_room room(true);
        auto &[clock, f, ottilie, bram] = room;
        publish(ottilie, "a game");
        std::vector<u8> packet;
        ASSERT_TRUE(wait_finder_packet(bram, METASERVER_GAME_LIST, &packet));
        ASSERT_TRUE(wait_finder_packet(bram, METASERVER_GAME_LIST, &packet));
        EXPECT_TRUE(collect_finder_packets(bram, METASERVER_KEEP_ALIVE, 20).empty());

        fake_time += FINDER_KEEP_ALIVE_INTERVAL;
        for (finder_test_client *c : {ottilie, bram}) {
            const auto alive = collect_finder_packets(c, METASERVER_KEEP_ALIVE, 50);
            EXPECT_EQ(alive.size(), 1u);
        }
        u8 buffer[METASERVER_BUFFER_SIZE];
        fake_time += 100 * 1000;
        build_metaserver_bare(buffer, METASERVER_KEEP_ALIVE);
        ASSERT_TRUE(send_finder_packet(bram, buffer));
        f.pump(30);
        EXPECT_EQ(finder_client_count(f.server), 2);
        bram->packets.clear();

        // Ottilie has said nothing for more than 200 s; Bram spoke 100 s ago.
        fake_time += 41 * 1000;
        EXPECT_TRUE(wait_finder_closed(ottilie));
        EXPECT_EQ(finder_client_count(f.server), 1);
        ASSERT_TRUE(wait_finder_packet(bram, METASERVER_GAME_LIST, &packet));
        EXPECT_EQ(game_entries(packet).at(0).head.kind, METASERVER_ENTRY_REMOVE);
        ASSERT_TRUE(wait_finder_packet(bram, METASERVER_PLAYER_LIST, &packet));
        EXPECT_EQ(player_entries(packet).at(0).head.kind, METASERVER_ENTRY_REMOVE);
        EXPECT_FALSE(bram->closed);
    }
}

// A client that stops reading is dropped once 256 KiB wait for it; the
// others go on being served. The clock moves so that Ottilie's lines stay
// within her budget.
TEST(finder_server, a_client_that_stops_reading_is_dropped)
{
    two_in_a_room room(true);
    auto &[clock, f, ottilie, bram] = room;
    socket_select_events(bram->socket, 0, nullptr, nullptr);
    const std::string long_text(15000, 'x');
    i32 sent = 0;
    while (finder_client_count(f.server) == 2 && sent < 5000) {
        fake_time += 1000 / FINDER_RELAY_RATE;
        say(ottilie, long_text.c_str());
        sent++;
        f.pump(1);
        ottilie->packets.clear();
    }
    EXPECT_EQ(finder_client_count(f.server), 1) << sent << " chats sent";
    say(ottilie, "still here");
    EXPECT_TRUE(hears(ottilie, "still here"));
}

std::vector<std::string> finder_log;

i32 log_lines_with(const std::vector<std::string> &lines, const std::string &start)
{
    return i32(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string &line) { return line.rfind(start, 0) == 0; }));
}

void send_bare_request(finder_test_client *from, u16 type)
{
    u8 buffer[METASERVER_BUFFER_SIZE];
    build_metaserver_bare(buffer, type);
    send_finder_packet(from, buffer);
}

// Whatever a player floods the server with, a burst of it is served and then
// the budget's rate (the room hears it, or the sender has its answers); the
// server stays with the others, and a player who keeps at it is cut off and
// logged.
TEST(finder_server, a_flood_of_any_request_is_held_to_the_senders_budget)
{
    struct flood_case {
        const char *name;
        // What is heard for each request let through, and by whom; 0 where
        // nothing is (the refusals are counted all the same).
        u16 heard_as;
        bool heard_by_sender;
        std::function<void(finder_test_client *from, finder_test_client *to, i32 index)> send;
    };
    const flood_case cases[] = {
        {"room chat", METASERVER_ROOM_DATA, false,
         [](finder_test_client *from, finder_test_client *, i32 index) {
             say(from, ("line " + std::to_string(index)).c_str());
         }},
        {"game updates", METASERVER_GAME_LIST, false,
         [](finder_test_client *from, finder_test_client *, i32 index) {
             publish(from, "game " + std::to_string(index));
         }},
        {"player data", METASERVER_PLAYER_LIST, false,
         [](finder_test_client *from, finder_test_client *, i32 index) {
             u8 buffer[METASERVER_BUFFER_SIZE];
             const std::vector<u8> data = finder_player_data("ottilie", index % 2 ? "red" : "blue");
             build_metaserver_player_data(buffer, data.data(), i32(data.size()));
             send_finder_packet(from, buffer);
         }},
        {"private messages", METASERVER_DIRECTED_DATA, false,
         [](finder_test_client *from, finder_test_client *to, i32 index) {
             u8 buffer[METASERVER_BUFFER_SIZE];
             const std::vector<u8> record = finder_chat_record("ottilie", std::to_string(index).c_str());
             build_metaserver_directed_data(buffer, to->player_id, record.data(), i32(record.size()));
             send_finder_packet(from, buffer);
         }},
        {"searches", METASERVER_SEARCH_RESULTS, true,
         [](finder_test_client *from, finder_test_client *, i32) {
             u8 buffer[METASERVER_BUFFER_SIZE];
             build_metaserver_player_search(buffer, "bra");
             send_finder_packet(from, buffer);
         }},
        {"buddy updates", METASERVER_BUDDY_LIST, true,
         [](finder_test_client *from, finder_test_client *to, i32 index) {
             u8 buffer[METASERVER_BUFFER_SIZE];
             build_metaserver_buddy_update(buffer, to->player_id, index % 2 == 0);
             send_finder_packet(from, buffer);
         }},
        {"info requests", METASERVER_PLAYER_INFO, true,
         [](finder_test_client *from, finder_test_client *to, i32) {
             u8 buffer[METASERVER_BUFFER_SIZE];
             build_metaserver_player_info_request(buffer, to->player_id);
             send_finder_packet(from, buffer);
         }},
        {"info updates", 0, false,
         [](finder_test_client *from, finder_test_client *, i32 index) {
             u8 buffer[METASERVER_BUFFER_SIZE];
             const std::string text = std::to_string(index);
             const char *const texts[4] = {text.c_str(), "", "", ""};
             build_metaserver_player_info_update(buffer, texts);
             send_finder_packet(from, buffer);
         }},
        {"games started", 0, false,
         [](finder_test_client *from, finder_test_client *, i32) { send_bare_request(from, METASERVER_GAME_STARTED); }},
        {"games removed", 0, false,
         [](finder_test_client *from, finder_test_client *, i32) { send_bare_request(from, METASERVER_REMOVE_GAME); }},
        // Each is answered with the room's whole lists.
        {"leave requests", METASERVER_GAME_LIST, true,
         [](finder_test_client *from, finder_test_client *, i32) { send_bare_request(from, METASERVER_LEAVE); }},
    };
    finder_log.clear();
    set_finder_log([](const char *line) { finder_log.push_back(line); });
    for (const flood_case &c : cases) {
        two_in_a_room room(true);
        auto &[clock, f, ottilie, bram] = room;
        // Time enough to have the whole burst again after entering.
        fake_time += 60 * 1000;
        f.pump(20);
        finder_test_client *hearer = c.heard_by_sender ? ottilie : bram;
        for (finder_test_client *each : {ottilie, bram}) each->packets.clear();
        // The server has read them all once it has refused the last.
        finder_fixture &server = room.f;
        auto refused_once_read = [&](i64 refused) {
            for (i32 pass = 0; pass < 2000 && finder_budget_counts_of(server.server).refused < refused; pass++)
                server.pump(5);
            return finder_budget_counts_of(server.server).refused;
        };
        for (i32 index = 0; index < FINDER_RELAY_BURST + 20; index++) c.send(ottilie, bram, index);
        EXPECT_EQ(refused_once_read(20), 20) << c.name;
        if (c.heard_as) {
            EXPECT_EQ(collect_at_least(hearer, c.heard_as, FINDER_RELAY_BURST).size(), std::size_t(FINDER_RELAY_BURST))
                << c.name;
        }

        // A second later the rate's worth more gets through, and no more.
        fake_time += 1000;
        for (i32 index = 0; index < 3 * FINDER_RELAY_RATE; index++) c.send(ottilie, bram, index);
        EXPECT_EQ(refused_once_read(20 + 2 * FINDER_RELAY_RATE), 20 + 2 * FINDER_RELAY_RATE) << c.name;
        if (c.heard_as) {
            EXPECT_EQ(collect_at_least(hearer, c.heard_as, FINDER_RELAY_RATE).size(), std::size_t(FINDER_RELAY_RATE))
                << c.name;
        }
        EXPECT_FALSE(ottilie->closed) << c.name;

        // Bram has a budget of his own.
        say(bram, "my turn");
        EXPECT_TRUE(hears(ottilie, "my turn")) << c.name;

        // Keeping at it cuts her off, and the log says so.
        finder_log.clear();
        for (i32 index = 0; index < FINDER_RELAY_ABUSE_LIMIT + 1 && !ottilie->closed; index++) {
            c.send(ottilie, bram, index);
            if (index % 50 == 0) f.pump(1);
        }
        EXPECT_TRUE(wait_finder_closed(ottilie)) << c.name;
        EXPECT_FALSE(bram->closed) << c.name;
        const finder_budget_counts counts = finder_budget_counts_of(f.server);
        EXPECT_EQ(counts.cut_off, 1) << c.name;
        const std::string who = "ottilie (" + std::to_string(ottilie->player_id) + ")";
        EXPECT_EQ(log_lines_with(finder_log, who + " cut off"), 1) << c.name;
        EXPECT_EQ(log_lines_with(finder_log, who + " left; " + std::to_string(counts.refused)), 1) << c.name;
    }
    set_finder_log(nullptr);
}


// A player who keeps flooding is cut off and the log says so with the count;
// the others stay and are served; coming back in gives no fresh budget.
TEST(finder_server, a_player_who_keeps_flooding_is_cut_off)
{
    finder_log.clear();
    set_finder_log([](const char *line) { finder_log.push_back(line); });
    {
        two_in_a_room room(true);
        auto &[clock, f, ottilie, bram] = room;
        finder_test_client *cosima = f.player("cosima");
        fake_time += 60 * 1000;
        f.pump(20);
        bram->packets.clear();
        // The burst, then one past what is forgiven.
        for (i32 index = 0; index < FINDER_RELAY_BURST + FINDER_RELAY_ABUSE_LIMIT + 1; index++) say(ottilie, "flood");
        EXPECT_TRUE(wait_finder_closed(ottilie));
        EXPECT_EQ(collect_finder_packets(bram, METASERVER_ROOM_DATA, 100).size(), std::size_t(FINDER_RELAY_BURST));
        const finder_budget_counts counts = finder_budget_counts_of(f.server);
        EXPECT_EQ(counts.cut_off, 1);
        EXPECT_EQ(counts.refused, FINDER_RELAY_ABUSE_LIMIT + 1);
        const std::string left =
            "ottilie (" + std::to_string(ottilie->player_id) + ") left; " + std::to_string(counts.refused);
        EXPECT_EQ(std::count_if(finder_log.begin(), finder_log.end(),
                                [&](const std::string &line) { return line.rfind(left, 0) == 0; }),
                  1);
        EXPECT_EQ(std::count_if(finder_log.begin(), finder_log.end(),
                                [](const std::string &line) { return line.find("cut off") != std::string::npos; }),
                  1);

        // The others are still served: a line and a search.
        EXPECT_EQ(finder_client_count(f.server), 2);
        say(bram, "she is gone");
        EXPECT_TRUE(hears(cosima, "she is gone", 1000));
        std::vector<u8> packet;
        u8 buffer[METASERVER_BUFFER_SIZE];
        build_metaserver_player_search(buffer, "cos");
        ASSERT_TRUE(send_finder_packet(bram, buffer));
        EXPECT_TRUE(wait_finder_packet(bram, METASERVER_SEARCH_RESULTS, &packet));

        // Back a second later: the rate's worth, less her entry's player
        // data, and at the first refusal she is out again.
        fake_time += 1000;
        finder_test_client *again = f.player("ottilie");
        bram->packets.clear();
        for (i32 index = 0; index < 2 * FINDER_RELAY_RATE; index++) say(again, "again");
        EXPECT_EQ(collect_finder_packets(bram, METASERVER_ROOM_DATA, 200).size(), std::size_t(FINDER_RELAY_RATE - 1));
        EXPECT_TRUE(wait_finder_closed(again));
        EXPECT_FALSE(bram->closed);
        EXPECT_FALSE(cosima->closed);
    }
    set_finder_log(nullptr);
}

// Wrong passwords start a back-off for the name at that address, and for the
// address, in which even the right password is refused as "account locked";
// the next wrong password after it starts one twice as long, up to a bound;
// the others at the address go on logging in, the owner elsewhere gets in at
// once, and a right password after the back-off gets in.
TEST(finder_server, wrong_passwords_are_slowed_per_name_at_an_address_and_per_address)
{
    finder_log.clear();
    set_finder_log([](const char *line) { finder_log.push_back(line); });
    {
        fake_clock_scope clock(true);
        finder_fixture f;
        auto login = [&](const std::string &name, const char *password, u32 from = 0) {
            return f.login(name, password, from);
        };
        const i32 wrong = METASERVER_BAD_USER_OR_PASSWORD, locked = METASERVER_ACCOUNT_LOCKED;
        const u32 stranger = 0x7F000002, owner = 0x7F000001;

        for (i32 attempt = 0; attempt < FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS; attempt++)
            EXPECT_EQ(login("ottilie", "guess", stranger), wrong) << attempt;
        EXPECT_EQ(login("ottilie", "secret", stranger), locked) << "in the back-off";
        EXPECT_EQ(login("bram", "secret", stranger), -1) << "another name at the same address";
        EXPECT_EQ(login("ottilie", "secret", owner), -1) << "the name from another address";
        fake_time += FINDER_LOGIN_BACK_OFF - 1;
        EXPECT_EQ(login("ottilie", "secret", stranger), locked) << "a millisecond before its end";
        fake_time += 1;
        EXPECT_EQ(login("ottilie", "secret", stranger), -1) << "after the back-off";
        EXPECT_EQ(log_lines_with(finder_log, "wrong password for ottilie from 127.0.0.2"),
                  FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS);
        EXPECT_EQ(log_lines_with(finder_log, "logins for ottilie from 127.0.0.2 refused for 5 s"), 1);
        EXPECT_EQ(log_lines_with(finder_log, "1 logins for ottilie from 127.0.0.2 refused in its back-off"), 2);
        finder_budget_counts counts = finder_budget_counts_of(f.server);
        EXPECT_EQ(counts.wrong_passwords, FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS);
        EXPECT_EQ(counts.refused_logins, 2);

        // Whoever keeps guessing gets one guess a back-off, each back-off
        // twice the last up to its bound; the owner gets in when one ends.
        for (i32 attempt = 0; attempt < FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS; attempt++) login("cosima", "guess");
        i64 back_off = FINDER_LOGIN_BACK_OFF;
        for (i32 round = 1; round <= 10; round++) {
            fake_time += u32(back_off - 1);
            EXPECT_EQ(login("cosima", "secret"), locked) << "back-off " << round << " of " << back_off << " ms";
            fake_time += 1;
            EXPECT_EQ(login("cosima", "guess"), wrong) << round;
            back_off = std::min<i64>(back_off * 2, FINDER_LOGIN_BACK_OFF_LIMIT);
        }
        EXPECT_EQ(back_off, FINDER_LOGIN_BACK_OFF_LIMIT);
        fake_time += FINDER_LOGIN_BACK_OFF_LIMIT;
        EXPECT_EQ(login("cosima", "secret"), -1) << "after the longest back-off";

        // Names guessed a few times each from one address: the address backs
        // off, and a player elsewhere does not.
        for (i32 attempt = 0; attempt < FINDER_LOGIN_FAILURES_PER_ADDRESS; attempt++)
            EXPECT_EQ(login(("nobody" + std::to_string(attempt % 4)).c_str(), "guess", 0x7F000003), wrong);
        EXPECT_EQ(login("dieter", "secret", 0x7F000003), locked) << "from the address in its back-off";
        EXPECT_EQ(login("dieter", "secret", 0x7F000004), -1) << "from another address";
        EXPECT_EQ(log_lines_with(finder_log, "logins from 127.0.0.3 refused for 5 s"), 1);
        fake_time += FINDER_LOGIN_BACK_OFF;
        EXPECT_EQ(login("dieter", "secret", 0x7F000003), -1) << "after the address's back-off";

        // A name is logged as typed but for what would break the line.
        EXPECT_EQ(login("a\nforged line", "guess", 0x7F000007), wrong);
        EXPECT_EQ(log_lines_with(finder_log, "wrong password for a?forged line from 127.0.0.7"), 1);

        // Quiet long enough, an address and a name at one start afresh: a
        // few wrong passwords again before a back-off, not one.
        for (i32 attempt = 0; attempt < FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS; attempt++)
            login("dieter", "guess", 0x7F000006);
        EXPECT_EQ(login("dieter", "secret", 0x7F000006), locked);
        fake_time += FINDER_LOGIN_FORGET_TIME + 1;
        for (i32 attempt = 0; attempt + 1 < FINDER_LOGIN_FAILURES_PER_ADDRESS; attempt++)
            EXPECT_EQ(login(("nobody" + std::to_string(attempt)).c_str(), "guess", 0x7F000003), wrong);
        EXPECT_EQ(login("dieter", "secret", 0x7F000003), -1);
        for (i32 attempt = 0; attempt + 1 < FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS; attempt++)
            login("dieter", "guess", 0x7F000006);
        EXPECT_EQ(login("dieter", "secret", 0x7F000006), -1);
    }
    set_finder_log(nullptr);
}

// A name guessed at from many addresses, a few guesses each: past the
// name's own limit every login for it is slowed, but for the addresses its
// owner has logged in from, before the server last started too; the owner's
// login starts the name afresh.
TEST(finder_server, a_name_guessed_from_many_addresses_is_slowed_but_its_owner_gets_in)
{
    fake_clock_scope clock(true);
    const std::string folder = make_temporary_folder("kest_finder_owner");
    finder_options options;
    options.store = folder + "/finder.db";
    const u32 home = 0x7F000001, travelling = 0x7F020001;
    {
        finder_fixture before(options);
        ASSERT_EQ(before.login("ottilie", "secret", home), -1);
    }
    {
        finder_fixture f(options);
        const i32 each = FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS - 1;
        i32 guesses = 0;
        for (u32 from = 0x7F010001; guesses < FINDER_LOGIN_FAILURES_PER_ACCOUNT; from++)
            for (i32 attempt = 0; attempt < each && guesses < FINDER_LOGIN_FAILURES_PER_ACCOUNT; attempt++, guesses++)
                ASSERT_EQ(f.login("ottilie", "guess", from), i32(METASERVER_BAD_USER_OR_PASSWORD)) << guesses;
        EXPECT_EQ(f.login("ottilie", "secret", travelling), i32(METASERVER_ACCOUNT_LOCKED)) << "from a new address";
        EXPECT_EQ(f.login("bram", "secret", travelling), -1) << "another name";
        EXPECT_EQ(f.login("ottilie", "secret", home), -1) << "from where she came before";
        // Her login cleared the name: the new address is served too.
        EXPECT_EQ(f.login("ottilie", "secret", travelling), -1);
    }
    remove_folder(folder);
}

// The store keeps the addresses an account last logged in from, so many and
// no more, the latest by its last login; other accounts have their own.
TEST(finder_server, the_store_keeps_the_latest_addresses_an_account_logged_in_from)
{
    std::string error;
    finder_store *store = open_finder_store("", &error);
    ASSERT_TRUE(store) << error;
    const i32 ottilie = add_finder_account(store, "ottilie", "secret"), bram = add_finder_account(store, "bram", "x");
    ASSERT_GT(ottilie, 0);
    ASSERT_GT(bram, 0);
    const i32 kept = 4;
    // From 1 to 4, from 1 again, then from 5 and 6: 2 and 3 are the oldest.
    for (u32 address : {1u, 2u, 3u, 4u, 1u, 5u, 6u})
        EXPECT_TRUE(note_finder_login_address(store, u32(ottilie), 0x7F000000 + address, kept));
    EXPECT_TRUE(note_finder_login_address(store, u32(bram), 0x7F000001, kept));
    for (u32 address = 1; address <= 6; address++) {
        const bool expected = address == 1 || address >= 4;
        EXPECT_EQ(finder_account_logged_in_from(store, u32(ottilie), 0x7F000000 + address), expected) << address;
        EXPECT_EQ(finder_account_logged_in_from(store, u32(bram), 0x7F000000 + address), address == 1) << address;
    }
    close_finder_store(store);
}

// More wrong passwords for other names, from more addresses, than the
// server keeps records of: the back-offs running meanwhile (of a name at an
// address, of an address, of a name) run on to their end.
TEST(finder_server, wrong_passwords_for_other_names_cannot_wash_a_back_off_away)
{
    fake_clock_scope clock(true);
    finder_fixture f;
    auto login = [&](const std::string &name, const char *password, u32 from) { return f.login(name, password, from); };
    const i32 locked = METASERVER_ACCOUNT_LOCKED;
    const u32 stranger = 0x7F000002, guessing_address = 0x7F000009, elsewhere = 0x7F000004;
    // Ottilie's name at the stranger's address, the guessing address and Bram's name everywhere.
    for (i32 attempt = 0; attempt < FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS; attempt++)
        login("ottilie", "guess", stranger);
    for (i32 attempt = 0; attempt < FINDER_LOGIN_FAILURES_PER_ADDRESS; attempt++)
        login("nobody" + std::to_string(attempt), "guess", guessing_address);
    for (i32 guess = 0; guess < FINDER_LOGIN_FAILURES_PER_ACCOUNT; guess++)
        login("bram", "guess", 0x7F010000 + u32(guess / (FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS - 1)));
    auto all_locked = [&](const char *when) {
        EXPECT_EQ(login("ottilie", "secret", stranger), locked) << when;
        EXPECT_EQ(login("dieter", "secret", guessing_address), locked) << when;
        EXPECT_EQ(login("bram", "secret", elsewhere), locked) << when;
    };
    all_locked("before the filler");

    // Each a name of its own from an address of its own, while time goes by.
    const i32 filler = 4096 + 200;
    for (i32 index = 0; index < filler; index++) {
        ASSERT_EQ(login("filler" + std::to_string(index), "guess", 0x7F100000 + u32(index)),
                  i32(METASERVER_BAD_USER_OR_PASSWORD))
            << index;
        if (index % 4 == 0) fake_time++;
    }
    ASSERT_LT(u32(filler / 4 + 10), u32(FINDER_LOGIN_BACK_OFF)) << "the back-offs are still running";
    all_locked("after the filler");
    EXPECT_EQ(login("cosima", "secret", elsewhere), -1) << "and the others are served";
}

TEST(finder_server, accounts_buddies_and_info_texts_survive_a_restart)
{
    const std::string folder = make_temporary_folder("kest_finder_store");
    finder_options options;
    options.store = folder + "/finder.db";
    u32 bram_id = 0;
    {
        finder_fixture f(options);
        finder_test_client *ottilie = f.player("ottilie");
        finder_account bram;
        ASSERT_TRUE(find_finder_account(finder_server_store(f.server), "bram", &bram));
        bram_id = bram.id;
        // The password as the login compares it, in a file for the server's user alone.
        EXPECT_EQ(std::memcmp(bram.password, "secret\0#########", 16), 0);
        struct stat status;
        ASSERT_EQ(stat(options.store.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        // The store's log of recent writes holds the same bytes, for the same eyes.
        ASSERT_EQ(stat((options.store + "-wal").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        std::vector<u8> packet;
        ASSERT_TRUE(wait_finder_packet(ottilie, METASERVER_BUDDY_LIST, &packet));
        EXPECT_TRUE(player_entries(packet).empty());
        u8 buffer[METASERVER_BUFFER_SIZE];
        build_metaserver_buddy_update(buffer, bram_id, true);
        ASSERT_TRUE(send_finder_packet(ottilie, buffer));
        ASSERT_TRUE(wait_finder_packet(ottilie, METASERVER_BUDDY_LIST, &packet));
        i32 offset = METASERVER_HEADER_SIZE;
        metaserver_entry entry;
        ASSERT_TRUE(next_metaserver_entry(packet.data(), &offset, &entry));
        metaserver_player_entry_head head;
        std::memcpy(&head, entry.head, sizeof head);
        EXPECT_EQ(head.player_id, bram_id);
        EXPECT_EQ(head.status, METASERVER_PLAYER_OFFLINE);
        const char *const texts[4] = {"first", "", "third text", "fourth"};
        build_metaserver_player_info_update(buffer, texts);
        ASSERT_TRUE(send_finder_packet(ottilie, buffer));
        f.pump(50);
    }
    {
        finder_fixture f(options, false);
        finder_test_client *wrong = f.client();
        EXPECT_EQ(finder_login(wrong, finder_login_port(f.server), "ottilie", "other", finder_player_data("o")),
                  i32(METASERVER_BAD_USER_OR_PASSWORD));
        finder_test_client *bram = f.player("bram");
        finder_test_client *ottilie = f.player("ottilie");
        std::vector<u8> packet;
        ASSERT_TRUE(wait_finder_packet(ottilie, METASERVER_BUDDY_LIST, &packet));
        i32 offset = METASERVER_HEADER_SIZE;
        metaserver_entry entry;
        ASSERT_TRUE(next_metaserver_entry(packet.data(), &offset, &entry));
        metaserver_player_entry_head head;
        std::memcpy(&head, entry.head, sizeof head);
        EXPECT_EQ(head.player_id, bram_id);
        EXPECT_NE(head.status, METASERVER_PLAYER_OFFLINE);
        EXPECT_EQ(std::vector<u8>(entry.data, entry.data + entry.data_length), finder_player_data("bram"));

        u8 buffer[METASERVER_BUFFER_SIZE];
        build_metaserver_player_info_request(buffer, ottilie->player_id);
        ASSERT_TRUE(send_finder_packet(bram, buffer));
        ASSERT_TRUE(wait_finder_packet(bram, METASERVER_PLAYER_INFO, &packet));
        ASSERT_TRUE(metaserver_server_packet_is_valid(packet.data()));
        const char *at = reinterpret_cast<const char *>(packet.data() + METASERVER_HEADER_SIZE +
                                                        sizeof(metaserver_player_info));
        std::vector<std::string> texts;
        for (i32 i = 0; i < 6; i++, at += std::strlen(at) + 1) texts.push_back(at);
        EXPECT_EQ(texts, (std::vector<std::string>{"ottilie", "ottilie", "first", "", "third text", "fourth"}));
    }
    remove_folder(folder);
}

// The program itself: accounts made on its command line (before it starts
// and while it runs), "ready <port>", logins, a clean stop on SIGTERM, and
// the accounts still there when it starts again.
TEST(finder_server, the_program_serves_accounts_made_on_its_command_line_across_a_restart)
{
    finder_program finder;
    EXPECT_EQ(finder.add_account("ottilie", "secret"), 0);
    EXPECT_NE(finder.add_account("ottilie", "again"), 0);
    EXPECT_NE(finder.add_account("bram", "sixteen-letters!"), 0);

    ASSERT_TRUE(finder.start({"--rooms", "2"}));
    {
        finder_test_client client;
        EXPECT_EQ(finder_login(&client, finder.port, "ottilie", "secret", finder_player_data("ottilie")), -1);
        EXPECT_EQ(client.rooms.size(), 2u);
        finder_test_client bram;
        EXPECT_EQ(finder_login(&bram, finder.port, "bram", "sixteen-letters!", finder_player_data("bram")),
                  i32(METASERVER_BAD_USER_OR_PASSWORD));
    }
    // An account added while the server runs can log in at once.
    EXPECT_EQ(finder.add_account("cosima", "hidden"), 0);
    {
        finder_test_client cosima;
        EXPECT_EQ(finder_login(&cosima, finder.port, "cosima", "hidden", finder_player_data("cosima")), -1);
    }
    EXPECT_EQ(finder.stop(), 0);

    ASSERT_TRUE(finder.start({"--rooms", "2"}));
    struct login_case {
        const char *name;
        const char *password;
        i32 expected;
    };
    const login_case cases[] = {
        {"ottilie", "secret", -1},
        {"cosima", "hidden", -1},
        {"ottilie", "hidden", METASERVER_BAD_USER_OR_PASSWORD},
        {"bram", "sixteen-letters!", METASERVER_BAD_USER_OR_PASSWORD},
    };
    for (const login_case &c : cases) {
        finder_test_client client;
        EXPECT_EQ(finder_login(&client, finder.port, c.name, c.password, finder_player_data(c.name)), c.expected)
            << c.name << " / " << c.password << " after the restart";
    }
    EXPECT_EQ(finder.stop(), 0);
}

// Many `account add` at once beside the running server, which is killed
// outright and started again while they run, round after round: every add
// succeeds, every start starts, and the new accounts log in.
TEST(finder_server, the_program_takes_accounts_added_at_once_and_starts_again_after_a_kill)
{
    finder_program finder;
    ASSERT_TRUE(finder.launch({"ottilie"}));
    const i32 rounds = 4, at_once = 24;
    for (i32 round = 0; round < rounds; round++) {
        std::vector<peer_process> adds;
        auto name_of = [&](i32 index) { return "player" + std::to_string(round) + "x" + std::to_string(index); };
        for (i32 index = 0; index < at_once; index++)
            adds.push_back(start_finder_program({"account", "add", name_of(index), "pw", "--store", finder.store},
                                                finder.folder + "/" + name_of(index) + ".log"));
        {
            // The server writes too: a login saves the player's data.
            finder_test_client ottilie;
            EXPECT_EQ(finder_login(&ottilie, finder.port, "ottilie", "secret", finder_player_data("ottilie")), -1);
        }
        EXPECT_EQ(finder.stop(SIGKILL), 128 + SIGKILL);
        ASSERT_TRUE(finder.start()) << "round " << round << ":\n" << log_text(finder.server);
        for (peer_process &add : adds) EXPECT_EQ(finish_program(add), 0) << "round " << round << ":\n" << log_text(add);
        finder_test_client newcomer;
        const std::string name = name_of(at_once - 1);
        EXPECT_EQ(finder_login(&newcomer, finder.port, name.c_str(), "pw", finder_player_data(name.c_str())), -1);
    }
    EXPECT_EQ(finder.stop(), 0);
}

// The program against a client that floods its room as fast as it can: the
// other player hears no more than the budget lets through, still gets his
// answers, the flooder is cut off and the log counts what was dropped.
TEST(finder_server, the_program_cuts_off_a_flooder_and_logs_it)
{
    finder_program finder;
    ASSERT_TRUE(finder.launch({"ottilie", "bram"}, {"--rooms", "2"}));
    const u16 port = finder.port;
    {
        finder_test_client ottilie, bram;
        for (finder_test_client *c : {&ottilie, &bram}) {
            const char *name = c == &ottilie ? "ottilie" : "bram";
            ASSERT_EQ(finder_login(c, port, name, "secret", finder_player_data(name)), -1);
            ASSERT_EQ(finder_enter_room(c, c->rooms.at(0).port, c->token, name, finder_player_data(name)),
                      i32(METASERVER_LOGGED_IN));
        }
        const auto start = std::chrono::steady_clock::now();
        i32 sent = 0;
        for (; sent < 5000 && !ottilie.closed; sent++) {
            u8 buffer[METASERVER_BUFFER_SIZE];
            const std::vector<u8> record = finder_chat_record("ottilie", "flood");
            build_metaserver_room_data(buffer, record.data(), i32(record.size()));
            if (!send_finder_packet(&ottilie, buffer)) break;
            if (sent % 20 == 0) ottilie.pump(0);
        }
        EXPECT_TRUE(wait_finder_closed(&ottilie)) << sent << " lines sent";
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto floods = collect_finder_packets(&bram, METASERVER_ROOM_DATA, 300);
        // Her entry's player data took one of the burst.
        EXPECT_GE(floods.size(), std::size_t(FINDER_RELAY_BURST - 1));
        EXPECT_LE(double(floods.size()), double(FINDER_RELAY_BURST) + double(FINDER_RELAY_RATE) * (seconds + 1))
            << seconds << " s";

        u8 buffer[METASERVER_BUFFER_SIZE];
        build_metaserver_player_search(buffer, "bra");
        ASSERT_TRUE(send_finder_packet(&bram, buffer));
        std::vector<u8> packet;
        EXPECT_TRUE(wait_finder_packet(&bram, METASERVER_SEARCH_RESULTS, &packet));
        EXPECT_FALSE(bram.closed);

        EXPECT_EQ(finder.stop(), 0);
        std::ifstream log(finder.server.log_path);
        i32 cut_off = 0, dropped = 0;
        const std::string left = "kest_finder: ottilie (" + std::to_string(ottilie.player_id) + ") left; ";
        for (std::string line; std::getline(log, line);) {
            cut_off += line.find("ottilie") != std::string::npos && line.find("cut off") != std::string::npos;
            if (line.rfind(left, 0) == 0) dropped = std::atoi(line.c_str() + left.size());
        }
        EXPECT_EQ(cut_off, 1);
        EXPECT_GT(dropped, FINDER_RELAY_ABUSE_LIMIT);
    }
}

// The program against a stranger who guesses one account's password from
// one address as fast as it can: after a few wrong passwords the stranger is
// told the account is locked, the right password too, while the owner at
// another address gets in at once and another player at the stranger's
// address too; the log names each wrong password and counts every refusal.
TEST(finder_server, the_program_slows_a_stranger_and_lets_the_owner_in)
{
    finder_program finder;
    ASSERT_TRUE(finder.launch({"ottilie", "bram"}));
    const u32 stranger = 0x7F000002;
    const i32 guesses = 400;
    i32 wrong_answers = 0, locked_answers = 0;
    for (i32 guess = 0; guess < guesses; guess++) {
        finder_test_client client;
        client.from_address = stranger;
        const std::string password = "guess" + std::to_string(guess);
        const i32 answer = finder_login(&client, finder.port, "ottilie", password.c_str(), finder_player_data("ottilie"));
        wrong_answers += answer == i32(METASERVER_BAD_USER_OR_PASSWORD);
        locked_answers += answer == i32(METASERVER_ACCOUNT_LOCKED);
    }
    EXPECT_EQ(wrong_answers + locked_answers, guesses);
    {
        finder_test_client at_stranger, ottilie, bram;
        at_stranger.from_address = bram.from_address = stranger;
        EXPECT_EQ(finder_login(&at_stranger, finder.port, "ottilie", "secret", finder_player_data("ottilie")),
                  i32(METASERVER_ACCOUNT_LOCKED));
        EXPECT_EQ(finder_login(&ottilie, finder.port, "ottilie", "secret", finder_player_data("ottilie")), -1);
        EXPECT_EQ(finder_login(&bram, finder.port, "bram", "secret", finder_player_data("bram")), -1);
    }
    EXPECT_EQ(finder.stop(), 0);
    std::ifstream log(finder.server.log_path);
    i32 wrong = 0, back_offs = 0, counted = 0;
    const std::string counted_end = " logins for ottilie from 127.0.0.2 refused in its back-off";
    for (std::string line; std::getline(log, line);) {
        wrong += line == "kest_finder: wrong password for ottilie from 127.0.0.2";
        back_offs += line.rfind("kest_finder: logins for ottilie from 127.0.0.2 refused for", 0) == 0;
        if (line.size() > counted_end.size() && line.compare(line.size() - counted_end.size(), std::string::npos,
                                                             counted_end) == 0)
            counted += std::atoi(line.c_str() + std::strlen("kest_finder: "));
    }
    // A slow machine may see the first back-off end before the guesses do:
    // then one more wrong password starts the next.
    EXPECT_GE(back_offs, 1);
    EXPECT_EQ(wrong, FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS + back_offs - 1);
    EXPECT_EQ(wrong_answers, wrong);
    EXPECT_EQ(counted, guesses + 1 - wrong);
}

// Bad clients at work the whole time -- a hundred connections that say
// nothing, one that sends a byte at a time of a packet it never finishes,
// others that send garbage, an impossible length or half a packet and go, over
// and over -- while good players log in, enter a room, publish a game, list
// it and chat. The good players get every answer.
TEST(finder_server, bad_clients_never_hold_up_the_good_ones)
{
    finder_fixture f;
    const u16 login_port = finder_login_port(f.server), room_port = finder_room_port(f.server, 0);
    std::vector<std::unique_ptr<raw_peer>> silent;
    for (i32 index = 0; index < 100; index++) {
        silent.push_back(std::make_unique<raw_peer>());
        ASSERT_TRUE(open_raw_peer(silent.back().get(), index % 2 ? room_port : login_port));
    }
    raw_peer trickler, garbage, oversized, truncated;
    ASSERT_TRUE(open_raw_peer(&trickler, room_port));
    // A header that promises a packet of 16000 bytes, then the bytes one at a time.
    const u8 long_header[8] = {0xDE, 0xAD, 0x00, 0xC8, 0x00, 0x00, 0x3E, 0x80};
    i32 trickled = 0;
    i32 tick = 0, bad_connections = 0;
    f.beside = [&] {
        tick++;
        if (trickled < 8) raw_send(&trickler, long_header + trickled, 1);
        else raw_send(&trickler, "x", 1);
        trickled++;
        if (tick % 2 != 0) return;
        for (raw_peer *peer : {&garbage, &oversized, &truncated}) {
            if (peer->socket >= 0 && !peer->closed && peer != &truncated) continue;
            if (!open_raw_peer(peer, tick % 8 ? login_port : room_port)) continue;
            bad_connections++;
            if (peer == &garbage) {
                const std::vector<u8> junk(300, 'A');
                raw_send(peer, junk.data(), i32(junk.size()));
            } else if (peer == &oversized) {
                const u8 huge[16] = {0xDE, 0xAD, 0x00, 0xC8, 0x40, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
                raw_send(peer, huge, 16);
            } else {
                // Half a key exchange, then gone.
                const u8 half[6] = {0xDE, 0xAD, 0x00, 0xCB, 0x00, 0x00};
                raw_send(peer, half, 6);
                peer->close();
            }
        }
    };

    finder_test_client *ottilie = f.player("ottilie");
    finder_test_client *bram = f.player("bram");
    publish(bram, "bram's game");
    std::vector<u8> packet;
    bool listed = false;
    while (!listed && wait_finder_packet(ottilie, METASERVER_GAME_LIST, &packet, 2000))
        for (const game_entry &game : game_entries(packet))
            listed = listed || (game.head.host_player_id == bram->player_id && game.description == "bram's game");
    EXPECT_TRUE(listed);
    // A newcomer gets the list with the game in it.
    finder_test_client *cosima = f.player("cosima");
    ASSERT_TRUE(wait_finder_packet(cosima, METASERVER_GAME_LIST, &packet));
    const std::vector<game_entry> games = game_entries(packet);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].description, "bram's game");
    say(ottilie, "still talking");
    for (finder_test_client *c : {ottilie, bram, cosima}) EXPECT_TRUE(hears(c, "still talking"));
    EXPECT_GT(bad_connections, 10);
    EXPECT_GT(trickled, 20);
    EXPECT_FALSE(trickler.closed);  // slow, but within its time
    for (finder_test_client *c : {ottilie, bram, cosima}) EXPECT_FALSE(c->closed);
    f.beside = nullptr;
}

// Time runs out for connections that never get in, for the trickle of bytes
// that never makes a packet and for the half-open connection whose other end
// is gone; a player who speaks now and then stays.
TEST(finder_server, connections_that_never_get_in_or_never_finish_a_packet_are_dropped)
{
    {
        two_in_a_room room(true);
        auto &[clock, f, ottilie, bram] = room;
        raw_peer silent;
        ASSERT_TRUE(open_raw_peer(&silent, finder_login_port(f.server)));
        // Keyed, then a login one byte a second.
        finder_test_client *slow_login = f.client();
        ASSERT_TRUE(connect_finder_client(slow_login, finder_login_port(f.server)));
        std::vector<u8> packet;
        ASSERT_TRUE(wait_finder_packet(slow_login, METASERVER_KEY_EXCHANGE, &packet));
        const std::vector<u8> login_bytes = sealed_chat(slow_login, std::string(1000, 'l'));
        // Bram, in the room, sends a long line one byte a second.
        const std::vector<u8> line = sealed_chat(bram, std::string(1000, 'b'));
        u8 keep_alive[METASERVER_BUFFER_SIZE];
        f.pump(20);
        ASSERT_EQ(finder_client_count(f.server), 4);

        for (i32 second = 1; second <= 260; second++) {
            fake_time += 1000;
            const std::size_t at = std::size_t(second - 1);
            send_finder_bytes(slow_login, &login_bytes[at], 1);
            send_finder_bytes(bram, &line[at], 1);
            if (second % 50 == 0) {
                build_metaserver_bare(keep_alive, METASERVER_KEEP_ALIVE);
                ASSERT_TRUE(send_finder_packet(ottilie, keep_alive));
            }
            f.pump(3);
            if (second == 29) {
                EXPECT_EQ(finder_client_count(f.server), 4) << "before the entry time is up";
            }
            if (second == 32) {
                EXPECT_EQ(finder_client_count(f.server), 2) << "after the entry time is up";
                EXPECT_TRUE(wait_finder_closed(slow_login, 500));
            }
            if (second == 195) {
                EXPECT_FALSE(bram->closed);
            }
        }
        // Bram's last whole packet came as it entered, more than 200 s ago.
        EXPECT_TRUE(wait_finder_closed(bram, 1000));
        EXPECT_TRUE(silent.closed);
        EXPECT_FALSE(ottilie->closed);
        EXPECT_EQ(finder_client_count(f.server), 1);
    }
}

// Pumps until the first `closed` of the flood are seen closed and the server
// holds `clients` (10 s at most), then a little longer, time for a close that
// should not come.
void settle_flood(finder_fixture &f, const std::vector<std::unique_ptr<raw_peer>> &flood, i32 closed, i32 clients)
{
    auto first_closed = [&] {
        return std::all_of(flood.begin(), flood.begin() + closed, [](const auto &peer) { return peer->closed; });
    };
    for (i32 pass = 0; pass < 2000 && !(first_closed() && finder_client_count(f.server) == clients); pass++) f.pump(5);
    f.pump(30);
}

// A flood of connections: those still on their way in are held to a number
// (the oldest idle one makes room for the newest), and at the limit of connections a
// newcomer is turned away while the players in the room go on.
TEST(finder_server, a_flood_of_connections_is_held_to_its_limits)
{
    {
        finder_options options;
        options.waiting_limit = 4;
        finder_fixture f(options);
        finder_test_client *ottilie = f.player("ottilie");
        std::vector<std::unique_ptr<raw_peer>> flood;
        for (i32 index = 0; index < 7; index++) {
            flood.push_back(std::make_unique<raw_peer>());
            ASSERT_TRUE(open_raw_peer(flood.back().get(), finder_login_port(f.server)));
            f.pump(30);
        }
        settle_flood(f, flood, 3, 5);
        for (i32 index = 0; index < 7; index++) {
            EXPECT_EQ(flood[std::size_t(index)]->closed, index < 3) << "connection " << index;
        }
        EXPECT_EQ(finder_client_count(f.server), 5);
        // The newest in the queue gets all the way in.
        finder_test_client *bram = f.player("bram");
        EXPECT_FALSE(bram->closed);
        say(ottilie, "hello");
        std::vector<u8> packet;
        EXPECT_TRUE(wait_finder_packet(bram, METASERVER_ROOM_DATA, &packet));
    }
    {
        // Idle connections make room for each other, not for players on
        // their way in, who have sent their keys; the log counts them.
        finder_log.clear();
        set_finder_log([](const char *line) { finder_log.push_back(line); });
        finder_options options;
        options.waiting_limit = 3;
        finder_fixture f(options);
        finder_test_client *keyed[2] = {f.client(), f.client()};
        std::vector<u8> packet;
        for (finder_test_client *c : keyed) {
            ASSERT_TRUE(connect_finder_client(c, finder_login_port(f.server)));
            ASSERT_TRUE(wait_finder_packet(c, METASERVER_KEY_EXCHANGE, &packet));
        }
        std::vector<std::unique_ptr<raw_peer>> flood;
        for (i32 index = 0; index < 5; index++) {
            flood.push_back(std::make_unique<raw_peer>());
            ASSERT_TRUE(open_raw_peer(flood.back().get(), finder_login_port(f.server)));
            f.pump(30);
        }
        settle_flood(f, flood, 4, 3);
        for (i32 index = 0; index < 5; index++) {
            EXPECT_EQ(flood[std::size_t(index)]->closed, index < 4) << "connection " << index;
        }
        for (finder_test_client *c : keyed) EXPECT_FALSE(c->closed);
        EXPECT_EQ(finder_client_count(f.server), 3);
        EXPECT_EQ(std::count_if(finder_log.begin(), finder_log.end(),
                                [](const std::string &line) { return line.find("at the limits") != std::string::npos; }),
                  1);
        set_finder_log(nullptr);
    }
    {
        finder_options options;
        options.connection_limit = 2;
        finder_fixture f(options);
        finder_test_client *ottilie = f.player("ottilie");
        finder_test_client *bram = f.player("bram");
        f.pump(50);
        ASSERT_EQ(finder_client_count(f.server), 2);
        raw_peer newcomer;
        ASSERT_TRUE(open_raw_peer(&newcomer, finder_login_port(f.server)));
        f.pump(50);
        EXPECT_TRUE(newcomer.closed);
        EXPECT_EQ(finder_client_count(f.server), 2);
        say(bram, "two is company");
        std::vector<u8> packet;
        ASSERT_TRUE(wait_finder_packet(ottilie, METASERVER_ROOM_DATA, &packet));
        EXPECT_EQ(chat_text(packet), "two is company");
    }
}

// Connections that send their keys, from one address, a few more at every
// pass of the server while players at other addresses log in: the address
// holds no more than its own number on their way in, and makes room only for
// itself; at the limit of all of them, the address holding the most gives
// one up and the few of the others stay.
TEST(finder_server, a_flood_from_one_address_makes_room_only_for_itself)
{
    finder_options options;
    options.waiting_limit = 8;
    options.waiting_per_address_limit = 3;
    finder_fixture f(options);
    const u16 login_port = finder_login_port(f.server);
    const u32 flooding = 0x7F000002;
    std::vector<std::unique_ptr<finder_test_client>> flood;
    auto open_flood = [&] {
        flood.push_back(std::make_unique<finder_test_client>());
        finder_test_client *c = flood.back().get();
        c->from_address = flooding;
        // The server's sockets are served by the same events; its pass is the players'.
        c->pump = [](i32 ms) { socket_poll_events(ms); };
        return connect_finder_client(c, login_port);
    };
    f.beside = [&] {
        for (i32 each = 0; each < 4 && flood.size() < 400; each++) open_flood();
    };
    finder_test_client *ottilie = f.player("ottilie");
    finder_test_client *bram = f.client();
    bram->from_address = 0x7F000003;
    EXPECT_EQ(finder_login(bram, login_port, "bram", "secret", finder_player_data("bram")), -1);
    EXPECT_EQ(finder_enter_room(bram, finder_room_port(f.server, 0), bram->token, "bram", finder_player_data("bram")),
              i32(METASERVER_LOGGED_IN));
    f.beside = nullptr;
    EXPECT_GT(flood.size(), std::size_t(20));
    std::size_t open = flood.size();
    for (i32 pass = 0; pass < 2000 && open > std::size_t(options.waiting_per_address_limit); pass++) {
        f.pump(5);
        open = std::size_t(std::count_if(flood.begin(), flood.end(), [](const auto &c) { return !c->closed; }));
    }
    EXPECT_EQ(open, std::size_t(options.waiting_per_address_limit));
    say(ottilie, "through the flood");
    EXPECT_TRUE(hears(bram, "through the flood"));

    // Two silent ones from each of two addresses and one from a third fill
    // the limit with the flood's three; a newcomer from a fourth makes the
    // flood give one up.
    std::vector<std::unique_ptr<raw_peer>> few;
    for (u32 from : {0x7F000004u, 0x7F000004u, 0x7F000005u, 0x7F000005u, 0x7F000006u, 0x7F000007u}) {
        few.push_back(std::make_unique<raw_peer>());
        ASSERT_TRUE(open_raw_peer(few.back().get(), login_port, from));
        f.pump(30);
    }
    for (const auto &peer : few) EXPECT_FALSE(peer->closed);
    for (i32 pass = 0; pass < 2000 && open == std::size_t(options.waiting_per_address_limit); pass++) {
        f.pump(5);
        open = std::size_t(std::count_if(flood.begin(), flood.end(), [](const auto &c) { return !c->closed; }));
    }
    EXPECT_EQ(open, std::size_t(options.waiting_per_address_limit - 1));
    EXPECT_FALSE(ottilie->closed);
    EXPECT_FALSE(bram->closed);
}

// The program under a flood of connections that send their keys, from one
// address, a few more whenever a player waits for an answer: players at
// other addresses log in and enter a room every time, and the log says
// where the flood came from.
TEST(finder_server, the_program_serves_other_addresses_through_a_flood_from_one)
{
    finder_program finder;
    ASSERT_TRUE(finder.launch({"ottilie", "bram"}, {"--waiting-limit", "64", "--waiting-per-address", "8"}));
    std::deque<std::unique_ptr<finder_test_client>> flood;
    i32 opened = 0;
    auto flooding_pump = [&](i32 ms) {
        for (i32 each = 0; each < 16 && opened < 6000; each++, opened++) {
            auto c = std::make_unique<finder_test_client>();
            c->from_address = 0x7F000002;
            c->pump = [](i32 wait) { socket_poll_events(wait); };
            connect_finder_client(c.get(), finder.port);
            flood.push_back(std::move(c));
            if (flood.size() > 500) flood.pop_front();
        }
        socket_poll_events(ms);
    };
    i32 served = 0;
    const i32 logins = 20;
    for (i32 login = 0; login < logins; login++) {
        const char *name = login % 2 ? "bram" : "ottilie";
        finder_test_client player;
        player.from_address = login % 2 ? 0x7F000003 : 0x7F000001;
        player.pump = flooding_pump;
        const i32 answer = finder_login(&player, finder.port, name, "secret", finder_player_data(name));
        EXPECT_EQ(answer, -1) << "login " << login;
        if (answer != -1) continue;
        const i32 entered = finder_enter_room(&player, player.rooms.at(0).port, player.token, name, finder_player_data(name));
        EXPECT_EQ(entered, i32(METASERVER_LOGGED_IN)) << "login " << login;
        served += entered == i32(METASERVER_LOGGED_IN);
    }
    EXPECT_EQ(served, logins) << opened << " connections in the flood";
    EXPECT_GT(opened, 64 * 4);
    flood.clear();
    EXPECT_EQ(finder.stop(), 0);
    i32 crowded = 0;
    for (const std::string &line : log_lines(finder.server))
        crowded += line.find("at the limits") != std::string::npos && line.find("from 127.0.0.2") != std::string::npos;
    EXPECT_GE(crowded, 1);
}

// ---- back from a game (finderroad)
// A client back from a game has forgotten its room and thrown away what was
// queued for it; its leave request brings the room's players and games whole
// again, without the game that started meanwhile.
TEST(finder_server, a_client_back_from_a_game_gets_the_room_again)
{
    finder_fixture f;
    finder_test_client *ottilie = f.player("ottilie");
    finder_test_client *bram = f.player("bram");
    finder_test_client *cosima = f.player("cosima");
    publish(bram, "one game");
    publish(cosima, "another");
    std::vector<u8> packet;
    for (i32 seen = 0; seen < 2;) {
        ASSERT_TRUE(wait_finder_packet(ottilie, METASERVER_GAME_LIST, &packet));
        seen += i32(game_entries(packet).size());
    }
    u8 buffer[METASERVER_BUFFER_SIZE];
    build_metaserver_bare(buffer, METASERVER_GAME_STARTED);
    ASSERT_TRUE(send_finder_packet(bram, buffer));
    f.pump(100);

    ottilie->packets.clear();
    build_metaserver_bare(buffer, METASERVER_LEAVE);
    ASSERT_TRUE(send_finder_packet(ottilie, buffer));
    ASSERT_TRUE(wait_finder_packet(ottilie, METASERVER_PLAYER_LIST, &packet));
    const std::vector<player_entry> players = player_entries(packet);
    EXPECT_EQ(players.size(), 3u);
    for (const finder_test_client *player : {ottilie, bram, cosima}) {
        i32 listed = 0;
        for (const player_entry &entry : players)
            listed += entry.head.player_id == player->player_id && entry.head.kind == METASERVER_ENTRY_ADD;
        EXPECT_EQ(listed, 1) << player->player_id;
    }
    ASSERT_TRUE(wait_finder_packet(ottilie, METASERVER_GAME_LIST, &packet));
    const std::vector<game_entry> games = game_entries(packet);
    ASSERT_EQ(games.size(), 1u) << "the started game is listed again";
    EXPECT_EQ(games[0].head.kind, METASERVER_ENTRY_ADD);
    EXPECT_EQ(games[0].head.host_player_id, cosima->player_id);
    EXPECT_EQ(games[0].description, "another");
}
