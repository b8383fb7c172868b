#include "finder/finder_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "finder/finder_store.h"
#include "foundation/system.h"
#include "net/key_exchange.h"
#include "net/metaserver_packets.h"
#include "net/circular_queue.h"
#include "platform/platform_system.h"
#include "platform/sockets.h"

namespace {

// The longest packet a client can take: its queue keeps one byte free, and
// encryption adds its framing.
constexpr i32 largest_packet = METASERVER_BUFFER_SIZE - 1 - ENCRYPTION_FRAMING_SIZE;
constexpr i32 receive_chunk = 4096;
constexpr std::size_t kept_send_capacity = 4096;

u32 (*clock_source)() = nullptr;
bool (*random_source)(void *, i32) = nullptr;
void (*log_sink)(const char *) = nullptr;

u32 now() { return clock_source ? clock_source() : machine_tick_count(); }
bool random_bytes(void *buffer, i32 size)
{
    return random_source ? random_source(buffer, size) : platform_random_bytes(buffer, size);
}

void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *format, ...)
{
    if (!log_sink) return;
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    log_sink(line);
}

// What an account may make the server do for it in a room, as a token
// bucket in thousandths of a message. It belongs to the account, not the
// connection, so that coming back in does not fill it again.
struct relay_budget {
    i32 tokens = FINDER_RELAY_BURST * 1000;
    u32 updated = 0;
    // Messages refused lately, in thousandths, forgiven one a second.
    i32 excess = 0;
};

struct room_token;

enum client_stage : u8 {
    AWAITING_KEY,       // the first packet must be the client's key exchange
    AWAITING_LOGIN,     // login port: 100; room port: 101
    AWAITING_PASSWORD,  // login port: 109
    LOGGED_IN,          // login port: the room list was sent
    IN_ROOM,
};

struct finder_client {
    finder_server *server = nullptr;
    i32 handle = 0;
    i32 socket = -1;  // -1: a stream client fed by hand
    i32 room = -1;    // -1: the login port
    client_stage stage = AWAITING_KEY;
    bool dropped = false;
    bool close_when_sent = false;
    bool flush_waiting = false;  // in the server's list of clients to flush
    circular_queue incoming;
    std::vector<u8> outgoing;
    std::size_t outgoing_sent = 0;
    bool encrypted = false;
    u8 key[KEY_EXCHANGE_SIZE] = {};
    u8 challenge[METASERVER_CHALLENGE_SIZE] = {};
    u32 local_address = 0;  // the address this client reached
    u32 peer_address = 0;
    u32 accepted_at = 0;
    bool on_its_way_in = false;  // counted in the server's waiting_by_address
    u32 last_heard = 0;  // the last whole packet
    u32 last_keep_alive = 0;
    // The account, once the login (or the room token) proved it.
    finder_account account = {};
    char user_name[METASERVER_TEXT_SIZE] = {};
    u8 user_data[METASERVER_USER_DATA_SIZE] = {};
    i32 user_data_length = 0;
    // The game it hosts: listed while game_id is set and it has not started.
    u32 game_id = 0;
    u16 game_port = 0;
    bool game_started = false;
    std::vector<u8> description;
    // The account's budget (in the server's tokens) and what it refused here.
    room_token *ticket = nullptr;
    i32 refused = 0;
};

struct finder_listener {
    finder_server *server;
    i32 socket;
    u16 port;
    i32 room;  // -1: the login port
};

using token_bytes = std::array<u8, METASERVER_ROOM_TOKEN_SIZE>;

struct room_token {
    token_bytes token;
    char user_name[METASERVER_TEXT_SIZE];
    u8 user_data[METASERVER_USER_DATA_SIZE];
    i32 user_data_length;
    relay_budget budget;
};

// The wrong passwords of one name at one address, of one address, or of one
// name from everywhere. A back-off starts at a wrong password and lasts
// back_off ms from it; while it runs the logins it covers are refused
// unlooked at: the name from that address, everything from the address, or
// the name from every address but those its owner has logged in from. So a
// stranger's guesses slow the stranger, and never shut the owner out.
// Refusals in a back-off are not wrong passwords: they neither lengthen it
// nor start the next, so that a player who shares a back-off is kept out no
// longer than it lasts.
struct login_failures {
    i32 failures = 0;   // wrong passwords since the last back-off started, or since forgotten
    i32 back_offs = 0;  // so far; the next lasts twice the last
    u32 last_failure = 0;
    u32 back_off = 0;   // ms from last_failure; 0: none
    i32 refused = 0;    // refused in a back-off and not yet logged
    u32 refused_logged = 0;
};

// Each table keeps at most this many records: a few hundred kilobytes
// however many names and addresses are tried. A full table gives up the
// record that cost its maker least, never one in a running back-off, so that
// wrong passwords for other names cannot wash a back-off away.
constexpr std::size_t login_failure_records = 4096;

// A name as typed at an address.
using name_at_address = std::pair<u32, std::string>;

}  // namespace

struct finder_server {
    finder_options options;
    finder_store *store = nullptr;
    finder_listener login = {};
    std::vector<finder_listener *> rooms;
    std::vector<finder_client *> clients;
    // Clients with bytes queued in this pass: what a pass sends a client
    // goes out in one write at its end, however many packets it made.
    std::vector<finder_client *> to_flush;
    std::map<u32, room_token> tokens;  // by account id; never erased, so clients may point in
    std::map<token_bytes, u32> token_owners;
    i32 next_handle = 1;
    u32 next_game_id = 1;
    i32 connection_limit = 0;
    i64 refused_messages = 0;
    i64 cut_off_clients = 0;
    // Wrong passwords by the name typed (known or not) at an address, by
    // address and by the name typed from every address.
    std::map<name_at_address, login_failures> name_at_address_failures;
    std::map<u32, login_failures> address_failures;
    std::map<std::string, login_failures> name_failures;
    i64 wrong_passwords = 0;
    i64 refused_logins = 0;
    // Connections not yet in a room, by the address they came from.
    std::map<u32, i32> waiting_by_address;
    i32 waiting = 0;
    // Connections dropped or turned away at the limits, not yet logged.
    i32 crowded_out = 0;
    u32 crowded_out_logged = 0;
    u8 packet[METASERVER_BUFFER_SIZE];
    u8 received[METASERVER_BUFFER_SIZE];
    u8 relayed[METASERVER_BUFFER_SIZE];
};

