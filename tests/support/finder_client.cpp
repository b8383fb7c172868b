/*
 * Runs one side of a game-finder connection for a test. Socket events, dispatched while a pump
 * runs, reach client_event, which moves bytes into the incoming queue, cuts whole packets from it,
 * opens them and appends them to the client's packet list. The wait functions search that list and
 * pump between searches, so a server in the same process also gets to run. The login and room
 * entry are scripts built on these pieces: connect, wait for the key exchange, then send sealed
 * packets and wait for answers.
 */
#include "support/finder_client.h"

#include <chrono>
#include <cstring>

#include "foundation/system.h"
#include "net/game_packets.h"
#include "net/key_exchange.h"
#include "net/metaserver_packets.h"
#include "platform/sockets.h"

namespace {

void client_event(void *context, i32 socket, u32 event, i32)
{
    // An event for a socket this client has since closed or replaced must not touch the new
    // connection's state.
    finder_test_client *client = static_cast<finder_test_client *>(context);
    if (socket != client->socket) return;
    if (event & SOCKET_EVENT_READ) {
        u8 chunk[512];
        // Reads until the socket is empty, and takes out the whole packets after each chunk, so
        // between chunks the queue holds at most an unfinished packet.
        for (;;) {
            const i32 received = socket_receive(socket, chunk, sizeof chunk);
            if (received == SOCKET_NOTHING_TO_RECEIVE) break;
            // Any other read error, or a chunk the queue refuses, counts as a closed connection.
            // The socket itself stays open until close_finder_client.
            if (received < 0 || received > i32(sizeof chunk) ||
                !put_metaserver_chunk_in_queue(&client->incoming, chunk, received)) {
                client->closed = true;
                return;
            }
            std::vector<u8> packet(METASERVER_BUFFER_SIZE);
            for (;;) {
                const i32 taken = read_metaserver_packet_from_queue(&client->incoming, packet.data());
                if (taken <= 0) break;
                const i32 opened = open_metaserver_packet(packet.data(), taken, client->encrypted ? client->key : nullptr);
                if (opened < 0) {
                    client->closed = true;
                    return;
                }
                // The server's key exchange is opened without a key. The switch happens here,
                // before the next packet is taken, because that one may sit in the same chunk and
                // already be encrypted. A later key exchange leaves the key as it is.
                if (metaserver_packet_type(packet.data()) == METASERVER_KEY_EXCHANGE && !client->encrypted) {
                    compute_shared_key(client->key, packet.data() + METASERVER_HEADER_SIZE, client->private_key);
                    client->encrypted = true;
                }
                // The key exchange packet is kept too: the login and the room entry wait for it as
                // the sign that encryption is on.
                client->packets.emplace_back(packet.begin(), packet.begin() + opened);
            }
        }
    }
    if (event & SOCKET_EVENT_CLOSE) client->closed = true;
}

// Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32.
u32 elapsed_since(u32 start) { return machine_tick_count() - start; }

}  // namespace

finder_test_client::finder_test_client()
{
    create_queue(&incoming, "test incoming", METASERVER_BUFFER_SIZE);
    pump = [](i32 ms) { socket_poll_events(ms); };
}

finder_test_client::~finder_test_client() { close_finder_client(this); }

bool open_finder_stream(finder_test_client *client, u16 port)
{
    // Drops what an earlier connection left, or half a packet in the queue would be joined to the
    // new stream. The player id, token and rooms are kept, so a token from the login outlives the
    // login connection.
    close_finder_client(client);
    client->closed = false;
    client->encrypted = false;
    client->packets.clear();
    reset_queue(&client->incoming);
    client->socket = socket_open(SOCKET_STREAM);
    // Binding must come before connecting; port 0 lets the system choose the local port.
    if (client->socket >= 0 && client->from_address && !socket_bind(client->socket, client->from_address, 0)) return false;
    if (client->socket < 0 || !socket_connect(client->socket, 0x7F000001, port)) return false;
    // The server in this process must accept while we wait.
    const u32 start = machine_tick_count();
    while (!socket_wait_writable(client->socket, 0)) {
        if (elapsed_since(start) > 5000) return false;
        client->pump(5);
    }
    socket_select_events(client->socket, SOCKET_EVENT_READ | SOCKET_EVENT_CLOSE, client_event, client);
    return true;
}

