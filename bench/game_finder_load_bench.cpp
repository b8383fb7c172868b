// The kest_finder program under the load of many players at once: one
// process here plays KEST_FINDER_LOAD_CLIENTS players (1,000 by default) over
// loopback, each on its own non-blocking stream from an address of its own,
// against the real server
// program started as a child.
//
// Each player logs in on the login port (key exchange, login, password),
// enters a room (key exchange, room login, player data) and then behaves as a
// busy player in the lobby does:
//   - a line of room chat every 5 to 15 s;
//   - a move to the next room every 40 to 80 s, which brings it the room's
//     player and game lists anew (one move in four logs in again first);
//   - a player search every 40 to 80 s;
//   - one player in ten hosts a game, published on entering a room and
//     updated every 20 to 40 s;
//   - the server's keep-alives answered at once.
// Players log in at 200 a second (at most 100 on their way in at once)
// until all are in a room, then the load runs
// for KEST_FINDER_LOAD_SECONDS (60 by default); the replies while they arrive
// are reported apart.
//
// Reported: the messages per second the server took in and sent out, the
// reply latency (median and 99th percentile over every reply, and the 99th
// percentile of each kind: login to room list, room entry to game list, chat
// to its echo, a published game to its entry in the room's list, a search to
// its results), the server's resident memory and its share of one core
// (CPU time over wall time; the server is one thread). The goal: 1,000
// players with replies under 50 ms at the 99th percentile on one core.
// The run fails when a player is refused or dropped, or a reply has not come
// in 30 s; each such player is named with what it was doing and why, with
// the server's log. Replies over 5 s are counted and named as late.
// The server's own log is kept beside its store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "finder/finder_store.h"
#include "net/key_exchange.h"
#include "net/metaserver_packets.h"
#include "net/networking_library.h"
#include "platform/sockets.h"
#include "support/finder_client.h"
#include "support/program_runner.h"

namespace {

using load_clock = std::chrono::steady_clock;

i64 now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(load_clock::now().time_since_epoch()).count();
}

i32 environment_number(const char *name, i32 fallback, i32 minimum, i32 maximum)
{
    const char *text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::clamp(std::atoi(text), minimum, maximum);
}

enum reply_kind : i32 { REPLY_LOGIN, REPLY_ROOM, REPLY_CHAT, REPLY_GAME, REPLY_SEARCH, REPLY_KINDS };
const char *const reply_names[REPLY_KINDS] = {"login", "room", "chat", "game", "search"};

enum player_stage : u8 {
    IDLE,
    LOGGING_IN,   // on the login port, waiting for the room list
    ENTERING,     // on a room port, waiting for the room's game list
    IN_ROOM,
};

struct load_world;

struct load_player {
    load_world *world = nullptr;
    i32 index = 0;
    std::string name;
    i32 room = 0;
    bool host = false;
    player_stage stage = IDLE;
    i32 socket = -1;
    bool connected = false;
    bool encrypted = false;
    u8 private_key[KEY_EXCHANGE_SIZE] = {};
    u8 key[KEY_EXCHANGE_SIZE] = {};
    circular_queue incoming;
    std::vector<u8> outgoing;
    u32 player_id = 0;
    u8 token[METASERVER_ROOM_TOKEN_SIZE] = {};
    // When each reply was asked for; 0 while none is awaited.
    i64 asked[REPLY_KINDS] = {};
    i64 noted_late[REPLY_KINDS] = {};  // the asked time last reported late
    i64 next_chat = 0, next_move = 0, next_search = 0, next_publish = 0;
    u16 port = 0;              // of the connection
    i64 connected_at = 0;      // when it was asked for
};

struct load_world {
    u16 login_port = 0;
    std::vector<u16> room_ports;
    std::vector<load_player> players;
    std::mt19937 random{20261213};
    std::vector<double> latencies[REPLY_KINDS];  // milliseconds
    bool arriving = true;
    std::vector<double> arrival_latencies;
    i64 packets_sent = 0, packets_received = 0;
    i64 failures = 0;  // closed connections and refusals not asked for
    // What went wrong, the first few times, with the player and its state;
    // late replies apart.
    std::vector<std::string> troubles, late;
    u8 buffer[METASERVER_BUFFER_SIZE];
};