namespace {

// ---- sending

void drop_client(finder_client *client);

void flush_client(finder_client *client)
{
    if (client->dropped) return;
    if (client->socket >= 0) {
        while (client->outgoing_sent < client->outgoing.size()) {
            const i32 rest = i32(std::min<std::size_t>(client->outgoing.size() - client->outgoing_sent, 1 << 20));
            const i32 sent = socket_send(client->socket, client->outgoing.data() + client->outgoing_sent, rest);
            if (sent < 0) {
                drop_client(client);
                return;
            }
            if (sent == 0) break;  // a write event follows
            client->outgoing_sent += std::size_t(sent);
        }
        if (client->outgoing_sent == client->outgoing.size()) {
            // A room's lists on entry are the one large send; a thousand
            // players need not each keep room for one for ever.
            if (client->outgoing.capacity() > kept_send_capacity) std::vector<u8>().swap(client->outgoing);
            client->outgoing.clear();
            client->outgoing_sent = 0;
        } else if (client->outgoing_sent > 65536) {
            client->outgoing.erase(client->outgoing.begin(), client->outgoing.begin() + long(client->outgoing_sent));
            client->outgoing_sent = 0;
        }
    }
    if (client->outgoing.size() - client->outgoing_sent > std::size_t(FINDER_SEND_QUEUE_LIMIT)) {
        // It stopped reading: keeping its bytes would only grow.
        drop_client(client);
        return;
    }
    if (client->close_when_sent && (client->socket < 0 || client->outgoing.empty())) drop_client(client);
}

// Sends the packet built in host order in the server's buffer.
void send_packet(finder_client *client, u8 *packet)
{
    if (client->dropped) return;
    if (metaserver_packet_length(packet) > largest_packet) return;
    const i32 length = seal_metaserver_packet(packet, client->encrypted ? client->key : nullptr);
    if (length < 0) return;
    client->outgoing.insert(client->outgoing.end(), packet, packet + length);
    if (client->socket < 0 || client->outgoing.size() - client->outgoing_sent > std::size_t(FINDER_SEND_QUEUE_LIMIT)) {
        flush_client(client);
    } else if (!client->flush_waiting) {
        client->flush_waiting = true;
        client->server->to_flush.push_back(client);
    }
}

void flush_waiting_clients(finder_server *server)
{
    // Flushing may drop a client, which sends to the others.
    for (std::size_t index = 0; index < server->to_flush.size(); index++) {
        finder_client *client = server->to_flush[index];
        client->flush_waiting = false;
        flush_client(client);
    }
    server->to_flush.clear();
}

void send_message(finder_client *client, u32 code)
{
    u8 *packet = client->server->packet;
    start_metaserver_packet(packet, METASERVER_MESSAGE);
    append_metaserver_packet_data(packet, &code, 4);
    const char *text = metaserver_message_text(code);
    append_metaserver_packet_data(packet, text, i32(std::strlen(text)) + 1);
    send_packet(client, packet);
}

void send_bare(finder_client *client, u16 type)
{
    start_metaserver_packet(client->server->packet, type);
    send_packet(client, client->server->packet);
}

// ---- what the lists say of a player and a game

// The name a player goes by: the player data's, else the account's.
std::string player_name(const finder_client *client)
{
    const i32 length = client->user_data_length;
    if (length > 38) {
        const u8 *name = client->user_data + 38;
        const void *end = std::memchr(name, 0, std::size_t(length - 38));
        if (end && end != name)
            return std::string(reinterpret_cast<const char *>(name),
                               std::min<std::size_t>(static_cast<const u8 *>(end) - name, 31));
    }
    return client->account.name;
}

metaserver_player_entry_head player_head(const finder_client *client, u16 kind)
{
    metaserver_player_entry_head head = {};
    head.kind = kind;
    head.room_slot = i16(client->room);
    head.player_id = client->account.id;
    head.data_length = kind == METASERVER_ENTRY_REMOVE ? 0 : u16(client->user_data_length);
    return head;
}

bool game_listed(const finder_client *client) { return client->game_id && !client->game_started; }

// Appends one entry to a list packet of the given type, first sending the
// packet when the entry would not fit in it.
void append_entry(finder_client *to, u16 type, const void *prefix, i32 prefix_size, const void *head, i32 head_size,
                  const void *data, i32 data_size)
{
    u8 *packet = to->server->packet;
    const i32 entry_size = prefix_size + head_size + data_size;
    if (METASERVER_HEADER_SIZE + entry_size > largest_packet) return;
    if (metaserver_packet_length(packet) + entry_size > largest_packet) {
        send_packet(to, packet);
        start_metaserver_packet(packet, type);
    }
    append_metaserver_packet_data(packet, prefix, prefix_size);
    append_metaserver_packet_data(packet, head, head_size);
    append_metaserver_packet_data(packet, data, data_size);
}

void append_player(finder_client *to, u16 type, const finder_client *player, u16 kind)
{
    const metaserver_player_entry_head head = player_head(player, kind);
    append_entry(to, type, nullptr, 0, &head, sizeof head, player->user_data, head.data_length);
}

void append_game(finder_client *to, const finder_client *host, u8 kind)
{
    metaserver_game_entry_head head = {};
    head.game_id = host->game_id;
    head.host_address = host->peer_address;
    head.port = host->game_port;
    head.kind = kind;
    head.host_player_id = host->account.id;
    head.seconds_left = -1;
    const i32 data_length = kind == METASERVER_ENTRY_REMOVE ? 0 : i32(host->description.size());
    head.data_length = u16(data_length);
    append_entry(to, METASERVER_GAME_LIST, nullptr, 0, &head, sizeof head, host->description.data(), data_length);
}

// Sends one list entry to everybody in the room.
void tell_room_player(finder_client *player, u16 kind)
{
    for (finder_client *other : player->server->clients) {
        if (other->dropped || other->stage != IN_ROOM || other->room != player->room) continue;
        start_metaserver_packet(other->server->packet, METASERVER_PLAYER_LIST);
        append_player(other, METASERVER_PLAYER_LIST, player, kind);
        send_packet(other, other->server->packet);
    }
}

void tell_room_game(finder_client *host, u8 kind)
{
    for (finder_client *other : host->server->clients) {
        if (other->dropped || other->stage != IN_ROOM || other->room != host->room) continue;
        start_metaserver_packet(other->server->packet, METASERVER_GAME_LIST);
        append_game(other, host, kind);
        send_packet(other, other->server->packet);
    }
}

i32 room_player_count(const finder_server *server, i32 room)
{
    i32 count = 0;
    for (const finder_client *client : server->clients)
        if (!client->dropped && client->stage == IN_ROOM && client->room == room) count++;
    return count;
}

i32 room_game_count(const finder_server *server, i32 room)
{
    i32 count = 0;
    for (const finder_client *client : server->clients)
        if (!client->dropped && client->stage == IN_ROOM && client->room == room && game_listed(client)) count++;
    return count;
}

finder_client *player_in_a_room(finder_server *server, u32 id)
{
    for (finder_client *client : server->clients)
        if (!client->dropped && client->stage == IN_ROOM && client->account.id == id) return client;
    return nullptr;
}

void withdraw_game(finder_client *client)
{
    if (game_listed(client)) tell_room_game(client, METASERVER_ENTRY_REMOVE);
    client->game_id = 0;
    client->game_started = false;
    client->description.clear();
}

// In a room, or gone: no longer one of the connections on their way in.
void stop_waiting(finder_client *client)
{
    if (!client->on_its_way_in) return;
    client->on_its_way_in = false;
    finder_server *server = client->server;
    server->waiting--;
    auto found = server->waiting_by_address.find(client->peer_address);
    if (found != server->waiting_by_address.end() && --found->second <= 0) server->waiting_by_address.erase(found);
}

void drop_client(finder_client *client)
{
    if (client->dropped) return;
    client->dropped = true;
    stop_waiting(client);
    if (client->refused)
        log_line("%s (%u) left; %d of its messages past its budget were dropped", client->account.name,
                 client->account.id, client->refused);
    if (client->socket >= 0) {
        socket_close(client->socket, false);
        client->socket = -1;
    }
    if (client->stage == IN_ROOM) {
        withdraw_game(client);
        // The others hear of it after it has left.
        client->stage = LOGGED_IN;
        for (finder_client *other : client->server->clients) {
            if (other->dropped || other->stage != IN_ROOM || other->room != client->room) continue;
            start_metaserver_packet(other->server->packet, METASERVER_PLAYER_LIST);
            append_player(other, METASERVER_PLAYER_LIST, client, METASERVER_ENTRY_REMOVE);
            send_packet(other, other->server->packet);
        }
    }
}

// ---- the buddy list: every buddy, online in its room or offline with its last player data

void send_buddy_list(finder_client *client)
{
    finder_server *server = client->server;
    start_metaserver_packet(server->packet, METASERVER_BUDDY_LIST);
    for (u32 id : finder_buddies(server->store, client->account.id)) {
        finder_account account;
        if (!find_finder_account_by_id(server->store, id, &account)) continue;
        const finder_client *online = player_in_a_room(server, id);
        metaserver_player_entry_head head = {};
        head.player_id = id;
        std::vector<u8> data;
        u32 room = 0xFFFFFFFF;
        if (online) {
            head = player_head(online, METASERVER_ENTRY_ADD);
            data.assign(online->user_data, online->user_data + online->user_data_length);
            room = u32(online->room);
        } else {
            head.room_slot = -1;
            head.status = METASERVER_PLAYER_OFFLINE;
            data = load_finder_player_data(server->store, id);
            if (data.size() > std::size_t(METASERVER_USER_DATA_SIZE)) data.clear();
        }
        head.data_length = u16(data.size());
        append_entry(client, METASERVER_BUDDY_LIST, &room, 4, &head, sizeof head, data.data(), i32(data.size()));
    }
    send_packet(client, server->packet);
}

// ---- the login port

void send_room_list(finder_client *client)
{
    finder_server *server = client->server;
    start_metaserver_packet(server->packet, METASERVER_ROOM_LIST);
    for (i32 room = 0; room < i32(server->rooms.size()); room++) {
        metaserver_room_entry entry = {};
        entry.room_slot = u16(room);
        entry.players = u16(room_player_count(server, room));
        entry.address = client->local_address;
        entry.port = server->rooms[std::size_t(room)]->port;
        entry.games = u16(room_game_count(server, room));
        entry.kind = METASERVER_ROOM_KIND;
        append_metaserver_packet_data(server->packet, &entry, sizeof entry);
    }
    send_packet(client, server->packet);
}

void handle_login(finder_client *client, const u8 *packet)
{
    metaserver_login_payload login;
    std::memcpy(&login, packet + METASERVER_HEADER_SIZE, sizeof login);
    if (std::strcmp(login.product_id, METASERVER_PRODUCT_ID) != 0 || login.version != METASERVER_VERSION) {
        send_message(client, METASERVER_INVALID_VERSION);
        client->close_when_sent = true;
        flush_client(client);
        return;
    }
    std::memcpy(client->user_name, login.user_name, sizeof client->user_name);
    client->user_data_length = login.user_data_length;
    std::memcpy(client->user_data, login.user_data, sizeof client->user_data);
    metaserver_password_challenge challenge = {};
    challenge.scramble_kind = METASERVER_SCRAMBLE_KIND;
    if (!random_bytes(challenge.challenge, METASERVER_CHALLENGE_SIZE)) {
        drop_client(client);
        return;
    }
    std::memcpy(client->challenge, challenge.challenge, sizeof challenge.challenge);
    client->stage = AWAITING_PASSWORD;
    start_metaserver_packet(client->server->packet, METASERVER_PASSWORD_CHALLENGE);
    append_metaserver_packet_data(client->server->packet, &challenge, sizeof challenge);
    send_packet(client, client->server->packet);
}

// ---- wrong passwords: slowed per name and per address

std::string dotted(u32 address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 255, address >> 8 & 255,
                  address & 255);
    return text;
}

