// One client's bytes into the game-finder server, which runs in this process
// with a repeatable random source. The first byte picks the way in:
//   0: raw bytes on the login port;   1: raw bytes on a room's port;
//   2: a scripted login and room entry with the real encryption, then the
//      rest as packets {u16 type, u16 length, payload} (big-endian head,
//      payload in host order) sealed and sent one after the other, while a
//      second player sits in the room.
// The rest of the input is split into chunks of (second byte % 64) + 1 bytes.
// Nothing may crash, and the bad client is the only one ever dropped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "finder/finder_server.h"
#include "finder/finder_store.h"
#include "net/key_exchange.h"
#include "net/metaserver_packets.h"
#include "net/networking_library.h"

namespace {

u32 random_state = 1;
bool repeatable_random(void *buffer, i32 size)
{
    u8 *bytes = static_cast<u8 *>(buffer);
    for (i32 i = 0; i < size; i++) {
        random_state = random_state * 1103515245u + 12345u;
        bytes[i] = u8(random_state >> 16);
    }
    return true;
}
// Each input starts long after the last: the budgets are full again and the
// wrong passwords of earlier inputs are forgotten, so that an input does the
// same whatever ran before it.
u32 fuzz_time = 0;
u32 fuzz_clock() { return fuzz_time; }

finder_server *server = nullptr;

finder_server *the_server()
{
    if (server) return server;
    set_finder_random_source(repeatable_random);
    set_finder_clock(fuzz_clock);
    finder_options options;
    options.port = 0;
    options.rooms = 2;
    options.address = 0x7F000001;
    std::string error;
    server = start_finder_server(options, &error);
    if (!server) std::abort();
    add_finder_account(finder_server_store(server), "fuzz", "secret");
    add_finder_account(finder_server_store(server), "honest", "secret");
    return server;
}

// A scripted client's side of the stream.
struct scripted {
    i32 handle = 0;
    bool encrypted = false;
    u8 key[KEY_EXCHANGE_SIZE] = {};
    circular_queue incoming;
    std::vector<std::vector<u8>> packets;
    u8 buffer[METASERVER_BUFFER_SIZE];
};

// What the server sent, host order.
void read_output(scripted *client)
{
    const std::vector<u8> output = take_finder_stream_output(server, client->handle);
    for (std::size_t at = 0; at < output.size(); at += 4096) {
        const i32 part = i32(std::min<std::size_t>(4096, output.size() - at));
        if (!put_metaserver_chunk_in_queue(&client->incoming, output.data() + at, part)) std::abort();
        for (;;) {
            const i32 taken = read_metaserver_packet_from_queue(&client->incoming, client->buffer);
            if (taken < 0) std::abort();  // the server framed something badly
            if (taken == 0) break;
            const i32 opened =
                open_metaserver_packet(client->buffer, taken, client->encrypted ? client->key : nullptr);
            if (opened < 0 || !metaserver_server_packet_is_valid(client->buffer)) std::abort();
            client->packets.emplace_back(client->buffer, client->buffer + opened);
        }
    }
}

bool send(scripted *client, u8 *packet)
{
    const i32 length = seal_metaserver_packet(packet, client->encrypted ? client->key : nullptr);
    return length > 0 && feed_finder_stream_client(server, client->handle, packet, length);
}

const std::vector<u8> *find_packet(scripted *client, u16 type)
{
    read_output(client);
    for (const std::vector<u8> &packet : client->packets)
        if (metaserver_packet_type(packet.data()) == type) return &packet;
    return nullptr;
}

bool exchange_keys(scripted *client)
{
    const u8 private_key[KEY_EXCHANGE_SIZE] = {5, 0, 6, 0, 7, 0, 8, 0};
    u8 public_key[KEY_EXCHANGE_SIZE];
    for (i32 part = 0; part < 4; part++) {
        const i32 value = power_modulo(KEY_EXCHANGE_GENERATOR, private_key[part * 2], KEY_EXCHANGE_MODULUS);
        public_key[part * 2] = u8(value);
        public_key[part * 2 + 1] = u8(value >> 8);
    }
    build_metaserver_key_exchange(client->buffer, public_key);
    if (!send(client, client->buffer)) return false;
    const std::vector<u8> *answer = find_packet(client, METASERVER_KEY_EXCHANGE);
    if (!answer) return false;
    compute_shared_key(client->key, answer->data() + METASERVER_HEADER_SIZE, private_key);
    client->encrypted = true;
    return true;
}

std::vector<u8> player_data(const char *name)
{
    std::vector<u8> data(38, 0);
    data[0] = 0xFF;
    data.insert(data.end(), name, name + std::strlen(name) + 1);
    data.push_back(0);
    return data;
}

// Logs in on the login port and enters room 0 as room, whose queue is made.
bool enter_room(const char *name, scripted *room)
{
    scripted login;
    create_queue(&login.incoming, "fuzz login", METASERVER_BUFFER_SIZE);
    login.handle = add_finder_stream_client(server, -1);
    if (!exchange_keys(&login)) return false;
    metaserver_login_payload payload = {};
    payload.version = METASERVER_VERSION;
    std::strcpy(payload.product_id, METASERVER_PRODUCT_ID);
    std::strcpy(payload.user_name, name);
    const std::vector<u8> data = player_data(name);
    payload.user_data_length = u16(data.size());
    std::memcpy(payload.user_data, data.data(), data.size());
    build_metaserver_login(login.buffer, payload);
    if (!send(&login, login.buffer)) return false;
    const std::vector<u8> *challenge = find_packet(&login, METASERVER_PASSWORD_CHALLENGE);
    if (!challenge) return false;
    u8 scrambled[SCRAMBLED_PASSWORD_SIZE];
    scramble_password("secret", challenge->data() + METASERVER_HEADER_SIZE + 2, scrambled, PASSWORD_SCRAMBLED);
    build_metaserver_password_response(login.buffer, scrambled);
    if (!send(&login, login.buffer)) return false;
    const std::vector<u8> *success = find_packet(&login, METASERVER_LOGIN_SUCCESSFUL);
    if (!success) return false;
    metaserver_login_successful token;
    std::memcpy(&token, success->data() + METASERVER_HEADER_SIZE, sizeof token);
    drop_finder_stream_client(server, login.handle);

    create_queue(&room->incoming, "fuzz room", METASERVER_BUFFER_SIZE);
    room->handle = add_finder_stream_client(server, 0);
    if (!exchange_keys(room)) return false;
    build_metaserver_room_login(room->buffer, token.room_token, name);
    if (!send(room, room->buffer)) return false;
    return find_packet(room, METASERVER_MESSAGE) != nullptr;
}

bool still_served(const scripted &client) { return feed_finder_stream_client(server, client.handle, nullptr, 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    the_server();
    random_state = 1;
    fuzz_time += FINDER_LOGIN_FORGET_TIME + 1;
    const i32 mode = data[0] % 3;
    const std::size_t chunk = std::size_t(data[1] % 64) + 1;
    data += 2;
    size -= 2;

    if (mode < 2) {
        const i32 bad = add_finder_stream_client(server, mode == 0 ? -1 : 0);
        for (std::size_t at = 0; at < size; at += chunk)
            if (!feed_finder_stream_client(server, bad, data + at, i32(std::min(chunk, size - at)))) break;
        drop_finder_stream_client(server, bad);
    } else {
        scripted honest, fuzz;
        if (!enter_room("honest", &honest) || !enter_room("fuzz", &fuzz)) std::abort();
        std::size_t at = 0;
        while (at + 4 <= size && still_served(fuzz)) {
            const u16 type = u16(data[at] << 8 | data[at + 1]);
            const std::size_t length =
                std::min<std::size_t>(std::size_t(data[at + 2] << 8 | data[at + 3]), size - at - 4);
            start_metaserver_packet(fuzz.buffer, type);
            append_metaserver_packet_data(fuzz.buffer, data + at + 4, i32(length));
            at += 4 + length;
            const i32 sealed = seal_metaserver_packet(fuzz.buffer, fuzz.key);
            for (i32 part = 0; part < sealed; part += i32(chunk))
                if (!feed_finder_stream_client(server, fuzz.handle, fuzz.buffer + part,
                                               std::min(i32(chunk), sealed - part)))
                    break;
            // Whatever reaches the honest player is well framed and valid.
            read_output(&honest);
            honest.packets.clear();
            take_finder_stream_output(server, fuzz.handle);
            if (!still_served(honest)) std::abort();
        }
        drop_finder_stream_client(server, fuzz.handle);
        drop_finder_stream_client(server, honest.handle);
    }
    run_finder_server_pass(server, 0);
    if (finder_client_count(server) != 0) std::abort();
    return 0;
}