const char *stage_name(player_stage stage)
{
    switch (stage) {
    case IDLE: return "idle";
    case LOGGING_IN: return "logging in";
    case ENTERING: return "entering a room";
    case IN_ROOM: return "in a room";
    }
    return "?";
}

// Notes a failure: which player, doing what, on which port, how long after
// it connected, and why.
// FAILURE is counted as one; LOST and NEVER_BACK are counted by the caller.
enum trouble_kind { FAILURE, LOST, NEVER_BACK, LATE };

void trouble(load_player *player, const std::string &why, trouble_kind kind = FAILURE)
{
    load_world *world = player->world;
    if (kind == FAILURE) world->failures++;
    std::vector<std::string> &list = kind == LATE ? world->late : world->troubles;
    if (list.size() >= 20) return;
    char line[256];
    std::snprintf(line, sizeof line, "%s (%s, %s on port %u, %.0f ms after connecting): %s", player->name.c_str(),
                  world->arriving ? "arriving" : "under load", stage_name(player->stage), player->port,
                  player->connected_at ? double(now_us() - player->connected_at) / 1000.0 : 0.0, why.c_str());
    list.push_back(line);
}

// Replies while the players are still arriving are kept apart from those of
// the steady load.
void record_latency(load_world *world, reply_kind kind, double ms)
{
    (world->arriving ? world->arrival_latencies : world->latencies[kind]).push_back(ms);
}

i64 later(load_world *world, i32 low_ms, i32 high_ms)
{
    return now_us() + i64(std::uniform_int_distribution<i32>(low_ms, high_ms)(world->random)) * 1000;
}

void answered(load_player *player, reply_kind kind)
{
    if (!player->asked[kind]) return;
    record_latency(player->world, kind, double(now_us() - player->asked[kind]) / 1000.0);
    player->asked[kind] = 0;
}

void flush(load_player *player)
{
    while (!player->outgoing.empty() && player->socket >= 0) {
        const i32 sent = socket_send(player->socket, player->outgoing.data(), i32(player->outgoing.size()));
        if (sent <= 0) return;  // a write event follows, or the close does
        player->outgoing.erase(player->outgoing.begin(), player->outgoing.begin() + sent);
    }
}

// Sends the packet built in host order in the world's buffer.
void send(load_player *player)
{
    u8 *packet = player->world->buffer;
    const i32 length = seal_metaserver_packet(packet, player->encrypted ? player->key : nullptr);
    if (length <= 0) return;
    player->outgoing.insert(player->outgoing.end(), packet, packet + length);
    player->world->packets_sent++;
    if (player->connected) flush(player);
}

void player_event(void *context, i32 socket, u32 event, i32 error);

void disconnect(load_player *player)
{
    if (player->socket >= 0) socket_close(player->socket, false);
    player->socket = -1;
    player->connected = false;
    player->encrypted = false;
    player->outgoing.clear();
    reset_queue(&player->incoming);
}

void connect_to(load_player *player, u16 port, player_stage stage, reply_kind kind)
{
    disconnect(player);
    player->stage = stage;
    // Replies still awaited on the old connection will not come on the new one.
    for (i64 &asked : player->asked) asked = 0;
    player->asked[kind] = now_us();
    player->socket = socket_open(SOCKET_STREAM);
    // As the game's own streams are.
    if (player->socket >= 0) socket_set_no_delay(player->socket);
    player->port = port;
    player->connected_at = now_us();
    // Each player from an address of its own (127.1.x.y), as players come
    // over the internet: the server holds one address to a few connections
    // on their way in.
    const u32 from = 0x7F010000 + u32(player->index);
    if (player->socket < 0 || !socket_bind(player->socket, from, 0) ||
        !socket_connect(player->socket, 0x7F000001, port)) {
        trouble(player, player->socket < 0 ? "no socket" : "the connection could not be started");
        disconnect(player);
        player->stage = IDLE;
        return;
    }
    socket_select_events(player->socket, SOCKET_EVENTS_ALL, player_event, player);
    u8 public_key[KEY_EXCHANGE_SIZE];
    generate_key_exchange(public_key, player->private_key);
    build_metaserver_key_exchange(player->world->buffer, public_key);
    send(player);
}