// A name as a client typed it, for the log: a line break in it must not make
// a line of its own.
std::string printable(std::string text)
{
    for (char &c : text)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
    return text;
}

bool backing_off(const login_failures &record, u32 time)
{
    return record.back_off && time - record.last_failure < record.back_off;
}

// Quiet long enough to start afresh (longer than the longest back-off).
bool forgotten(const login_failures &record, u32 time)
{
    return time - record.last_failure > u32(FINDER_LOGIN_FORGET_TIME);
}

template <typename key_type>
login_failures *find_failures(std::map<key_type, login_failures> &table, const key_type &key, u32 time)
{
    auto found = table.find(key);
    if (found == table.end()) return nullptr;
    if (forgotten(found->second, time)) {
        table.erase(found);
        return nullptr;
    }
    return &found->second;
}

// True when a costs whoever made it less than b: a running back-off above
// all, then the back-offs so far, then the wrong passwords since; among
// equals the quieter is worth less.
bool worth_less(const login_failures &a, const login_failures &b, u32 time)
{
    const bool a_running = backing_off(a, time), b_running = backing_off(b, time);
    if (a_running != b_running) return b_running;
    if (a.back_offs != b.back_offs) return a.back_offs < b.back_offs;
    if (a.failures != b.failures) return a.failures < b.failures;
    return time - a.last_failure > time - b.last_failure;
}

// The key's record, made when it has none. NULL when the table is full of
// records in running back-offs: the newcomer goes uncounted here (the other
// tables still count it) rather than setting one of them free.
template <typename key_type>
login_failures *failures_of(std::map<key_type, login_failures> &table, const key_type &key, u32 time)
{
    if (login_failures *record = find_failures(table, key, time)) return record;
    if (table.size() >= login_failure_records) {
        std::erase_if(table, [time](const auto &entry) { return forgotten(entry.second, time); });
        if (table.size() >= login_failure_records) {
            auto least = std::min_element(table.begin(), table.end(), [time](const auto &a, const auto &b) {
                return worth_less(a.second, b.second, time);
            });
            if (backing_off(least->second, time)) return nullptr;
            table.erase(least);
        }
    }
    return &table[key];
}

