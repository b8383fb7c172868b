#include "net/network_game.h"

#include <array>
#include <cstring>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/errors.h"

// Network ticks without a relayed command after which an empty one keeps the peers' command time moving.
static constexpr u32 QUIET_NETWORK_TICKS = 4;
static constexpr u32 RELAY_QUEUE_SIZE = 16384;

struct loopback_state {
    std::array<u8, RELAY_QUEUE_SIZE> relay;  // entries: u32 byte count, then the bytes
    u32 relay_used;
    u32 last_relay_time;
};

static loopback_state loopback = {};

static bool relay(const void *bytes, u32 size)
{
    if (size > RELAY_QUEUE_SIZE || loopback.relay_used + sizeof(u32) + size > RELAY_QUEUE_SIZE) return false;
    std::memcpy(loopback.relay.data() + loopback.relay_used, &size, sizeof(u32));
    if (size) std::memcpy(loopback.relay.data() + loopback.relay_used + sizeof(u32), bytes, size);
    loopback.relay_used += sizeof(u32) + size;
    return true;
}

bool relay_network_command(const void *bytes, u32 size)
{
    return bytes && relay(bytes, size);
}

static void relay_local_command(void *command, u32 network_clock)
{
    set_command_time(command, network_clock);
    set_command_player(command, i8(local_player_index));
    if (relay(command, get_command_size(command))) loopback.last_relay_time = network_clock;
}

// A peer's bytes are untrusted: the command's own size must lie within what was delivered.
static void deliver(const u8 *bytes, u32 size, u32 network_clock)
{
    u16 command_size = size >= COMMAND_HEADER_SIZE ? get_command_size(bytes) : 0;
    if (command_size < COMMAND_HEADER_SIZE || command_size > size) {
        report_error(error_data_corrupted, "network_game", __LINE__, "refused a relayed command of #%d bytes",
            i32(size));
        if (!(game_data_flags() & GAME_FLAG_OUT_OF_SYNC)) report_out_of_sync();
        return;
    }
    // Commands are read through memcpy accessors, so an unaligned one in the relay queue is fine.
    if (!receive_command(bytes)) return;
    record_command(bytes);
    // Every command up to this stamp has arrived; stamps from the future count as now.
    u32 stamp = get_command_time(bytes);
    u32 collected = (stamp < network_clock ? stamp : network_clock) + 1;
    if (i32(collected - game_globals->command_time) > 0) game_globals->command_time = collected;
}

void update_network_game()
{
    if (!game_globals) return;
    u32 network_clock = game_globals->real_time_counter.load(std::memory_order_relaxed);

    bool relayed = false;
    while (void *command = get_next_outgoing_command()) {
        relay_local_command(command, network_clock);
        relayed = true;
    }
    if (!relayed && network_clock - loopback.last_relay_time >= QUIET_NETWORK_TICKS) {
        alignas(8) u8 empty[COMMAND_HEADER_SIZE];
        command_header header = {u16(COMMAND_HEADER_SIZE), empty_command, -1, 0};
        set_command_header(empty, header);
        relay_local_command(empty, network_clock);
    }

    u32 used = loopback.relay_used;
    loopback.relay_used = 0;
    for (u32 offset = 0; offset + sizeof(u32) <= used;) {
        u32 size;
        std::memcpy(&size, loopback.relay.data() + offset, sizeof(u32));
        offset += sizeof(u32);
        deliver(loopback.relay.data() + offset, size, network_clock);
        offset += size;
    }
}

bool is_network_host()
{
    return game_globals && game_globals->game_kind == game_kind_network;
}

bool start_network_game()
{
    loopback.relay_used = 0;
    loopback.last_relay_time = game_globals ? game_globals->real_time_counter.load(std::memory_order_relaxed) : 0;
    return true;
}

// The networking string list is not loaded yet.
const char *get_networking_string(i16)
{
    return "";
}

u32 get_network_option_flags()
{
    return 0;
}