bool connect_finder_client(finder_test_client *client, u16 port)
{
    // Success means only that our half of the exchange was sent. The private key stays in the
    // client until client_event needs it for the shared key.
    if (!open_finder_stream(client, port)) return false;
    u8 public_key[8];
    generate_key_exchange(public_key, client->private_key);
    u8 packet[METASERVER_BUFFER_SIZE];
    build_metaserver_key_exchange(packet, public_key);
    return send_finder_packet(client, packet);
}

void close_finder_client(finder_test_client *client)
{
    if (client->socket >= 0) socket_close(client->socket, false);
    // With -1 here a second close, such as the destructor's, does nothing.
    client->socket = -1;
}

bool send_finder_bytes(finder_test_client *client, const void *bytes, i32 length)
{
    const u8 *at = static_cast<const u8 *>(bytes);
    const u32 start = machine_tick_count();
    // The socket may take only part: if 60 of 100 bytes go, the pump runs and the last 40 are
    // tried again. The ten seconds cover the whole call, not each attempt.
    while (length > 0) {
        const i32 sent = socket_send(client->socket, at, length);
        if (sent < 0) return false;
        at += sent;
        length -= sent;
        if (length > 0) {
            if (elapsed_since(start) > 10000) return false;
            client->pump(1);
        }
    }
    return true;
}

bool send_finder_packet(finder_test_client *client, u8 *packet)
{
    // Sealing changes the buffer in place, so a packet must be built anew before it is sent again.
    const i32 length = seal_metaserver_packet(packet, client->encrypted ? client->key : nullptr);
    return length > 0 && send_finder_bytes(client, packet, length);
}

bool wait_finder_packet(finder_test_client *client, u16 type, std::vector<u8> *packet, i32 ms)
{
    const u32 start = machine_tick_count();
    for (;;) {
        // The list is searched before the time is checked, so a wait of 0 ms still takes a packet
        // that has already arrived, without pumping. Packets of other types stay in the list for
        // later waits.
        for (std::size_t i = 0; i < client->packets.size(); i++) {
            if (metaserver_packet_type(client->packets[i].data()) != type) continue;
            *packet = client->packets[i];
            client->packets.erase(client->packets.begin() + long(i));
            return true;
        }
        if (ms <= 0 || elapsed_since(start) > u32(ms)) return false;
        client->pump(5);
    }
}

std::vector<std::vector<u8>> collect_finder_packets(finder_test_client *client, u16 type, i32 ms)
{
    // Pumps for the full time even when packets come early, then takes the matches in order of
    // arrival.
    const u32 start = machine_tick_count();
    while (elapsed_since(start) < u32(ms)) client->pump(5);
    std::vector<std::vector<u8>> found;
    std::vector<u8> packet;
    while (wait_finder_packet(client, type, &packet, 0)) found.push_back(packet);
    return found;
}

bool wait_finder_closed(finder_test_client *client, i32 ms)
{
    const u32 start = machine_tick_count();
    while (!client->closed) {
        if (elapsed_since(start) > u32(ms)) return false;
        client->pump(5);
    }
    return true;
}

namespace {

// The first message code the server sends, or -2.
i32 wait_message(finder_test_client *client)
{
    std::vector<u8> packet;
    if (!wait_finder_packet(client, METASERVER_MESSAGE, &packet)) return -2;
    return i32(metaserver_message_code(packet.data()));
}

}  // namespace