// what: "for NAME" or "from ADDRESS".
void log_refused_logins(login_failures &record, const std::string &what, u32 time)
{
    if (!record.refused) return;
    log_line("%d logins %s refused in its back-off", record.refused, what.c_str());
    record.refused = 0;
    record.refused_logged = time;
}

// True when the record's back-off refuses this login. The first refusal of a
// back-off is logged at once, the rest at most once a second as a count.
bool refused_in_back_off(finder_server *server, login_failures *record, const std::string &what, u32 time)
{
    if (!record || !backing_off(*record, time)) return false;
    record->refused++;
    server->refused_logins++;
    if (time - record->refused_logged >= 1000) log_refused_logins(*record, what, time);
    return true;
}

void note_wrong_password(login_failures *counted, i32 limit, const std::string &what, u32 time)
{
    if (!counted) return;
    login_failures &record = *counted;
    log_refused_logins(record, what, time);
    record.last_failure = time;
    record.failures++;
    // After a back-off one more wrong password starts the next.
    if (record.failures < (record.back_offs ? 1 : limit)) return;
    record.back_off = u32(std::min<i64>(i64(FINDER_LOGIN_BACK_OFF) << std::min(record.back_offs, 16),
                                        FINDER_LOGIN_BACK_OFF_LIMIT));
    record.back_offs++;
    log_line("logins %s refused for %u s: %d wrong passwords in a row, back-off %d", what.c_str(),
             record.back_off / 1000, record.failures, record.back_offs);
    record.failures = 0;
    record.refused_logged = time - 1000;
}

// code: a wrong password or unknown name (3), or a login in a back-off (14).
void refuse_login(finder_client *client, u32 code)
{
    send_message(client, code);
    client->close_when_sent = true;
    flush_client(client);
}

// The store keeps the addresses the account's owner logged in from, across
// restarts: only a right password adds one, so strangers cannot grow them.
bool owner_came_from(finder_server *server, const char *name, u32 address)
{
    finder_account account;
    return find_finder_account(server->store, name, &account) &&
           finder_account_logged_in_from(server->store, account.id, address);
}

// Forgets a record once its name's owner is in; what it refused is logged first.
template <typename key_type>
void forget_failures(std::map<key_type, login_failures> &table, const key_type &key, const std::string &what, u32 time)
{
    if (login_failures *record = find_failures(table, key, time)) {
        log_refused_logins(*record, what, time);
        table.erase(key);
    }
}

void handle_password(finder_client *client, const u8 *packet)
{
    finder_server *server = client->server;
    const u32 time = now(), address = client->peer_address;
    const std::string name(client->user_name, strnlen(client->user_name, sizeof client->user_name));
    const name_at_address pair(address, name);
    const std::string for_name = "for " + printable(name), from_address = "from " + dotted(address);
    const std::string for_name_from = for_name + " " + from_address;
    // Any back-off that covers this login refuses it; the password is not
    // looked at, so a right guess in a back-off tells nothing. The name's
    // own back-off lets its owner in from where the owner came before.
    login_failures *by_name = find_failures(server->name_failures, name, time);
    if (refused_in_back_off(server, find_failures(server->name_at_address_failures, pair, time), for_name_from,
                            time) ||
        refused_in_back_off(server, find_failures(server->address_failures, address, time), from_address, time) ||
        (by_name && backing_off(*by_name, time) && !owner_came_from(server, client->user_name, address) &&
         refused_in_back_off(server, by_name, for_name, time))) {
        refuse_login(client, METASERVER_ACCOUNT_LOCKED);
        return;
    }
    finder_account account;
    u8 expected[SCRAMBLED_PASSWORD_SIZE];
    bool good = find_finder_account(server->store, client->user_name, &account);
    if (good) {
        // The stored bytes are the text, its NUL and '#' padding: the text scrambles alike.
        char password[SCRAMBLED_PASSWORD_SIZE + 1] = {};
        std::memcpy(password, account.password, SCRAMBLED_PASSWORD_SIZE);
        good = scramble_password(password, client->challenge, expected, METASERVER_SCRAMBLE_KIND) &&
               std::memcmp(expected, packet + METASERVER_HEADER_SIZE, SCRAMBLED_PASSWORD_SIZE) == 0;
    }
    if (!good) {
        server->wrong_passwords++;
        log_line("wrong password %s", for_name_from.c_str());
        note_wrong_password(failures_of(server->name_at_address_failures, pair, time),
                            FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS, for_name_from, time);
        note_wrong_password(failures_of(server->address_failures, address, time), FINDER_LOGIN_FAILURES_PER_ADDRESS,
                            from_address, time);
        note_wrong_password(failures_of(server->name_failures, name, time), FINDER_LOGIN_FAILURES_PER_ACCOUNT,
                            for_name, time);
        refuse_login(client, METASERVER_BAD_USER_OR_PASSWORD);
        return;
    }
    // Only the account's owner knows its password: the name starts afresh,
    // here and everywhere, and this address is the owner's. The address's own
    // count does not, or one account of its own would clear the way to guess
    // at the others.
    forget_failures(server->name_at_address_failures, pair, for_name_from, time);
    forget_failures(server->name_failures, name, for_name, time);
    note_finder_login_address(server->store, account.id, address, FINDER_LOGIN_OWNER_ADDRESSES);
    client->account = account;
    token_bytes fresh;
    if (!random_bytes(fresh.data(), METASERVER_ROOM_TOKEN_SIZE)) {
        drop_client(client);
        return;
    }
    auto [entry, first] = server->tokens.try_emplace(account.id);
    room_token &token = entry->second;
    if (first) token.budget.updated = now();
    else server->token_owners.erase(token.token);
    token.token = fresh;
    server->token_owners[fresh] = account.id;
    std::memcpy(token.user_name, client->user_name, sizeof token.user_name);
    std::memcpy(token.user_data, client->user_data, sizeof token.user_data);
    token.user_data_length = client->user_data_length;
    save_finder_player_data(server->store, account.id, client->user_data, client->user_data_length);

    metaserver_login_successful success = {};
    success.player_id = account.id;
    std::memcpy(success.room_token, token.token.data(), METASERVER_ROOM_TOKEN_SIZE);
    start_metaserver_packet(server->packet, METASERVER_LOGIN_SUCCESSFUL);
    append_metaserver_packet_data(server->packet, &success, sizeof success);
    send_packet(client, server->packet);
    client->stage = LOGGED_IN;
    send_room_list(client);
}

// ---- the room ports