void enter_room(load_player *player)
{
    connect_to(player, player->world->room_ports[std::size_t(player->room)], ENTERING, REPLY_ROOM);
}

void publish(load_player *player)
{
    const std::string description = "a game hosted by " + player->name;
    build_metaserver_create_game(player->world->buffer, METASERVER_GAME_PORT, 0, description.data(),
                                 i32(description.size()));
    player->asked[REPLY_GAME] = now_us();
    send(player);
    player->next_publish = later(player->world, 20000, 40000);
}

void handle(load_player *player, const u8 *packet, i32 length)
{
    load_world *world = player->world;
    u8 *buffer = world->buffer;
    switch (metaserver_packet_type(packet)) {
    case METASERVER_KEY_EXCHANGE:
        if (player->encrypted) return;
        compute_shared_key(player->key, packet + METASERVER_HEADER_SIZE, player->private_key);
        player->encrypted = true;
        if (player->stage == LOGGING_IN) {
            metaserver_login_payload login = {};
            login.version = METASERVER_VERSION;
            login.flags = 1;
            login.one = 1;
            const std::vector<u8> data = finder_player_data(player->name.c_str());
            login.user_data_length = u16(data.size());
            std::strcpy(login.product_id, METASERVER_PRODUCT_ID);
            std::strncpy(login.user_name, player->name.c_str(), sizeof login.user_name - 1);
            std::memcpy(login.user_data, data.data(), data.size());
            build_metaserver_login(buffer, login);
            send(player);
        } else {
            build_metaserver_room_login(buffer, player->token, player->name.c_str());
            send(player);
            const std::vector<u8> data = finder_player_data(player->name.c_str());
            build_metaserver_player_data(buffer, data.data(), i32(data.size()));
            send(player);
        }
        return;
    case METASERVER_PASSWORD_CHALLENGE: {
        metaserver_password_challenge challenge;
        std::memcpy(&challenge, packet + METASERVER_HEADER_SIZE, sizeof challenge);
        u8 scrambled[SCRAMBLED_PASSWORD_SIZE];
        scramble_password("secret", challenge.challenge, scrambled, challenge.scramble_kind);
        build_metaserver_password_response(buffer, scrambled);
        send(player);
        return;
    }
    case METASERVER_LOGIN_SUCCESSFUL: {
        metaserver_login_successful success;
        std::memcpy(&success, packet + METASERVER_HEADER_SIZE, sizeof success);
        player->player_id = success.player_id;
        std::memcpy(player->token, success.room_token, sizeof player->token);
        return;
    }
    case METASERVER_ROOM_LIST:
        if (player->stage != LOGGING_IN) return;
        answered(player, REPLY_LOGIN);
        enter_room(player);
        return;
    case METASERVER_MESSAGE: {
        const u32 code = metaserver_message_code(packet);
        if (code == METASERVER_LOGGED_IN) return;
        if (code == METASERVER_ROOM_FULL) {
            // Moves drifted too many players into one room: the next one.
            player->room = (player->room + 1) % i32(world->room_ports.size());
            enter_room(player);
            return;
        }
        trouble(player, "refused: " + std::string(metaserver_message_text(code)) + " (" + std::to_string(code) + ")");
        return;
    }
    case METASERVER_GAME_LIST: {
        if (player->stage == ENTERING) {
            answered(player, REPLY_ROOM);
            player->stage = IN_ROOM;
            player->next_chat = later(world, 0, 10000);
            player->next_move = later(world, 40000, 80000);
            player->next_search = later(world, 0, 60000);
            if (player->host) publish(player);
            return;
        }
        i32 offset = METASERVER_HEADER_SIZE;
        metaserver_entry entry;
        while (next_metaserver_entry(packet, &offset, &entry)) {
            metaserver_game_entry_head head;
            std::memcpy(&head, entry.head, sizeof head);
            if (head.host_player_id == player->player_id && head.kind != METASERVER_ENTRY_REMOVE)
                answered(player, REPLY_GAME);
        }
        return;
    }
    case METASERVER_ROOM_DATA: {
        // Our own line back: its text holds the time it was said.
        const u8 *record = packet + METASERVER_HEADER_SIZE;
        const u32 sender = u32(record[METASERVER_CHAT_SENDER_OFFSET]) << 24 |
                           u32(record[METASERVER_CHAT_SENDER_OFFSET + 1]) << 16 |
                           u32(record[METASERVER_CHAT_SENDER_OFFSET + 2]) << 8 | record[METASERVER_CHAT_SENDER_OFFSET + 3];
        if (sender != player->player_id) return;
        const char *name = reinterpret_cast<const char *>(record + METASERVER_CHAT_RECORD_HEAD_SIZE);
        const char *end = reinterpret_cast<const char *>(packet + length);
        const char *name_end = static_cast<const char *>(std::memchr(name, 0, std::size_t(end - name)));
        if (!name_end) return;
        const long long said = std::atoll(name_end + 1);
        if (said > 0) record_latency(world, REPLY_CHAT, double(now_us() - said) / 1000.0);
        player->asked[REPLY_CHAT] = 0;
        return;
    }
    case METASERVER_SEARCH_RESULTS:
        answered(player, REPLY_SEARCH);
        return;
    case METASERVER_KEEP_ALIVE:
        build_metaserver_bare(buffer, METASERVER_KEEP_ALIVE);
        send(player);
        return;
    default:
        return;
    }
}

