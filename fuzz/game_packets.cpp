// Arbitrary bytes as a game packet from the wire: swapped to memory order,
// checked, read and offered to the host's handler. A packet the checks pass
// goes back to exactly its wire bytes, and nothing reads past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/game_packets.h"

namespace {

u32 fake_now = 0;
u32 fake_clock() { return fake_now; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_network_clock_source(fake_clock), start_network_clock(), true);
    (void)ready;
    if (size < 2 || size > size_t(MAXIMUM_PACKET_SIZE) + 1) return 0;
    // The first byte: the sender; the rest, the packet, in a buffer of exactly its size.
    const u8 sender = data[0];
    std::vector<u8> packet(data + 1, data + size);
    const i32 length = i32(packet.size());
    fake_now += 37;
    if (!byte_swap_game_packet(packet.data(), length, true)) {
        if (std::memcmp(packet.data(), data + 1, size_t(length)) != 0) __builtin_trap();
        return 0;
    }
    if (!game_packet_is_valid(packet.data(), length)) return 0;

    network_game_record record;
    std::memset(&record, 0, sizeof record);
    std::strcpy(record.password, "kept");
    if (read_game_description(packet.data(), length, &record)) {
        if (!std::memchr(record.name, 0, 32) || !std::memchr(record.description, 0, 64) ||
            std::strcmp(record.password, "kept") != 0)
            __builtin_trap();
    }
    u16 player = 0;
    network_player_data information;
    read_player_information(packet.data(), length, &player, &information);
    char name[GAME_PACKET_NAME_SIZE];
    packet_colour colour;
    u16 type;
    std::memcpy(&type, packet.data(), 2);
    if (type == GAME_PACKET_CHAT) {
        read_chat_sender(packet.data(), name, &colour);
        if (std::strlen(chat_packet_text(packet.data())) > size_t(length - CHAT_TEXT_OFFSET - 1)) __builtin_trap();
    }

    std::vector<u8> wire = packet;
    if (!byte_swap_game_packet(wire.data(), length, false) || std::memcmp(wire.data(), data + 1, size_t(length)) != 0)
        __builtin_trap();

    handle_host_packet(packet.data(), length, packet[4], sender);
    send_keep_alive();
    return 0;
}