// The room's players and games, whole: to a newcomer, and to a client back
// from a game, which has forgotten them and thrown away what was queued for it.
void send_room_lists(finder_client *client)
{
    finder_server *server = client->server;
    start_metaserver_packet(server->packet, METASERVER_PLAYER_LIST);
    for (finder_client *other : server->clients)
        if (!other->dropped && other->stage == IN_ROOM && other->room == client->room)
            append_player(client, METASERVER_PLAYER_LIST, other, METASERVER_ENTRY_ADD);
    send_packet(client, server->packet);
    start_metaserver_packet(server->packet, METASERVER_GAME_LIST);
    for (finder_client *other : server->clients)
        if (!other->dropped && other->stage == IN_ROOM && other->room == client->room && game_listed(other))
            append_game(client, other, METASERVER_ENTRY_ADD);
    send_packet(client, server->packet);
}

void handle_room_login(finder_client *client, const u8 *packet)
{
    finder_server *server = client->server;
    token_bytes token;
    std::memcpy(token.data(), packet + METASERVER_HEADER_SIZE, METASERVER_ROOM_TOKEN_SIZE);
    room_token *found = nullptr;
    u32 id = 0;
    if (auto owner = server->token_owners.find(token); owner != server->token_owners.end()) {
        id = owner->second;
        found = &server->tokens.at(id);
    }
    if (!found || !find_finder_account_by_id(server->store, id, &client->account)) {
        send_message(client, METASERVER_USER_NOT_LOGGED_IN);
        client->close_when_sent = true;
        flush_client(client);
        return;
    }
    // One place per account: a second connection replaces the first (the
    // client moving between rooms may be faster than its old close).
    if (finder_client *earlier = player_in_a_room(server, id)) drop_client(earlier);
    if (room_player_count(server, client->room) >= server->options.room_limit) {
        send_message(client, METASERVER_ROOM_FULL);
        client->close_when_sent = true;
        flush_client(client);
        return;
    }
    std::memcpy(client->user_name, found->user_name, sizeof client->user_name);
    std::memcpy(client->user_data, found->user_data, sizeof client->user_data);
    client->user_data_length = found->user_data_length;
    client->ticket = found;
    client->stage = IN_ROOM;
    stop_waiting(client);

    metaserver_room_login_successful success = {u32(client->room), u16(server->options.room_limit), 0};
    start_metaserver_packet(server->packet, METASERVER_ROOM_LOGIN_SUCCESSFUL);
    append_metaserver_packet_data(server->packet, &success, sizeof success);
    send_packet(client, server->packet);
    send_message(client, METASERVER_LOGGED_IN);

    // Everybody else hears of the newcomer; the newcomer gets the room.
    for (finder_client *other : server->clients) {
        if (other == client || other->dropped || other->stage != IN_ROOM || other->room != client->room) continue;
        start_metaserver_packet(server->packet, METASERVER_PLAYER_LIST);
        append_player(other, METASERVER_PLAYER_LIST, client, METASERVER_ENTRY_ADD);
        send_packet(other, server->packet);
    }
    send_room_lists(client);
    send_buddy_list(client);
}

void handle_player_data(finder_client *client, const u8 *packet)
{
    finder_server *server = client->server;
    const i32 length = metaserver_packet_length(packet) - METASERVER_HEADER_SIZE;
    std::memset(client->user_data, 0, sizeof client->user_data);
    std::memcpy(client->user_data, packet + METASERVER_HEADER_SIZE, std::size_t(length));
    client->user_data_length = length;
    save_finder_player_data(server->store, client->account.id, client->user_data, length);
    auto token = server->tokens.find(client->account.id);
    if (token != server->tokens.end()) {
        std::memcpy(token->second.user_data, client->user_data, sizeof client->user_data);
        token->second.user_data_length = length;
    }
    const metaserver_player_entry_head head = player_head(client, METASERVER_ENTRY_UPDATE);
    start_metaserver_packet(server->packet, METASERVER_PLAYER_DATA_FROM_SERVER);
    append_metaserver_packet_data(server->packet, &head, sizeof head);
    append_metaserver_packet_data(server->packet, client->user_data, length);
    send_packet(client, server->packet);
    tell_room_player(client, METASERVER_ENTRY_UPDATE);
}

void stamp_sender(u8 *record, u32 sender)
{
    const u8 bytes[4] = {u8(sender >> 24), u8(sender >> 16), u8(sender >> 8), u8(sender)};
    std::memcpy(record + METASERVER_CHAT_SENDER_OFFSET, bytes, 4);
}

void handle_room_data(finder_client *client, const u8 *packet)
{
    finder_server *server = client->server;
    const i32 length = metaserver_packet_length(packet);
    // Sealing changes the packet in place: each player's copy starts from this one.
    u8 *relayed = server->relayed;
    std::memcpy(relayed, packet, std::size_t(length));
    stamp_sender(relayed + METASERVER_HEADER_SIZE, client->account.id);
    for (finder_client *other : server->clients) {
        if (other->dropped || other->stage != IN_ROOM || other->room != client->room) continue;
        std::memcpy(server->packet, relayed, std::size_t(length));
        send_packet(other, server->packet);
    }
}

void handle_directed_data(finder_client *client, const u8 *packet)
{
    finder_server *server = client->server;
    metaserver_directed_head head;
    std::memcpy(&head, packet + METASERVER_HEADER_SIZE, sizeof head);
    finder_client *target = player_in_a_room(server, head.player_id);
    if (!target) return;
    const i32 length = metaserver_packet_length(packet);
    std::memmove(server->packet, packet, std::size_t(length));
    head.player_id = client->account.id;
    head.one = 1;
    std::memcpy(server->packet + METASERVER_HEADER_SIZE, &head, sizeof head);
    stamp_sender(server->packet + METASERVER_HEADER_SIZE + sizeof head, client->account.id);
    send_packet(target, server->packet);
}

void handle_create_game(finder_client *client, const u8 *packet)
{
    const i32 length = metaserver_packet_length(packet);
    metaserver_create_game_head head;
    std::memcpy(&head, packet + METASERVER_HEADER_SIZE, sizeof head);
    const i32 offset = METASERVER_HEADER_SIZE + i32(sizeof head);
    // It must fit one game list entry.
    if (length - offset > largest_packet - METASERVER_HEADER_SIZE - i32(sizeof(metaserver_game_entry_head))) return;
    const bool update = game_listed(client);
    if (!client->game_id || client->game_started) {
        client->game_id = client->server->next_game_id++;
        if (!client->server->next_game_id) client->server->next_game_id = 1;
    }
    client->game_started = false;
    client->game_port = head.port;
    client->description.assign(packet + offset, packet + length);
    tell_room_game(client, update ? METASERVER_ENTRY_UPDATE : METASERVER_ENTRY_ADD);
}