void player_event(void *context, i32 socket, u32 event, i32 error)
{
    load_player *player = static_cast<load_player *>(context);
    if (socket != player->socket) return;
    if (event & SOCKET_EVENT_CONNECT) {
        if (error != SOCKET_OK) {
            trouble(player, "the connection failed, error " + std::to_string(error));
            disconnect(player);
            player->stage = IDLE;
            return;
        }
        player->connected = true;
    }
    if (event & SOCKET_EVENT_WRITE) flush(player);
    if (event & SOCKET_EVENT_READ) {
        u8 chunk[4096];
        static u8 whole[METASERVER_BUFFER_SIZE];
        while (player->socket == socket) {
            // The queue holds a whole packet, so after the packets are taken it has room.
            const i32 room = std::min<i32>(queue_free(&player->incoming), sizeof chunk);
            const i32 received = room > 0 ? socket_receive(socket, chunk, room) : -1;
            if (received == SOCKET_NOTHING_TO_RECEIVE) break;
            if (received <= 0 || received > room || !queue_put(&player->incoming, chunk, received)) {
                trouble(player, received <= 0 || received > room ? "receiving failed, " + std::to_string(received)
                                                                 : "its queue overflowed");
                disconnect(player);
                player->stage = IDLE;
                return;
            }
            for (;;) {
                const i32 taken = read_metaserver_packet_from_queue(&player->incoming, whole);
                if (taken == 0) break;
                const i32 opened =
                    taken < 0 ? -1 : open_metaserver_packet(whole, taken, player->encrypted ? player->key : nullptr);
                if (opened < 0 || !metaserver_server_packet_is_valid(whole)) {
                    trouble(player, "a packet that does not open, type " + std::to_string(metaserver_packet_type(whole)));
                    disconnect(player);
                    player->stage = IDLE;
                    return;
                }
                player->world->packets_received++;
                handle(player, whole, opened);
                if (player->socket != socket) return;
            }
        }
    }
    if (player->socket == socket && (event & SOCKET_EVENT_CLOSE)) {
        trouble(player, "closed by the server");
        disconnect(player);
        player->stage = IDLE;
    }
}