i32 finder_login(finder_test_client *client, u16 login_port, const char *name, const char *password,
                 const std::vector<u8> &player_data)
{
    std::vector<u8> packet;
    if (!connect_finder_client(client, login_port) || !wait_finder_packet(client, METASERVER_KEY_EXCHANGE, &packet))
        return -2;
    metaserver_login_payload login = {};
    login.version = METASERVER_VERSION;
    login.flags = 1;
    login.one = 1;
    login.user_data_length = u16(player_data.size());
    std::strcpy(login.product_id, METASERVER_PRODUCT_ID);
    std::strcpy(login.build_date, "Apr  8 2003");
    std::strcpy(login.build_time, "23:20:42");
    // The payload starts zeroed and the copy stops one byte short, so a long name is cut but still
    // terminated.
    std::strncpy(login.user_name, name, sizeof login.user_name - 1);
    std::memcpy(login.user_data, player_data.data(), player_data.size());
    u8 buffer[METASERVER_BUFFER_SIZE];
    build_metaserver_login(buffer, login);
    send_finder_packet(client, buffer);
    // The server may answer with a challenge, a message or success, so each turn looks for all
    // three without waiting. A challenge is answered and the loop goes on; the other two end it.
    const u32 start = machine_tick_count();
    while (elapsed_since(start) < 5000) {
        if (wait_finder_packet(client, METASERVER_PASSWORD_CHALLENGE, &packet, 0)) {
            metaserver_password_challenge challenge;
            std::memcpy(&challenge, packet.data() + METASERVER_HEADER_SIZE, sizeof challenge);
            u8 scrambled[SCRAMBLED_PASSWORD_SIZE];
            scramble_password(password, challenge.challenge, scrambled, challenge.scramble_kind);
            build_metaserver_password_response(buffer, scrambled);
            send_finder_packet(client, buffer);
        }
        if (wait_finder_packet(client, METASERVER_MESSAGE, &packet, 0))
            return i32(metaserver_message_code(packet.data()));
        if (wait_finder_packet(client, METASERVER_LOGIN_SUCCESSFUL, &packet, 0)) {
            metaserver_login_successful success;
            std::memcpy(&success, packet.data() + METASERVER_HEADER_SIZE, sizeof success);
            client->player_id = success.player_id;
            std::memcpy(client->token, success.room_token, sizeof client->token);
            if (!wait_finder_packet(client, METASERVER_ROOM_LIST, &packet)) return -2;
            client->rooms.clear();
            // Entries lie 24 bytes apart. A payload of 60 bytes gives two rooms, and the 12 bytes
            // left over are ignored.
            for (std::size_t at = METASERVER_HEADER_SIZE; at + 24 <= packet.size(); at += 24) {
                metaserver_room_entry room;
                std::memcpy(&room, packet.data() + at, sizeof room);
                client->rooms.push_back(room);
            }
            return -1;
        }
        client->pump(5);
    }
    return -2;
}

i32 finder_enter_room(finder_test_client *client, u16 room_port, const u8 token[METASERVER_ROOM_TOKEN_SIZE],
                      const char *name, const std::vector<u8> &player_data)
{
    std::vector<u8> packet;
    if (!connect_finder_client(client, room_port) || !wait_finder_packet(client, METASERVER_KEY_EXCHANGE, &packet))
        return -2;
    // Both packets go out before any answer is awaited, the token first and then the player data.
    u8 buffer[METASERVER_BUFFER_SIZE];
    build_metaserver_room_login(buffer, token, name);
    send_finder_packet(client, buffer);
    build_metaserver_player_data(buffer, player_data.data(), i32(player_data.size()));
    send_finder_packet(client, buffer);
    return wait_message(client);
}

std::vector<u8> finder_player_data(const char *name, const char *team)
{
    // Both strings keep their terminators: the name "Ann" with an empty team gives 38 + 4 + 1 = 43
    // bytes.
    std::vector<u8> data(38, 0);
    data[0] = 0xFF;
    data.insert(data.end(), name, name + std::strlen(name) + 1);
    data.insert(data.end(), team, team + std::strlen(team) + 1);
    return data;
}

std::vector<u8> finder_chat_record(const char *name, const char *text)
{
    std::vector<u8> record(METASERVER_BUFFER_SIZE);
    const i32 length = build_game_finder_chat_record(record.data(), i32(record.size()), packet_colour{1, 2, 3, 0}, 0,
                                                     0, 0, name, text);
    record.resize(std::size_t(length));
    // The swap comes last, since the record is built in host order.
    byte_swap_game_finder_chat_record(record.data());
    return record;
}