// A search looks at every player on the server: no copies per player.
bool contains_folded(std::string_view text, std::string_view part)
{
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

void handle_search(finder_client *client, const u8 *packet)
{
    finder_server *server = client->server;
    const std::string text(reinterpret_cast<const char *>(packet + METASERVER_HEADER_SIZE));
    start_metaserver_packet(server->packet, METASERVER_SEARCH_RESULTS);
    if (!text.empty()) {
        for (const finder_client *other : server->clients) {
            if (other->dropped || other->stage != IN_ROOM) continue;
            if (!contains_folded(player_name(other), text) && !contains_folded(other->account.name, text)) continue;
            const u32 room = u32(other->room);
            const metaserver_player_entry_head head = player_head(other, METASERVER_ENTRY_ADD);
            append_entry(client, METASERVER_SEARCH_RESULTS, &room, 4, &head, sizeof head, other->user_data,
                         other->user_data_length);
        }
    }
    send_packet(client, server->packet);
}

void handle_buddy_update(finder_client *client, const u8 *packet)
{
    metaserver_buddy_update update;
    std::memcpy(&update, packet + METASERVER_HEADER_SIZE, sizeof update);
    finder_account buddy;
    if (update.player_id != client->account.id &&
        find_finder_account_by_id(client->server->store, update.player_id, &buddy))
        set_finder_buddy(client->server->store, client->account.id, update.player_id, update.add != 0);
    send_buddy_list(client);
}

void handle_player_info_request(finder_client *client, const u8 *packet)
{
    finder_server *server = client->server;
    u32 id;
    std::memcpy(&id, packet + METASERVER_HEADER_SIZE, 4);
    finder_account account;
    if (!find_finder_account_by_id(server->store, id, &account)) return;
    std::string name = account.name;
    if (const finder_client *online = player_in_a_room(server, id)) {
        name = player_name(online);
    } else {
        finder_client stored;
        const std::vector<u8> data = load_finder_player_data(server->store, id);
        stored.user_data_length = i32(std::min<std::size_t>(data.size(), METASERVER_USER_DATA_SIZE));
        std::memcpy(stored.user_data, data.data(), std::size_t(stored.user_data_length));
        stored.account = account;
        name = player_name(&stored);
    }
    std::string texts[4];
    load_finder_info_texts(server->store, id, texts);
    metaserver_player_info info = {};
    info.player_id = id;
    start_metaserver_packet(server->packet, METASERVER_PLAYER_INFO);
    append_metaserver_packet_data(server->packet, &info, sizeof info);
    append_metaserver_packet_data(server->packet, name.c_str(), i32(name.size()) + 1);
    append_metaserver_packet_data(server->packet, account.name, i32(std::strlen(account.name)) + 1);
    for (const std::string &text : texts) append_metaserver_packet_data(server->packet, text.c_str(), i32(text.size()) + 1);
    send_packet(client, server->packet);
}

void handle_player_info_update(finder_client *client, const u8 *packet)
{
    std::string texts[4];
    const char *at = reinterpret_cast<const char *>(packet + METASERVER_HEADER_SIZE);
    for (std::string &text : texts) {
        text.assign(at, strnlen(at, METASERVER_PLAYER_INFO_TEXTS_LIMIT));
        at += std::strlen(at) + 1;
    }
    save_finder_info_texts(client->server->store, client->account.id, texts);
}

// ---- the budget of what a player in a room makes the server do

// What a player asks of the server in a room: each is sent on to the room or
// to another player, or costs a scan of every player or the store.
bool costs_budget(u16 type)
{
    switch (type) {
    case METASERVER_SET_PLAYER_DATA:
    case METASERVER_ROOM_DATA:
    case METASERVER_DIRECTED_DATA:
    case METASERVER_CREATE_GAME:
    case METASERVER_REMOVE_GAME:
    case METASERVER_GAME_STARTED:
    case METASERVER_PLAYER_SEARCH:
    case METASERVER_BUDDY_LIST_UPDATE:
    case METASERVER_PLAYER_INFO_REQUEST:
    case METASERVER_PLAYER_INFO_UPDATE:
    case METASERVER_LEAVE:  // answered with the room's whole lists
        return true;
    default:
        return false;
    }
}

// False when the message is to be dropped: over the budget, or the player
// has been cut off for keeping at it.
bool spend_budget(finder_client *client)
{
    if (!client->ticket) return true;
    relay_budget &budget = client->ticket->budget;
    const u32 time = now();
    const i32 elapsed = i32(std::min<u32>(time - budget.updated, 3600 * 1000));
    budget.updated = time;
    budget.tokens = std::min(budget.tokens + elapsed * FINDER_RELAY_RATE, FINDER_RELAY_BURST * 1000);
    budget.excess = std::max(budget.excess - elapsed, 0);
    if (budget.tokens >= 1000) {
        budget.tokens -= 1000;
        return true;
    }
    client->refused++;
    client->server->refused_messages++;
    budget.excess += 1000;
    if (budget.excess > FINDER_RELAY_ABUSE_LIMIT * 1000) {
        log_line("%s (%u) cut off: it kept sending past its budget", client->account.name, client->account.id);
        client->server->cut_off_clients++;
        drop_client(client);
    }
    return false;
}

// ---- one packet from a client, in host order and checked for its length

void handle_packet(finder_client *client, const u8 *packet)
{
    const u16 type = metaserver_packet_type(packet);
    if (type == METASERVER_KEY_EXCHANGE) {
        if (client->stage != AWAITING_KEY) return;
        // The exchange of the key-exchange module, drawn from the server's
        // random source so that tests can repeat it.
        u8 public_key[KEY_EXCHANGE_SIZE], private_key[KEY_EXCHANGE_SIZE];
        u32 words[KEY_EXCHANGE_SIZE / 2];
        if (!random_bytes(words, sizeof words)) {
            drop_client(client);
            return;
        }
        for (i32 part = 0; part < KEY_EXCHANGE_SIZE / 2; part++) {
            const i32 exponent = i32(words[part] % u32(KEY_EXCHANGE_MODULUS - 1));
            const i32 value = power_modulo(KEY_EXCHANGE_GENERATOR, exponent, KEY_EXCHANGE_MODULUS);
            private_key[part * 2] = u8(exponent);
            private_key[part * 2 + 1] = u8(exponent >> 8);
            public_key[part * 2] = u8(value);
            public_key[part * 2 + 1] = u8(value >> 8);
        }
        compute_shared_key(client->key, packet + METASERVER_HEADER_SIZE, private_key);
        build_metaserver_key_exchange(client->server->packet, public_key);
        send_packet(client, client->server->packet);
        client->encrypted = true;
        client->stage = AWAITING_LOGIN;
        return;
    }
    const bool login_port = client->room < 0;
    switch (client->stage) {
    case AWAITING_KEY:
        return;
    case AWAITING_LOGIN:
        if (login_port && type == METASERVER_LOGIN) handle_login(client, packet);
        if (!login_port && type == METASERVER_ROOM_LOGIN) handle_room_login(client, packet);
        return;
    case AWAITING_PASSWORD:
        if (type == METASERVER_PASSWORD_RESPONSE) handle_password(client, packet);
        return;
    case LOGGED_IN:
        return;
    case IN_ROOM:
        break;
    }
    if (costs_budget(type) && !spend_budget(client)) return;
    switch (type) {
    case METASERVER_SET_PLAYER_DATA: handle_player_data(client, packet); break;
    case METASERVER_ROOM_DATA: handle_room_data(client, packet); break;
    case METASERVER_DIRECTED_DATA: handle_directed_data(client, packet); break;
    case METASERVER_CREATE_GAME: handle_create_game(client, packet); break;
    case METASERVER_REMOVE_GAME: withdraw_game(client); break;
    case METASERVER_LEAVE: send_room_lists(client); break;
    case METASERVER_GAME_STARTED:
        // A started game cannot be joined: it leaves the list.
        if (game_listed(client)) {
            tell_room_game(client, METASERVER_ENTRY_REMOVE);
            client->game_started = true;
        }
        break;
    case METASERVER_PLAYER_SEARCH: handle_search(client, packet); break;
    case METASERVER_BUDDY_LIST_UPDATE: handle_buddy_update(client, packet); break;
    case METASERVER_PLAYER_INFO_REQUEST: handle_player_info_request(client, packet); break;
    case METASERVER_PLAYER_INFO_UPDATE: handle_player_info_update(client, packet); break;
    default:
        // Keep-alive answers, scores, version control and the rest: read and dropped.
        break;
    }
}

// Bytes from a client: into its queue, then every whole packet out of it.
void take_bytes(finder_client *client, const u8 *bytes, i32 length)
{
    finder_server *server = client->server;
    while (length > 0 && !client->dropped) {
        const i32 part = std::min(length, queue_free(&client->incoming));
        if (part <= 0 || !queue_put(&client->incoming, bytes, part)) {
            drop_client(client);
            return;
        }
        bytes += part;
        length -= part;
        while (!client->dropped) {
            const i32 taken = read_metaserver_packet_from_queue(&client->incoming, server->received);
            if (taken == 0) break;
            const i32 opened =
                taken < 0 ? -1 : open_metaserver_packet(server->received, taken, client->encrypted ? client->key : nullptr);
            if (opened < 0 || !metaserver_client_packet_is_valid(server->received)) {
                drop_client(client);
                return;
            }
            // Silence is counted in whole packets: a byte now and then keeps nobody in.
            client->last_heard = now();
            handle_packet(client, server->received);
        }
    }
}

void client_event(void *context, i32 socket, u32 event, i32)
{
    finder_client *client = static_cast<finder_client *>(context);
    if (client->dropped || client->socket != socket) return;
    if (event & SOCKET_EVENT_READ) {
        u8 chunk[receive_chunk];
        while (!client->dropped) {
            const i32 received = socket_receive(socket, chunk, receive_chunk);
            if (received == SOCKET_NOTHING_TO_RECEIVE) break;
            if (received < 0 || received > receive_chunk) {
                drop_client(client);
                break;
            }
            take_bytes(client, chunk, received);
        }
    }
    if (!client->dropped && (event & SOCKET_EVENT_WRITE)) flush_client(client);
    if (!client->dropped && (event & SOCKET_EVENT_CLOSE)) drop_client(client);
}

finder_client *new_client(finder_server *server, i32 socket, i32 room, u32 address)
{
    finder_client *client = new finder_client;
    client->server = server;
    client->handle = server->next_handle++;
    client->socket = socket;
    client->room = room;
    client->peer_address = address;
    client->on_its_way_in = true;
    server->waiting++;
    server->waiting_by_address[address]++;
    // Room for the longest packet whole.
    create_queue(&client->incoming, "finder incoming", METASERVER_BUFFER_SIZE + 1);
    client->accepted_at = client->last_heard = client->last_keep_alive = now();
    server->clients.push_back(client);
    return client;
}

// The address holding the most connections on their way in (0 when none is).
u32 most_waiting_address(const finder_server *server)
{
    u32 address = 0;
    i32 most = 0;
    for (const auto &[each, count] : server->waiting_by_address)
        if (count > most) most = count, address = each;
    return address;
}

// Makes room for a newcomer from the address. An address holding as many
// connections on their way in as one may gives up one of its own; at the
// connection limit, or with as many on their way in as are allowed, the
// address holding the most gives one up: so a flood from one address makes
// room only for itself. Of the address's, the oldest that has not even sent
// its key goes (the game's client sends it at once, a flood of idle
// connections never does), else the oldest. False when there is no room to make.
bool make_room_for_a_connection(finder_server *server, u32 address)
{
    auto held = server->waiting_by_address.find(address);
    const i32 from_address = held == server->waiting_by_address.end() ? 0 : held->second;
    const i32 connected = finder_client_count(server);
    const bool full = server->connection_limit > 0 && connected >= server->connection_limit;
    u32 crowded = address;
    if (from_address < server->options.waiting_per_address_limit) {
        if (!full && server->waiting < server->options.waiting_limit) return true;
        crowded = most_waiting_address(server);
    }
    // Logged as a count at most once a second: a flood of connections would
    // flood the log too.
    server->crowded_out++;
    const u32 time = now();
    if (time - server->crowded_out_logged >= 1000) {
        log_line("%d connections dropped or turned away at the limits (%d connected, %d on their way in, "
                 "most of them from %s)",
                 server->crowded_out, connected, server->waiting, dotted(crowded).c_str());
        server->crowded_out = 0;
        server->crowded_out_logged = time;
    }
    finder_client *oldest = nullptr, *oldest_silent = nullptr;
    // Clients are kept in the order they came.
    for (finder_client *client : server->clients) {
        if (!client->on_its_way_in || client->peer_address != crowded) continue;
        if (!oldest) oldest = client;
        if (client->stage == AWAITING_KEY) {
            oldest_silent = client;
            break;
        }
    }
    if (oldest_silent) oldest = oldest_silent;
    if (!oldest) return false;
    drop_client(oldest);
    return true;
}

void listener_event(void *context, i32 socket, u32 event, i32)
{
    finder_listener *listener = static_cast<finder_listener *>(context);
    if (!(event & SOCKET_EVENT_ACCEPT)) return;
    for (;;) {
        u32 address = 0;
        u16 port = 0;
        const i32 accepted = socket_accept(socket, &address, &port);
        if (accepted < 0) break;
        if (!make_room_for_a_connection(listener->server, address)) {
            socket_close(accepted, true);
            continue;
        }
        socket_set_no_delay(accepted);
        finder_client *client = new_client(listener->server, accepted, listener->room, address);
        socket_local_address(accepted, &client->local_address, nullptr);
        socket_select_events(accepted, SOCKET_EVENT_READ | SOCKET_EVENT_WRITE | SOCKET_EVENT_CLOSE, client_event,
                             client);
    }
}

bool open_listener(finder_server *server, finder_listener *listener, u16 port, i32 room, std::string *error)
{
    listener->server = server;
    listener->room = room;
    listener->socket = socket_open(SOCKET_STREAM);
    if (listener->socket < 0) {
        *error = "cannot open a socket";
        return false;
    }
    socket_set_reuse_address(listener->socket);
    if (!socket_bind(listener->socket, server->options.address, port) || !socket_listen(listener->socket, 1024) ||
        !socket_local_address(listener->socket, nullptr, &listener->port)) {
        *error = "cannot listen on port " + std::to_string(port);
        socket_close(listener->socket, false);
        listener->socket = -1;
        return false;
    }
    socket_select_events(listener->socket, SOCKET_EVENT_ACCEPT, listener_event, listener);
    return true;
}

void remove_dropped_clients(finder_server *server)
{
    auto gone = std::remove_if(server->clients.begin(), server->clients.end(), [](finder_client *client) {
        if (!client->dropped) return false;
        delete client;
        return true;
    });
    server->clients.erase(gone, server->clients.end());
}

finder_client *stream_client(finder_server *server, i32 handle)
{
    for (finder_client *client : server->clients)
        if (client->handle == handle) return client;
    return nullptr;
}

}  // namespace