// The player's timed lobby actions.
void act(load_player *player, i64 time)
{
    load_world *world = player->world;
    if (player->stage != IN_ROOM || !player->connected) return;
    if (time >= player->next_move) {
        player->room = (player->room + 1) % i32(world->room_ports.size());
        // One move in four is a player leaving the game finder and coming back.
        if (std::uniform_int_distribution<i32>(0, 3)(world->random) == 0)
            connect_to(player, world->login_port, LOGGING_IN, REPLY_LOGIN);
        else
            enter_room(player);
        return;
    }
    if (time >= player->next_chat) {
        const std::string text = std::to_string(now_us());
        const std::vector<u8> record = finder_chat_record(player->name.c_str(), text.c_str());
        build_metaserver_room_data(world->buffer, record.data(), i32(record.size()));
        player->asked[REPLY_CHAT] = now_us();
        send(player);
        player->next_chat = later(world, 5000, 15000);
    }
    if (time >= player->next_search) {
        build_metaserver_player_search(world->buffer, "load1");
        player->asked[REPLY_SEARCH] = now_us();
        send(player);
        player->next_search = later(world, 40000, 80000);
    }
    if (player->host && time >= player->next_publish) publish(player);
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(fraction * double(values.size())));
    return values[at];
}

// The server's CPU time in seconds and its resident memory in MiB, from /proc.
double server_cpu_seconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (i32 index = 3; fields >> field; index++) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

double server_memory_mib(pid_t pid, const char *field)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);)
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return 0;
}

double own_cpu_seconds() { return server_cpu_seconds(getpid()); }

