#include "net/network_game.h"

#include <array>
#include <cstring>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/errors.h"
#include "foundation/heap_sort.h"

// Network ticks without a delivered command after which an empty one keeps the command time moving.
static constexpr u32 QUIET_NETWORK_TICKS = 4;
static constexpr u32 RELAY_QUEUE_SIZE = 16384;
static constexpr u32 RELAY_ENTRY_HEAD = sizeof(u32);
static constexpr u32 MAXIMUM_RELAY_ENTRIES = RELAY_QUEUE_SIZE / RELAY_ENTRY_HEAD;

struct relay_entry {
    u32 offset;    // of the bytes in the relay queue
    u32 size;      // bytes delivered
    u32 stamp;     // 0 for bytes too short to hold a header
    u32 sequence;  // arrival order, to keep equal stamps in it
};

struct loopback_state {
    std::array<u8, RELAY_QUEUE_SIZE> relay;  // entries: u32 byte count, then the bytes
    u32 relay_used;
    u32 last_delivery_time;
    std::array<relay_entry, MAXIMUM_RELAY_ENTRIES> due;
};

static loopback_state loopback = {};

bool relay_network_command(const void *bytes, u32 size)
{
    if (!bytes || size > RELAY_QUEUE_SIZE - RELAY_ENTRY_HEAD
        || loopback.relay_used + RELAY_ENTRY_HEAD + size > RELAY_QUEUE_SIZE)
        return false;
    std::memcpy(loopback.relay.data() + loopback.relay_used, &size, sizeof(u32));
    if (size) std::memcpy(loopback.relay.data() + loopback.relay_used + RELAY_ENTRY_HEAD, bytes, size);
    loopback.relay_used += RELAY_ENTRY_HEAD + size;
    return true;
}

// A peer's bytes are untrusted: the command's own size must lie within what was delivered.
static bool well_formed(const u8 *bytes, u32 size)
{
    u16 command_size = size >= COMMAND_HEADER_SIZE ? get_command_size(bytes) : 0;
    return command_size >= COMMAND_HEADER_SIZE && command_size <= size;
}

static void deliver(const u8 *bytes, u32 size, u32 network_clock)
{
    if (!well_formed(bytes, size)) {
        report_error(error_data_corrupted, "network_game", __LINE__, "refused a relayed command of #%d bytes",
            i32(size));
        if (!(game_data_flags() & GAME_FLAG_OUT_OF_SYNC)) report_out_of_sync();
        return;
    }
    // Commands are read through memcpy accessors, so an unaligned one in the relay queue is fine.
    if (!receive_command(bytes)) return;
    record_command(bytes);
    // Every command up to this stamp has arrived. Only a command that moves the
    // command time breaks the quiet: late ones from a peer must not stall the game.
    u32 stamp = get_command_time(bytes);
    u32 collected = (stamp < network_clock ? stamp : network_clock) + 1;
    if (i32(collected - game_globals->command_time) > 0) {
        game_globals->command_time = collected;
        loopback.last_delivery_time = network_clock;
    }
}

static void deliver_local_command(void *command, u32 network_clock)
{
    set_command_time(command, network_clock);
    set_command_player(command, i8(local_player_index));
    deliver(static_cast<const u8 *>(command), get_command_size(command), network_clock);
}

static i32 compare_relay_entries(const void *a, const void *b)
{
    const relay_entry *x = static_cast<const relay_entry *>(a);
    const relay_entry *y = static_cast<const relay_entry *>(b);
    if (x->stamp != y->stamp) return x->stamp < y->stamp ? -1 : 1;
    return x->sequence < y->sequence ? -1 : x->sequence > y->sequence ? 1 : 0;
}

// Relayed commands reach the incoming queue in stamp order once the network
// clock has reached their stamp, as the peers' merged streams would: a queue
// only hands out its head, so one stamped later would hold back an earlier one.
static void deliver_relayed_commands(u32 network_clock)
{
    u32 used = loopback.relay_used;
    u32 due_count = 0;
    u32 held_bytes = 0;
    for (u32 offset = 0, sequence = 0; offset + RELAY_ENTRY_HEAD <= used; sequence++) {
        u32 size;
        std::memcpy(&size, loopback.relay.data() + offset, sizeof(u32));
        relay_entry entry = {offset + RELAY_ENTRY_HEAD, size, 0, sequence};
        offset += RELAY_ENTRY_HEAD + size;
        // Malformed bytes are refused at once, whatever their stamp.
        if (well_formed(loopback.relay.data() + entry.offset, size)) {
            entry.stamp = get_command_time(loopback.relay.data() + entry.offset);
            if (i32(entry.stamp - network_clock) > 0) {
                held_bytes += RELAY_ENTRY_HEAD + size;
                continue;
            }
        }
        loopback.due[due_count++] = entry;
    }

    heap_sort(loopback.due.data(), i32(due_count), sizeof(relay_entry), compare_relay_entries);
    for (u32 i = 0; i < due_count; i++)
        deliver(loopback.relay.data() + loopback.due[i].offset, loopback.due[i].size, network_clock);

    // Commands stamped for later wait at the front of the relay queue, in arrival order.
    u32 kept = 0;
    for (u32 offset = 0; held_bytes && offset + RELAY_ENTRY_HEAD <= used;) {
        u32 size;
        std::memcpy(&size, loopback.relay.data() + offset, sizeof(u32));
        u32 entry_bytes = RELAY_ENTRY_HEAD + size;
        const u8 *bytes = loopback.relay.data() + offset + RELAY_ENTRY_HEAD;
        bool held = well_formed(bytes, size) && i32(get_command_time(bytes) - network_clock) > 0;
        if (held) {
            std::memmove(loopback.relay.data() + kept, loopback.relay.data() + offset, entry_bytes);
            kept += entry_bytes;
        }
        offset += entry_bytes;
    }
    loopback.relay_used = kept;
}

void update_network_game()
{
    if (!game_globals) return;
    u32 network_clock = game_globals->real_time_counter.load(std::memory_order_relaxed);

    deliver_relayed_commands(network_clock);
    // This machine's orders carry the clock, the latest stamp that can be due.
    while (void *command = get_next_outgoing_command()) deliver_local_command(command, network_clock);
    if (network_clock - loopback.last_delivery_time >= QUIET_NETWORK_TICKS) {
        alignas(8) u8 empty[COMMAND_HEADER_SIZE];
        set_command_header(empty, {u16(COMMAND_HEADER_SIZE), empty_command, -1, 0});
        deliver_local_command(empty, network_clock);
    }
}

bool is_network_host()
{
    return game_globals && game_globals->game_kind == game_kind_network;
}

bool start_network_game()
{
    loopback.relay_used = 0;
    loopback.last_delivery_time = game_globals ? game_globals->real_time_counter.load(std::memory_order_relaxed) : 0;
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
