// A game-finder stream into the packet layer. The first byte's bit 0 says
// whether the stream is encrypted, the second byte sets the chunk size
// ((byte % 64) + 1). The rest is read as a wire stream through the queue:
// each whole packet is opened, checked for its type's length and, when
// valid, read entry by entry. Read in the clear, every packet is also
// sealed with a key and opened again, which must give it back unchanged.
// A broken frame or a payload that does not decrypt ends the stream, as it
// ends the connection. A stream in the clear also goes, in the same chunks,
// into the game's client connection (no socket under it, its waits on a
// clock that races ahead) and on to the lobby's event handler.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/key_exchange.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_packets.h"
#include "net/metaserver_rooms.h"
#include "net/networking_library.h"

namespace {

const u8 key[8] = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0};

u8 packet[METASERVER_BUFFER_SIZE];
u8 sealed[METASERVER_BUFFER_SIZE];

// Reads what a valid packet offers, as the client's handlers do.
void read_packet(const u8 *host)
{
    const u16 type = metaserver_packet_type(host);
    const i32 length = metaserver_packet_length(host);
    const bool server_valid = metaserver_server_packet_is_valid(host);
    metaserver_client_packet_is_valid(host);
    if (!server_valid) return;
    volatile u32 sum = 0;
    if (type == METASERVER_MESSAGE || type == METASERVER_MESSAGE_OTHER)
        sum = sum + u32(std::strlen(metaserver_message_packet_text(host))) + metaserver_message_code(host);
    i32 offset = METASERVER_HEADER_SIZE;
    metaserver_entry entry;
    while (next_metaserver_entry(host, &offset, &entry)) {
        for (i32 i = 0; i < entry.data_length; i++) sum = sum + entry.data[i];
        if (entry.data_length > METASERVER_USER_DATA_SIZE && type != METASERVER_GAME_LIST &&
            type != METASERVER_GAME_LIST_OTHER)
            std::abort();
    }
    if (offset > length) std::abort();
}

// Seals a host packet with the key and opens it again: the same bytes.
void check_round_trip(const u8 *host)
{
    const i32 length = metaserver_packet_length(host);
    std::memcpy(sealed, host, std::size_t(length));
    const i32 wire = seal_metaserver_packet(sealed, key);
    if (wire < 0) {
        if (length <= METASERVER_BUFFER_SIZE - ENCRYPTION_FRAMING_SIZE) std::abort();
        return;
    }
    if (open_metaserver_packet(sealed, wire, key) != length || std::memcmp(sealed, host, std::size_t(length)) != 0)
        std::abort();
}

u32 fake_now;
u32 racing_clock() { return fake_now += 1000; }
bool drop_sent(const u8 *, i32) { return true; }
void no_pump(i32) {}

void run_client(const u8 *data, std::size_t size, std::size_t chunk)
{
    set_metaserver_test_sender(drop_sent);
    set_metaserver_wait_pump(no_pump);
    set_metaserver_clock(racing_clock);
    clear_metaserver_lobby_tables();
    // The lobby takes a player's info only when it asked for it.
    expect_lobby_player_info("fuzz");
    static network_player_data player;
    player = network_player_data{};
    metaserver_status_block *status = get_metaserver_status_block();
    *status = metaserver_status_block{};
    status->login_status = METASERVER_STATUS_CONNECTING;
    status->player = &player;
    status->minus_one = -1;
    metaserver_login_descriptor descriptor;
    fill_metaserver_login_descriptor(&descriptor, nullptr, 0, "fuzz", "secret");
    if (!open_metaserver_client("127.0.0.1", handle_metaserver_event, descriptor, status)) return;
    for (std::size_t at = 0; at < size; at += chunk) {
        feed_metaserver_client(data + at, i32(std::min(chunk, size - at)));
        idle_metaserver_client();
    }
    // Passes stop after some packets; what is left is read by later calls.
    for (i32 pass = 0; pass < 64; pass++) idle_metaserver_client();
    cancel_metaserver_connection();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const bool encrypted = data[0] & 1;
    const std::size_t chunk = std::size_t(data[1] % 64) + 1;
    data += 2;
    size -= 2;
    if (!encrypted) run_client(data, size, chunk);
    circular_queue queue;
    create_queue(&queue, "ms incoming", METASERVER_BUFFER_SIZE);
    for (std::size_t at = 0; at < size; at += chunk) {
        if (!put_metaserver_chunk_in_queue(&queue, data + at, i32(std::min(chunk, size - at)))) return 0;
        for (;;) {
            const i32 taken = read_metaserver_packet_from_queue(&queue, packet);
            if (taken < 0) return 0;
            if (taken == 0) break;
            if (taken < METASERVER_HEADER_SIZE || taken > metaserver_queue_packet_limit(&queue)) std::abort();
            const i32 opened = open_metaserver_packet(packet, taken, encrypted ? key : nullptr);
            if (opened < 0) return 0;
            if (opened != metaserver_packet_length(packet)) std::abort();
            read_packet(packet);
            if (!encrypted) check_round_trip(packet);
        }
    }
    return 0;
}
