// What the game finder hands the lobby, through the lobby's own checks. The
// first byte picks the reader: 0 a game description, 1 a player data block,
// 2 a packet from the finder (the rest, its length word set to its size): the
// client connection's checks, then the event its type raises with the bytes
// the connection hands over, each in a buffer of exactly their size. Whatever
// reads back is written again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_packets.h"
#include "net/metaserver_rooms.h"

namespace {

void check_description(const u8 *data, i32 length)
{
    network_game_record record;
    if (!decode_game_description(data, length, &record, nullptr)) return;
    if (strnlen(record.name, sizeof(record.name)) > 31 || strnlen(record.description, sizeof(record.description)) > 63)
        std::abort();
    static u8 again[GAME_DESCRIPTION_HEAD_SIZE + 128];
    network_game_record copy = record;
    const i32 written = encode_game_description(again, &copy);
    if (written > i32(sizeof(again))) std::abort();
    network_game_record back;
    if (!decode_game_description(again, written, &back, nullptr)) std::abort();
    if (std::strcmp(back.name, record.name) != 0 || std::strcmp(back.description, record.description) != 0 ||
        back.player_count != record.player_count)
        std::abort();
}

void check_player_data(const u8 *data, i32 length)
{
    network_player_data record;
    u16 logo = 0;
    if (!read_metaserver_player_data(data, length, &record, &logo)) return;
    u8 again[METASERVER_USER_DATA_SIZE];
    const i32 written = build_metaserver_player_data(again, record, logo);
    network_player_data back;
    u16 logo_back = 0;
    if (written > METASERVER_USER_DATA_SIZE || !read_metaserver_player_data(again, written, &back, &logo_back) ||
        logo_back != logo || std::memcmp(&back, &record, sizeof(back)) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 2 || size > METASERVER_BUFFER_SIZE) return 0;
    const u8 *data = bytes + 1;
    const i32 length = i32(size - 1);
    switch (bytes[0] % 3) {
    case 0: check_description(data, length); break;
    case 1: check_player_data(data, length); break;
    default: {
        static network_player_data user;
        metaserver_status_block status = {};
        status.login_status = METASERVER_STATUS_CONNECTING;
        status.player = &user;
        if (length < METASERVER_HEADER_SIZE) break;
        std::unique_ptr<u8[]> packet(new u8[std::size_t(length)]);
        std::memcpy(packet.get(), data, std::size_t(length));
        const u32 whole = u32(length);
        std::memcpy(packet.get() + 4, &whole, sizeof whole);
        if (!metaserver_server_packet_is_valid(packet.get())) break;
        const metaserver_raised_event raised = metaserver_packet_event(packet.get());
        if (raised.event < 0) break;
        expect_lobby_player_info("fuzz");
        // A private copy of what is handed over, so reads past it are caught.
        std::unique_ptr<u8[]> handed(new u8[std::size_t(raised.length)]);
        std::memcpy(handed.get(), raised.data, std::size_t(raised.length));
        handle_metaserver_event(raised.event, handed.get(), i16(raised.length), &status);
        for (i32 i = 0; i < 6; i++) (void)std::strlen(get_lobby_player_info_text(i));
        for (i32 i = 0; get_lobby_search_result(i); i++) (void)std::strlen(get_lobby_search_result(i));
        if (count_lobby_players() > LOBBY_PLAYER_LIMIT || count_lobby_games() > LOBBY_GAME_LIMIT) std::abort();
        break;
    }
    }
    return 0;
}
