// The host's gathering under a stream from its peers: configuration requests
// (team requests among them), player-data changes, joins and leaves, as the
// networking library hands them to the game, with the team, ready and
// line-up routines run between them. The records the host sends come straight
// back into its table, as the library would echo them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "net/game_packets.h"
#include "net_screens/gathering.h"
#include "net/inet_module.h"
#include "net/network_game.h"
#include "net/networking_library.h"
#include "net/transport.h"

namespace {

void echo(const network_player_data *record)
{
    i16 index = find_network_player(record->player_identifier);
    if (index >= 0) *get_network_player(index) = *record;
}

bool open_host()
{
    static protocol_config config = 0;
    if (!config) {
        initialize_network_protocols();
        if (protocol_create_config(INET_MODULE_TYPE, 0x6B667A7A, "fuzz", nullptr, &config) != 0) return false;
        inet_set_config_host(config, "127.0.0.1");
        inet_set_config_port(config, 0);
    }
    if (!create_network_game(NETWORK_PROTOCOL_INET)) return false;
    char message[128];
    network_player_data own = {};
    own.captain_identifier = NO_CAPTAIN_IDENTIFIER;
    networking_library *library = get_network_library();
    if (!host_network_game(library, config, "", 0, message, sizeof message)) {
        std::fprintf(stderr, "host: %s\n", message);
        return false;
    }
    if (!join_network_game(library, config, "Host", "", &own, sizeof own, message, sizeof message, true)) {
        std::fprintf(stderr, "join: %s\n", message);
        return false;
    }
    return true;
}

// Takes n bytes of the input, zeros past its end.
struct reader {
    const uint8_t *data;
    size_t size, at;
    void take(void *out, size_t n)
    {
        std::memset(out, 0, n);
        size_t have = at < size ? size - at : 0;
        std::memcpy(out, data + at, have < n ? have : n);
        at += n;
    }
    u8 byte()
    {
        u8 value = 0;
        take(&value, 1);
        return value;
    }
    bool more() const { return at < size; }
};

void deliver(u8 *packet, i32 length, u8 sender)
{
    packet[5] = sender;
    dispatch_network_packet(get_network_library(), packet, length);
}

void put_u16(u8 *at, u16 value) { std::memcpy(at, &value, 2); }

// A library event in memory order: type, length, then the event's fields.
void deliver_event(u16 type, u8 *event, i32 length)
{
    put_u16(event, type);
    put_u16(event + 2, u16(length));
    event[4] = event[5] = 0;
    dispatch_network_packet(get_network_library(), event, length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    allocate_game_data();
    initialize_players();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    gathering_player_data_sink = echo;
    return 0;
}

// Byte 0: the host copy's option flags' low byte (teams allowed: bit 1).
// Then operations, each a byte and its fields:
//   0 configuration request: sender, setting (2), value (4)
//   1 player data changed: identifier (1), the 172-byte record as it travels
//   2 joined: identifier (1), the record
//   3 left: identifier (1)
//   4 the host's own routines: which (1), two arguments (1 each)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    // A host that cannot listen this once (the loopback's ports) runs no input.
    if (!open_host()) {
        dispose_network_game(true);
        clear_error();
        return 0;
    }
    set_network_state(NETWORK_STATE_GATHERING);
    set_network_gathering_flag(true);
    get_current_network_game_record()->parameters.head.parameter_flags = data[0];
    update_network_game();

    reader in = {data, size, 1};
    u8 packet[MAXIMUM_PACKET_SIZE];
    for (u32 operations = 0; in.more() && operations < 256; operations++) {
        const u8 operation = in.byte() % 5;
        switch (operation) {
        case 0: {
            u8 sender = in.byte();
            u16 setting;
            u32 value;
            in.take(&setting, 2);
            in.take(&value, 4);
            i32 length = build_configuration_packet(packet, 0, CONFIGURATION_REQUEST, setting, value);
            deliver(packet, length, sender);
            break;
        }
        case 1:
        case 2: {
            const bool joined = operation == 2;
            u8 identifier = in.byte();
            constexpr i32 JOINED_LENGTH = 42 + NETWORK_PLAYER_DATA_SIZE, DATA_LENGTH = 12 + NETWORK_PLAYER_DATA_SIZE;
            u8 event[JOINED_LENGTH] = {};
            if (joined) {
                put_u16(event + 40, identifier);
                in.take(event + 42, NETWORK_PLAYER_DATA_SIZE);
                deliver_event(LIBRARY_EVENT_PLAYER_JOINED, event, JOINED_LENGTH);
            } else {
                put_u16(event + 8, identifier);
                put_u16(event + 10, NETWORK_PLAYER_DATA_SIZE);
                in.take(event + 12, NETWORK_PLAYER_DATA_SIZE);
                deliver_event(LIBRARY_EVENT_PLAYER_DATA, event, DATA_LENGTH);
            }
            break;
        }
        case 3: {
            u8 event[10] = {};
            put_u16(event + 8, in.byte());
            deliver_event(LIBRARY_EVENT_PLAYER_LEFT, event, sizeof event);
            break;
        }
        default: {
            u8 which = in.byte(), a = in.byte(), b = in.byte();
            switch (which % 7) {
            case 0: assign_player_to_team(a, b == 0xFF ? -1 : i32(b)); break;
            case 1: dissolve_team(a); break;
            case 2: regroup_after_player_left(a); break;
            case 3: clear_all_ready_flags(); break;
            case 4: (void)all_players_ready(); break;
            case 5: (void)team_line_up_holds(); break;
            default: remove_player_from_game(a); break;
            }
            break;
        }
        }
        if (get_network_player_count() > MAXIMUM_PLAYERS) std::abort();
    }
    update_network_game();

    set_network_gathering_flag(false);
    dispose_network_game(true);
    clear_screen_request();
    clear_error();
    return 0;
}
