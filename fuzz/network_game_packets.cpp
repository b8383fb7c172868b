// A stream of packets from peers, as the networking library hands them to the
// game: game packets and library events in memory order, each in a buffer of
// exactly its delivered size, into dispatch_network_packet. This machine is
// the host or a joiner, gathering or in a game whose frames run between the
// packets; whatever the handlers answer goes out through the library.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "interface/announcer.h"
#include "interface/console.h"
#include "interface/overhead_map.h"
#include "net/game_packets.h"
#include "net_screens/gathering.h"
#include "net/network_game.h"
#include "net/inet_module.h"
#include "net/networking_library.h"
#include "net/transport.h"

#include "fuzz_command_game.h"
#include "fuzz_logo_folder.h"

namespace {

volatile u32 sent_bytes = 0;

void count_sent(const u8 *, i32 length)
{
    sent_bytes = sent_bytes + u32(length);
}

// A running network game with `count` players whose identifiers are the
// table's 0 .. count - 1; this machine's is `local`.
void start_game(i16 count, i16 local) { start_fuzz_command_game(game_state_untimed, count, local, 0); }

// The session over the real library: the host's (player 0) listening on
// 127.0.0.1, or a joiner's that joined nowhere; the table holds `count` players.
bool open_session(bool host, i16 count)
{
    static protocol_config config = 0;
    if (!config) {
        initialize_network_protocols();
        if (protocol_create_config(INET_MODULE_TYPE, 0x6B667A7A, "fuzz", nullptr, &config) != 0) return false;
        inet_set_config_host(config, "127.0.0.1");
        inet_set_config_port(config, 0);
    }
    if (!create_network_game(NETWORK_PROTOCOL_INET)) return false;
    set_network_send_observer(count_sent);
    networking_library *library = get_network_library();
    if (host) {
        char message[128];
        network_player_data own = {};
        if (!host_network_game(library, config, "", 0, message, sizeof message) ||
            !join_network_game(library, config, "Host", "", &own, sizeof own, message, sizeof message, true))
            return false;
    }
    for (i16 i = 0; i < count; i++) {
        network_player_data record = {};
        record.requested_team = -1;
        record.captain_identifier = u32(i);
        std::snprintf(record.appearance.player_name, sizeof record.appearance.player_name, "Player %d", i);
        add_network_player(&record, u32(i));
    }
    return true;
}

void run_frame()
{
    advance_frame_counter();
    update_game(1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_fuzz_command_modules();
    // Logos sent are stored, and asked-for ones read back, in a logo table of its own.
    static fuzz_logo_folder logos(false);
    if (!logo_table_is_open()) std::abort();
    return 0;
}

// Byte 0: bit 0 hosts, bit 1 plays (state 3, frames run) rather than gathers
// (state 2); byte 1: the table's player count. Then packets, each a sender
// byte and as many bytes as the packet's length word claims or as are left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    // Each input starts with no logo held for its players.
    unpin_all_logos();
    const bool host = data[0] & 1;
    const bool playing = data[0] & 2;
    const i16 count = i16(data[1] % MAXIMUM_PLAYERS + 1);
    if (playing) start_game(count, host ? 0 : i16(count > 1 ? 1 : 0));
    if (!open_session(host, count)) std::abort();
    set_network_state(playing ? NETWORK_STATE_IN_PROGRESS : NETWORK_STATE_GATHERING);
    set_network_gathering_flag(!playing);

    u32 delivered = 0;
    size_t at = 2;
    while (size - at > 1) {
        const u8 sender = data[at++];
        size_t available = size - at;
        u16 claimed = available >= 4 ? u16(data[at + 2] | data[at + 3] << 8) : 0;
        size_t length = claimed >= 1 && claimed < available ? claimed : available;
        if (length > size_t(MAXIMUM_PACKET_SIZE) + 8) length = size_t(MAXIMUM_PACKET_SIZE) + 8;
        std::unique_ptr<u8[]> packet(new u8[length]);
        std::memcpy(packet.get(), data + at, length);
        at += length;
        if (length > 5) packet[5] = sender;
        dispatch_network_packet(get_network_library(), packet.get(), i32(length));
        if (playing && ++delivered % 2 == 0) run_frame();
    }
    if (playing)
        for (u32 i = 0; i < 4; i++) run_frame();
    update_network_game();

    dispose_network_game(true);
    set_network_send_observer(nullptr);
    clear_screen_request();
    clear_error();
    return 0;
}