finder_server *start_finder_server(const finder_options &options, std::string *error)
{
    finder_server *server = new finder_server;
    server->options = options;
    server->options.rooms = std::clamp(options.rooms, 1, i32(FINDER_ROOM_MAXIMUM));
    server->options.room_limit = std::clamp(options.room_limit, 1, i32(FINDER_ROOM_PLAYER_MAXIMUM));
    server->options.waiting_limit = std::max(options.waiting_limit, 1);
    server->options.waiting_per_address_limit =
        std::clamp(options.waiting_per_address_limit, 1, server->options.waiting_limit);
    // Every connection is a descriptor: the limit keeps some for the
    // listeners, the store and a newcomer that has to be turned away.
    server->connection_limit = options.connection_limit;
    if (server->connection_limit <= 0) {
        const i32 descriptors = socket_raise_descriptor_limit();
        server->connection_limit = descriptors > 0 ? std::max(descriptors - 64 - server->options.rooms, 16) : 0;
    }
    server->store = open_finder_store(options.store, error);
    bool opened = server->store && open_listener(server, &server->login, options.port, -1, error);
    for (i32 room = 0; opened && room < server->options.rooms; room++) {
        finder_listener *listener = new finder_listener{};
        server->rooms.push_back(listener);
        // Rooms follow the login port, or take free ports when it was chosen freely.
        const u16 port = options.port ? u16(options.port + 1 + room) : 0;
        opened = open_listener(server, listener, port, room, error);
    }
    if (!opened) {
        stop_finder_server(server);
        return nullptr;
    }
    return server;
}