// Starts the program with its store; its login port from "ready N", 0 on failure.
u16 start_server(const std::string &store, i32 rooms, pid_t *pid)
{
    int output[2];
    if (pipe(output) != 0) return 0;
    *pid = fork();
    if (*pid == 0) {
        dup2(output[1], 1);
        // Its log, beside the store: what it refused or dropped.
        const int log = open((store + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 2);
        close(output[0]);
        const std::string room_count = std::to_string(rooms);
        // Another build of the server (an optimised one, say) may stand in.
        const char *program = std::getenv("KEST_FINDER_PROGRAM");
        if (!program || !*program) program = KEST_FINDER_PROGRAM;
        execl(program, program, "--port", "0", "--address", "127.0.0.1", "--rooms",
              room_count.c_str(), "--store", store.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(output[1]);
    std::string text;
    u16 port = 0;
    const i64 deadline = now_us() + 20'000'000;
    while (!port && now_us() < deadline) {
        pollfd entry = {output[0], POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        char chunk[256];
        const ssize_t count = read(output[0], chunk, sizeof chunk);
        if (count <= 0) break;
        text.append(chunk, std::size_t(count));
        const std::size_t at = text.find("ready ");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            port = u16(std::atoi(text.c_str() + at + 6));
    }
    close(output[0]);
    return port;
}

void stop_server(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (i32 pass = 0; pass < 100; pass++) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

void game_finder_under_load(benchmark::State &state)
{
    const i32 count = environment_number("KEST_FINDER_LOAD_CLIENTS", 1000, 1, 20000);
    const i32 seconds = environment_number("KEST_FINDER_LOAD_SECONDS", 60, 1, 3600);
    const i32 rooms = std::max(1, (count + 149) / 150);
    const i32 limit = socket_raise_descriptor_limit();
    if (limit && limit < count + 64) {
        state.SkipWithError("too few descriptors for the players");
        return;
    }
    const std::string folder = make_temporary_folder("kest_finder_load");
    const std::string store_path = folder + "/finder.db";
    {
        std::string error;
        finder_store *store = open_finder_store(store_path, &error);
        if (!store) {
            state.SkipWithError(error.c_str());
            return;
        }
        for (i32 index = 0; index < count; index++)
            add_finder_account(store, ("load" + std::to_string(index)).c_str(), "secret");
        close_finder_store(store);
    }
    pid_t server = 0;
    load_world world;
    world.login_port = start_server(store_path, rooms, &server);
    if (!world.login_port) {
        stop_server(server);
        remove_folder(folder);
        state.SkipWithError("kest_finder did not start");
        return;
    }
    // The room ports from one login.
    {
        finder_test_client probe;
        if (finder_login(&probe, world.login_port, "load0", "secret", finder_player_data("load0")) != -1 ||
            probe.rooms.size() != std::size_t(rooms)) {
            stop_server(server);
            remove_folder(folder);
            state.SkipWithError("the first login failed");
            return;
        }
        for (const metaserver_room_entry &room : probe.rooms) world.room_ports.push_back(room.port);
    }

    world.players.resize(std::size_t(count));
    for (i32 index = 0; index < count; index++) {
        load_player &player = world.players[std::size_t(index)];
        player.world = &world;
        player.index = index;
        player.name = "load" + std::to_string(index);
        player.room = index % rooms;
        player.host = index % 10 == 0;
        create_queue(&player.incoming, "load incoming", METASERVER_BUFFER_SIZE + 1);
    }

    for (auto _ : state) {
        double server_cpu_start = 0, own_cpu_start = 0;
        const i64 arrival_start = now_us();
        // Arrivals end when every player is in a room, or after a minute at most.
        const i64 arrival_deadline = arrival_start + i64(count) * 1000000 / 200 + 60'000'000;
        i64 start = 0, end = 0;
        i32 started = 0;
        i64 stale = 0, late = 0;
        const i32 arriving_at_once = 100;
        // The longest pass of this loop under the steady load: a reply can be
        // no quicker than the players here take to read it.
        i64 previous_pass = now_us(), longest_pass = 0;
        while (world.arriving || now_us() < end) {
            const i64 time = now_us();
            if (!world.arriving) longest_pass = std::max(longest_pass, time - previous_pass);
            previous_pass = time;
            if (world.arriving && started == count) {
                bool all_in = true;
                for (const load_player &player : world.players) all_in = all_in && player.stage == IN_ROOM;
                if (all_in || time > arrival_deadline) {
                    world.arriving = false;
                    start = time;
                    end = start + i64(seconds) * 1000000;
                    world.packets_sent = world.packets_received = 0;
                    server_cpu_start = server_cpu_seconds(server);
                    own_cpu_start = own_cpu_seconds();
                }
            }
            // At most so many on their way in at once: a machine busy with
            // other work slows the arrivals down rather than piling them up
            // until each waits longer than the server gives it.
            i32 on_their_way = 0;
            if (world.arriving)
                for (i32 index = 0; index < started; index++)
                    on_their_way += world.players[std::size_t(index)].stage == LOGGING_IN ||
                                    world.players[std::size_t(index)].stage == ENTERING;
            for (; started < count && on_their_way < arriving_at_once &&
                   (time - arrival_start) * 200 >= i64(started) * 1000000;
                 started++, on_their_way++) {
                load_player *player = &world.players[std::size_t(started)];
                connect_to(player, world.login_port, LOGGING_IN, REPLY_LOGIN);
            }
            // Replies wake the loop at once; the timed actions can wait a few
            // milliseconds, and a loop that polls less often is the less likely
            // to be put aside when it is needed.
            socket_poll_events(world.arriving ? 1 : 5);
            const i64 after = now_us();
            for (load_player &player : world.players) {
                act(&player, after);
                // A reply more than 5 s late is reported with its player; one
                // that has not come in 30 s (the time the server gives a
                // connection to get into a room) is lost. A machine busy with
                // other work can hold a reply up for seconds without the
                // server having lost anything.
                for (i32 kind = 0; kind < REPLY_KINDS; kind++) {
                    const i64 asked = player.asked[kind];
                    if (asked && after - asked > 5'000'000 && player.noted_late[kind] != asked) {
                        late++;
                        player.noted_late[kind] = asked;
                        trouble(&player, std::string("no ") + reply_names[kind] + " reply within 5 s", LATE);
                    }
                    if (asked && after - asked > 30'000'000) {
                        stale++;
                        player.asked[kind] = 0;
                        trouble(&player, std::string("no ") + reply_names[kind] + " reply within 30 s", LOST);
                    }
                }
            }
        }
        const double wall = double(now_us() - start) / 1e6;
        const double server_cpu = server_cpu_seconds(server) - server_cpu_start;
        const double own_cpu = own_cpu_seconds() - own_cpu_start;
        std::vector<double> all;
        for (const auto &kind : world.latencies) all.insert(all.end(), kind.begin(), kind.end());
        i32 in_rooms = 0;
        // Players on their way between rooms count as in.
        for (const load_player &player : world.players) in_rooms += player.stage != IDLE;

        state.counters["players"] = count;
        state.counters["players_in_rooms"] = in_rooms;
        state.counters["messages_per_second"] = double(world.packets_sent + world.packets_received) / wall;
        state.counters["sent_per_second"] = double(world.packets_sent) / wall;
        state.counters["received_per_second"] = double(world.packets_received) / wall;
        state.counters["replies"] = double(all.size());
        state.counters["p50_ms"] = percentile(all, 0.50);
        state.counters["p99_ms"] = percentile(all, 0.99);
        state.counters["max_ms"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
        state.counters["arrival_p99_ms"] = percentile(world.arrival_latencies, 0.99);
        state.counters["longest_client_pass_ms"] = double(longest_pass) / 1000.0;
        for (i32 kind = 0; kind < REPLY_KINDS; kind++)
            state.counters[std::string(reply_names[kind]) + "_p99_ms"] = percentile(world.latencies[kind], 0.99);
        state.counters["server_rss_mib"] = server_memory_mib(server, "VmRSS:");
        state.counters["server_peak_rss_mib"] = server_memory_mib(server, "VmHWM:");
        state.counters["server_cpu_share"] = server_cpu / wall;
        state.counters["clients_cpu_share"] = own_cpu / wall;
        state.counters["lost_replies"] = double(stale);
        state.counters["late_replies"] = double(late);
        state.counters["failures"] = double(world.failures);
        // Printed as well, so that a failed run still shows what it measured.
        std::printf("players %d in rooms %d, %.0f messages/s, replies %zu: p50 %.1f ms p99 %.1f ms max %.1f ms", count,
                    in_rooms, double(world.packets_sent + world.packets_received) / wall, all.size(),
                    percentile(all, 0.5), percentile(all, 0.99),
                    all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()));
        for (i32 kind = 0; kind < REPLY_KINDS; kind++)
            std::printf(", %s p99 %.1f ms", reply_names[kind], percentile(world.latencies[kind], 0.99));
        std::printf("; while arriving (%.1f s) p99 %.1f ms; server %.1f MiB resident (peak %.1f), %.2f of a core, "
                    "clients %.2f of a core, longest pass %.1f ms; lost %lld, failures %lld\n",
                    double(start - arrival_start) / 1e6, percentile(world.arrival_latencies, 0.99),
                    server_memory_mib(server, "VmRSS:"), server_memory_mib(server, "VmHWM:"), server_cpu / wall,
                    own_cpu / wall, double(longest_pass) / 1000.0, (long long)stale, (long long)world.failures);
        std::printf("late replies (over 5 s) %lld\n", (long long)late);
        std::fflush(stdout);
        for (load_player &player : world.players)
            if (player.stage == IDLE) trouble(&player, "never got back in", NEVER_BACK);
        for (const std::string &line : world.troubles) std::printf("  %s\n", line.c_str());
        for (const std::string &line : world.late) std::printf("  late: %s\n", line.c_str());
        if (in_rooms < count || stale || world.failures) {
            // The server's side of it: every line but the rooms' ports.
            std::ifstream log(store_path + ".log");
            i32 shown = 0;
            for (std::string line; std::getline(log, line) && shown < 20;)
                if (line.find(" on port ") == std::string::npos) std::printf("  server: %s\n", line.c_str()), shown++;
        }
        std::fflush(stdout);
        if (in_rooms < count || stale || world.failures) {
            const std::string what = world.troubles.empty() ? std::string("players were refused, dropped or unanswered")
                                                            : "players were refused, dropped or unanswered; first: " +
                                                                  world.troubles.front();
            state.SkipWithError(what.c_str());
        }
    }

    for (load_player &player : world.players) disconnect(&player);
    stop_server(server);
    remove_folder(folder);
}

}  // namespace

BENCHMARK(game_finder_under_load)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