void stop_finder_server(finder_server *server)
{
    if (!server) return;
    // Refusals counted in a back-off and not yet logged.
    for (auto &[pair, record] : server->name_at_address_failures)
        log_refused_logins(record, "for " + printable(pair.second) + " from " + dotted(pair.first), now());
    for (auto &[address, record] : server->address_failures)
        log_refused_logins(record, "from " + dotted(address), now());
    for (auto &[name, record] : server->name_failures) log_refused_logins(record, "for " + printable(name), now());
    for (finder_client *client : server->clients) {
        if (client->socket >= 0) socket_close(client->socket, false);
        delete client;
    }
    for (finder_listener *room : server->rooms) {
        if (room->socket >= 0) socket_close(room->socket, false);
        delete room;
    }
    if (server->login.socket > 0) socket_close(server->login.socket, false);
    close_finder_store(server->store);
    delete server;
}

finder_store *finder_server_store(finder_server *server) { return server->store; }
u16 finder_login_port(const finder_server *server) { return server->login.port; }
u16 finder_room_port(const finder_server *server, i32 room)
{
    return room >= 0 && room < i32(server->rooms.size()) ? server->rooms[std::size_t(room)]->port : 0;
}

i32 finder_client_count(const finder_server *server)
{
    i32 count = 0;
    for (const finder_client *client : server->clients)
        if (!client->dropped) count++;
    return count;
}

void run_finder_server_pass(finder_server *server, i32 timeout_ms)
{
    socket_poll_events(timeout_ms);
    const u32 time = now();
    for (std::size_t i = 0; i < server->clients.size(); i++) {
        finder_client *client = server->clients[i];
        if (client->dropped) continue;
        if (time - client->last_heard > u32(FINDER_SILENCE_LIMIT) ||
            (client->stage != IN_ROOM && time - client->accepted_at > u32(FINDER_ENTRY_TIME_LIMIT))) {
            drop_client(client);
            continue;
        }
        if (client->encrypted && time - client->last_keep_alive >= u32(FINDER_KEEP_ALIVE_INTERVAL)) {
            client->last_keep_alive = time;
            send_bare(client, METASERVER_KEEP_ALIVE);
        }
    }
    flush_waiting_clients(server);
    remove_dropped_clients(server);
}

void set_finder_clock(u32 (*source)()) { clock_source = source; }
void set_finder_log(void (*line)(const char *)) { log_sink = line; }
finder_budget_counts finder_budget_counts_of(const finder_server *server)
{
    return {server->refused_messages, server->cut_off_clients, server->wrong_passwords, server->refused_logins};
}
void set_finder_random_source(bool (*fill)(void *, i32)) { random_source = fill; }

i32 add_finder_stream_client(finder_server *server, i32 room)
{
    if (room >= i32(server->rooms.size())) return 0;
    finder_client *client = new_client(server, -1, room < 0 ? -1 : room, 0x7F000001);
    client->local_address = 0x7F000001;
    return client->handle;
}

bool feed_finder_stream_client(finder_server *server, i32 handle, const u8 *bytes, i32 length)
{
    finder_client *client = stream_client(server, handle);
    if (!client || client->dropped) return false;
    take_bytes(client, bytes, length);
    return !client->dropped;
}

std::vector<u8> take_finder_stream_output(finder_server *server, i32 handle)
{
    finder_client *client = stream_client(server, handle);
    if (!client) return {};
    std::vector<u8> output;
    output.swap(client->outgoing);
    client->outgoing_sent = 0;
    return output;
}

void drop_finder_stream_client(finder_server *server, i32 handle)
{
    if (finder_client *client = stream_client(server, handle)) drop_client(client);
}
