#include "net/network_game.h"
#include "net/network_hooks.h"

#include <array>
#include <string>
#include <cstring>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/errors.h"
#include "foundation/heap_sort.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "net/game_packets.h"
#include "net/game_records.h"
#include "net/logo_cache.h"
#include "net/metaserver.h"
#include "net/networking_library.h"
#include "platform/sockets.h"
#include "world/mesh.h"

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

static void update_loopback()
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

static void start_loopback()
{
    loopback.relay_used = 0;
    loopback.last_delivery_time = game_globals ? game_globals->real_time_counter.load(std::memory_order_relaxed) : 0;
}

// ---------------------------------------------------------------- the film of a networked game

// A machine records a relayed command only once its game has played the
// command's tick. Commands stamped past the game's end reach a machine that
// fell behind before it gets there, and one that got there first may stop
// before they come: recorded on arrival, they would make the films differ.
static constexpr u32 FILM_HOLD_SIZE = 16384;

struct film_hold {
    std::array<u8, FILM_HOLD_SIZE> bytes;  // whole commands, in arrival (and stamp) order
    u32 used;
};

static film_hold film = {};

// The game may be unloaded before its end barrier runs: its last tick, where
// every machine's film ends, is kept from the frames that saw it over, until
// the next game starts. A machine catching up runs several ticks a frame and
// may run some past the end before it notices: those go into no film.
struct kept_game_end {
    bool known;
    u32 tick;
};
static kept_game_end game_end = {};

static bool game_end_tick(u32 *tick)
{
    u32 seen = 0;
    if (!game_end.known && get_game_end_tick(&seen)) {
        game_end = {true, seen};
        end_recording_at(seen);
    }
    if (game_end.known) *tick = game_end.tick;
    return game_end.known;
}

// Records the held commands whose tick was played; once the game is over,
// those stamped at or past its last tick are dropped.
static void record_played_commands()
{
    u32 end = 0;
    bool ended = game_end_tick(&end);
    if (!game_globals && !ended) {
        film.used = 0;
        return;
    }
    u32 offset = 0;
    while (offset < film.used) {
        const u8 *command = film.bytes.data() + offset;
        u32 stamp = get_command_time(command);
        if (ended) {
            if (i32(stamp - end) < 0) record_command(command);
        } else if (i32(stamp - game_globals->game_time) < 0) {
            record_command(command);
        } else {
            break;
        }
        offset += get_command_size(command);
    }
    std::memmove(film.bytes.data(), film.bytes.data() + offset, film.used - offset);
    film.used -= offset;
}

static void hold_for_film(const u8 *command)
{
    if (get_command_type(command) == empty_command) return;
    u16 size = get_command_size(command);
    if (film.used + size > FILM_HOLD_SIZE) {
        // Far behind the stamps: what is held goes into the film as it came.
        for (u32 offset = 0; offset < film.used; offset += get_command_size(film.bytes.data() + offset))
            record_command(film.bytes.data() + offset);
        film.used = 0;
    }
    std::memcpy(film.bytes.data() + film.used, command, size);
    film.used += size;
    record_played_commands();
}


// ---------------------------------------------------------------- the session

struct player_data_slot {
    u32 received;
    u8 data[MAXIMUM_GAME_PLAYER_DATA];
    i16 length;
};

struct network_session {
    i16 state;
    u32 protocol;
    networking_library *library;
    i16 player_count;
    network_player_data players[MAXIMUM_PLAYERS];
    u32 go;
    player_data_slot slots[MAXIMUM_PLAYERS];
    u32 data_received[MAXIMUM_PLAYERS];
    network_player_data_callback callback;
    u32 game_starting;
    u32 departed_count;
    u32 departed[MAXIMUM_PLAYERS];
    u32 failed_start;
    u32 gathering;
    network_game_record record;
    void (*send_observer)(const u8 *packet, i32 length);
    u32 in_barrier;
    u8 barrier_word[8];  // what every machine says in the barrier that runs
    u32 host_lost;       // a joiner's connection to its host ended: nothing more comes
};

static network_session session = {};

network_barrier_limits network_start_barrier_limits = {180000, 180000, 180000, 180000};
network_barrier_limits network_end_barrier_limits = {30000, 15000, 30000, 15000};

static constexpr i32 TEAM_NAME_OFFSET = 112;
static constexpr i32 NETWORKING_PLAYER_LEFT = 7;
static constexpr i32 NETWORKING_END_BARRIER = 5;
static constexpr i32 NETWORKING_START_BARRIER = 6;
static constexpr i32 NETWORKING_JOIN_REFUSED = 30;
static constexpr i32 NETWORKING_GAME_FULL = 31;
static constexpr u16 PLAYER_LEFT_COMMAND = 10;
static constexpr u32 OPTION_TEAMS_ALLOWED = 0x2;
static constexpr u32 OPTION_NOT_IN_GATHERING = 0x40;
static constexpr u32 PARAMETER_FLAG_ELIMINATION = 0x80;
static constexpr u32 PARAMETER_FLAG_EXTRA_PLAYERS = 0x20;

// The loopback plays without a session and for the one-machine protocol.
static bool loopback_plays()
{
    return !session.library || session.protocol == NETWORK_PROTOCOL_LOCAL;
}

const char *get_networking_string(i16 index)
{
    if (find_tag('stli', 'inmn') == NONE) return "";
    const char *text = get_string_from_list(get_string_list('inmn'), index);
    return text ? text : "";
}

i16 *get_network_game_data() { return &session.state; }
i16 get_network_state() { return session.state; }
networking_library *get_network_library() { return session.library; }
network_game_record *get_current_network_game_record() { return &session.record; }
void set_network_gathering_flag(bool on) { session.gathering = on; }

static network_gathering_hooks gathering_hooks = {};
void set_network_gathering_hooks(const network_gathering_hooks &hooks) { gathering_hooks = hooks; }

static void gathering_players_changed()
{
    if (gathering_hooks.players_changed) gathering_hooks.players_changed();
}

static void send_gathering_description()
{
    if (gathering_hooks.send_description) return gathering_hooks.send_description();
    send_network_game_description(get_current_network_game_record(), 0xFF);
    report_network_game();
}
bool get_network_failed_start() { return session.failed_start; }
bool get_network_host_lost() { return session.host_lost; }
void set_network_player_data_callback(network_player_data_callback callback) { session.callback = callback; }
void set_network_send_observer(void (*observer)(const u8 *, i32)) { session.send_observer = observer; }

bool is_network_host()
{
    if (!session.library) return game_globals && game_globals->game_kind == game_kind_network;
    return library_local_player(session.library) == 0;
}

// The record's option flags: the u32 at offset 132, the parameters' flags word.
u32 get_network_option_flags()
{
    return session.record.parameters.head.parameter_flags;
}

void report_network_game()
{
    if (!session.library || !is_network_host() || !is_metaserver_game()) return;
    network_game_record *record = &session.record;
    record->player_count = u16(session.player_count);
    u16 limit = record->parameters.head.parameter_word_18;  // the player limit; word 20 is the serial
    u32 value = 0;
    if ((record->flags & NETWORK_GAME_RECORD_NOT_JOINABLE) || (limit && session.player_count >= limit)) value = 0x10;
    if (session.state == NETWORK_STATE_IN_PROGRESS) value |= 1;
    publish_metaserver_game(1, record, value);
}

void set_network_state(i16 state)
{
    session.state = state;
    report_network_game();
}

i16 get_network_player_count() { return session.player_count; }
network_player_data *get_network_player(i16 index)
{
    return index >= 0 && index < session.player_count ? &session.players[index] : nullptr;
}

i16 find_network_player(u32 identifier)
{
    for (i16 i = 0; i < session.player_count; i++)
        if (session.players[i].player_identifier == identifier) return i;
    return -1;
}

bool add_network_player(const network_player_data *record, u32 identifier)
{
    if (session.player_count >= MAXIMUM_PLAYERS) return false;
    session.players[session.player_count] = *record;
    session.players[session.player_count].player_identifier = identifier;
    session.player_count++;
    return true;
}

static void remove_network_player(i16 index)
{
    // A barrier's slots and flags go by table index: they move up with the records.
    for (i16 i = index; i + 1 < session.player_count; i++) {
        session.players[i] = session.players[i + 1];
        session.slots[i] = session.slots[i + 1];
        session.data_received[i] = session.data_received[i + 1];
    }
    session.player_count--;
    session.slots[session.player_count] = {};
    session.data_received[session.player_count] = 0;
}

i32 check_network_join(const char *, const u8 *, i32 size, char *reason, i32 reason_size)
{
    i32 refusal = 0;
    if (size != NETWORK_PLAYER_DATA_SIZE) refusal = NETWORKING_JOIN_REFUSED;
    // Under the elimination option two extra records join the players in the setup's sixteen places.
    else if ((get_network_option_flags() & PARAMETER_FLAG_ELIMINATION) && session.player_count >= MAXIMUM_PLAYERS - 2)
        refusal = NETWORKING_GAME_FULL;
    if (!refusal) return 1;
    if (reason && reason_size > 0) std::snprintf(reason, size_t(reason_size), "%s", get_networking_string(i16(refusal)));
    return 0;
}

bool network_player_data_stored(i16 index)
{
    return index >= 0 && index < session.player_count && session.slots[index].received;
}

static const char *library_strings(i32 index) { return networking_library_message(index); }

bool create_network_game(u32 protocol)
{
    if (session.library) dispose_network_game(true);
    i16 kind = protocol == NETWORK_PROTOCOL_LOCAL ? LIBRARY_KIND_LOCAL : LIBRARY_KIND_NETWORKED;
    networking_library *library = new_networking_library(kind, 16384, 16384, dispatch_network_packet,
        check_network_join, NETWORK_PLAYER_DATA_SIZE, library_strings, 0, 0);
    if (!library) return false;
    auto observer = session.send_observer;
    session = {};
    session.send_observer = observer;
    session.library = library;
    session.protocol = protocol;
    game_end = {};
    film.used = 0;
    session.state = NETWORK_STATE_CONNECTED;
    clear_screen_request();
    set_game_packet_library(library);
    return true;
}

void dispose_network_game(bool force)
{
    if (!session.library) return;
    if (session.state == NETWORK_STATE_NEXT_GAME_SET_UP && !force) return;
    session.state = NETWORK_STATE_CLOSING;
    if (is_network_host()) stop_network_clock();
    set_game_packet_library(nullptr);
    dispose_networking_library(session.library);
    session.library = nullptr;
    session.state = NETWORK_STATE_NONE;
}

// ---------------------------------------------------------------- senders

static void send_game_packet(u8 *packet, i32 length)
{
    if (length <= 0 || !session.library) return;
    if (session.send_observer) session.send_observer(packet, length);
    send_network_packet(session.library, packet, 0);
}

void send_network_game_packet(u8 *packet, i32 length) { send_game_packet(packet, length); }

void send_network_chat(const char *name, u16 colour_flags, u16 kind, u16 target, const char *text)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    packet_colour colour = {0, 0, 0, colour_flags};
    i32 length = build_chat_packet(packet, 0, name, colour, CHAT_RELAY_REQUEST, kind, target, text);
    send_game_packet(packet, length);
}

void send_network_configuration(bool request, u16 setting, u32 value)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    i32 length = build_configuration_packet(packet, request ? 0 : PACKET_TO_ALL,
        request ? CONFIGURATION_REQUEST : 0, setting, value);
    send_game_packet(packet, length);
}

void send_network_clock_control(u16 value)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    send_game_packet(packet, build_clock_control_packet(packet, PACKET_TO_HOST, value));
}

void send_network_player_information(const network_player_data *record, u8 destination)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    u16 player = u16(library_local_player(session.library));
    send_game_packet(packet, build_player_information_packet(packet, destination, player, record));
}

void send_network_player_data(u8 destination, u16 player, u16 flags, const void *data, i32 size)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    send_game_packet(packet, build_player_data_packet(packet, destination, player, flags, data, size));
}

void send_network_go()
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    send_game_packet(packet, build_go_packet(packet, PACKET_TO_ALL));
}

void send_network_game_description(const network_game_record *record, u8 destination)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    send_game_packet(packet, build_game_description_packet(packet, destination, record));
}

void send_network_logo_request(u8 player, const u8 key[8])
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    send_game_packet(packet, build_logo_request_packet(packet, player, key));
}

static void send_player_left_command(u32 identifier)
{
    alignas(8) u8 command[COMMAND_HEADER_SIZE];
    set_command_header(command, {u16(COMMAND_HEADER_SIZE), PLAYER_LEFT_COMMAND, i8(identifier), 0});
    u8 packet[MAXIMUM_PACKET_SIZE];
    send_game_packet(packet, build_commands_packet(packet, PACKET_TO_HOST, command));
}

// ---------------------------------------------------------------- handlers

static u16 packet_u16(const u8 *at) { u16 v; std::memcpy(&v, at, 2); return v; }
static u32 packet_u32(const u8 *at) { u32 v; std::memcpy(&v, at, 4); return v; }

// Start is offered on the host only when everyone is ready and the game has a name.
static void update_start_item()
{
    if (session.gathering && is_network_host() && gathering_hooks.start_item_changed) gathering_hooks.start_item_changed();
}

static void look_up_logo(network_player_data *record, u32 identifier)
{
    i16 logo = find_logo(record->appearance.raw_end);
    record->appearance.words[1] = u16(logo);
    if (logo < 0 && identifier != u32(library_local_player(session.library)))
        send_network_logo_request(u8(identifier), record->appearance.raw_end);
}

static void handle_player_information(u32 identifier, network_player_data *record)
{
    look_up_logo(record, identifier);
    i16 index = find_network_player(identifier);
    if (index < 0) return;
    if (identifier == 0) record->word_16 = 1;
    if (session.state == NETWORK_STATE_GATHERING) {
        network_player_data *old = &session.players[index];
        std::memcpy(reinterpret_cast<u8 *>(record) + TEAM_NAME_OFFSET,
            reinterpret_cast<const u8 *>(old) + TEAM_NAME_OFFSET, 31);
        reinterpret_cast<u8 *>(record)[TEAM_NAME_OFFSET + 31] = 0;
        record->external_identifier = old->external_identifier;
        record->player_identifier = identifier;
        *old = *record;
        if (session.gathering) gathering_players_changed();
        update_start_item();
    } else if (session.state == NETWORK_STATE_IN_PROGRESS) {
        debug_trace("Got a player_information_packet in net_Game_in_progress..");
    } else {
        debug_trace("Got a player_information_packet in state %d..", session.state);
    }
}

static void handle_chat_packet(const u8 *packet, i32 length)
{
    if (session.state != NETWORK_STATE_GATHERING) {
        if (session.state != NETWORK_STATE_IN_PROGRESS)
            debug_trace("Got a chat packet in an unacceptable state! %d", session.state);
        return;
    }
    u16 flags = packet_u16(packet + 8 + 8 + GAME_PACKET_NAME_SIZE);
    if (!(flags & CHAT_RELAY_REQUEST)) {
        if (!session.gathering || length < CHAT_TEXT_OFFSET) return;
        char name[GAME_PACKET_NAME_SIZE + 1] = {};
        std::memcpy(name, packet + 8, GAME_PACKET_NAME_SIZE);
        u16 colour[3] = {packet_u16(packet + 8 + GAME_PACKET_NAME_SIZE), packet_u16(packet + 10 + GAME_PACKET_NAME_SIZE),
            packet_u16(packet + 12 + GAME_PACKET_NAME_SIZE)};
        std::string text(reinterpret_cast<const char *>(packet + CHAT_TEXT_OFFSET), size_t(length - CHAT_TEXT_OFFSET));
        if (gathering_hooks.chat_arrived)
            gathering_hooks.chat_arrived(name, colour, packet_u16(packet + 8 + 8 + GAME_PACKET_NAME_SIZE + 2), text.c_str());
        return;
    }
    if (!is_network_host()) return;
    u16 kind = packet_u16(packet + 8 + 8 + GAME_PACKET_NAME_SIZE + 2);
    u16 target = packet_u16(packet + 8 + 8 + GAME_PACKET_NAME_SIZE + 4);
    u8 sender = packet[5];
    u8 copy[MAXIMUM_PACKET_SIZE];
    std::memcpy(copy, packet, size_t(length));
    u16 cleared = u16(flags & ~CHAT_RELAY_REQUEST);
    std::memcpy(copy + 8 + 8 + GAME_PACKET_NAME_SIZE, &cleared, 2);
    bool sender_reached = false;
    auto send_to = [&](u8 destination) {
        copy[4] = destination;
        send_game_packet(copy, length);
    };
    if (kind == CHAT_TO_EVERYBODY) {
        send_to(PACKET_TO_ALL);
        sender_reached = true;
    } else if (kind == CHAT_TO_PLAYER) {
        if (find_network_player(target) >= 0) send_to(u8(target));
        sender_reached = target == sender;
    } else {
        for (i16 i = 0; i < session.player_count; i++) {
            const network_player_data &player = session.players[i];
            if (player.captain_identifier != target) continue;
            send_to(u8(player.player_identifier));
            if (player.player_identifier == sender) sender_reached = true;
        }
    }
    if (!sender_reached) send_to(sender);
}

static void handle_command_packet(const u8 *packet, i32 length)
{
    u8 destination = packet[4], sender = packet[5];
    const u8 *command = packet + PACKET_HEADER_SIZE;
    u16 size = get_command_size(command);
    if (size < COMMAND_HEADER_SIZE || size > length - PACKET_HEADER_SIZE) return;
    if (destination == PACKET_TO_HOST) {
        // Only the host's library relays; on a networked joiner such a packet is forged.
        if (session.protocol != NETWORK_PROTOCOL_LOCAL) return;
        alignas(8) u8 stamped[MAXIMUM_PACKET_SIZE];
        std::memcpy(stamped, command, size);
        set_command_time(stamped, game_globals ? game_globals->real_time_counter.load(std::memory_order_relaxed) : 0);
        set_command_player(stamped, i8(sender));
        u8 out[MAXIMUM_PACKET_SIZE];
        send_game_packet(out, build_commands_packet(out, PACKET_TO_ALL, stamped));
        return;
    }
    // Relayed commands come only from the host's library, which writes sender 0.
    if (sender != 0) return;
    if (!game_globals) return;
    alignas(8) u8 copy[MAXIMUM_PACKET_SIZE];
    std::memcpy(copy, command, size);
    i8 player = get_command_player(copy);
    if (player != -1) {
        for (i16 i = 0; i < get_player_count(); i++) {
            player_data *data = get_player_data(i);
            if (data && data->player_identifier == u32(u8(player))) {
                set_command_player(copy, i8(i));
                break;
            }
        }
    }
    if (!receive_command(copy)) return;
    hold_for_film(copy);
    u32 stamp = get_command_time(copy);
    if (i32(stamp - game_globals->command_time) >= 0) game_globals->command_time = stamp;
}

static void handle_configuration_packet(const u8 *packet, i32)
{
    if (session.state != NETWORK_STATE_GATHERING) {
        debug_trace("Got a configuration packet in state %d", session.state);
        return;
    }
    u16 flags = packet_u16(packet + 8);
    u16 setting = packet_u16(packet + 10);
    u32 value = packet_u32(packet + 12);
    u8 sender = packet[5];
    if (!(flags & CONFIGURATION_REQUEST)) {
        // The game's configuration is the host's alone.
        if (sender != 0) return;
        remember_screen_request(nullptr, i16(setting));
        return;
    }
    if (!is_network_host()) return;
    if (setting == 5) {
        if (i32(value) == -1 || (get_network_option_flags() & OPTION_TEAMS_ALLOWED))
            if (gathering_hooks.team_requested) gathering_hooks.team_requested(sender, i32(value));
        return;
    }
    // A joiner may only ask for a team: passing on its other settings would let
    // any player start or end everyone's gathering.
    if (sender != 0) return;
    send_network_configuration(false, setting, value);
}

static void handle_player_data_packet(const u8 *packet, i32 length)
{
    u16 player = packet_u16(packet + 8);
    u16 flags = packet_u16(packet + 10);
    i32 size = length - PLAYER_DATA_OFFSET;
    if (size < 0 || size > MAXIMUM_GAME_PLAYER_DATA) return;
    i16 index = find_network_player(player);
    if (index < 0) return;
    u8 sender = packet[5];
    // Barrier data counts only in a barrier, and only when it says that
    // barrier's word: one sent in an earlier barrier and sent again (by a
    // misbehaving peer, say) must not pass this one for a machine not there yet.
    bool barrier_data = session.in_barrier && size == i32(sizeof session.barrier_word)
        && std::memcmp(packet + PLAYER_DATA_OFFSET, session.barrier_word, sizeof session.barrier_word) == 0;
    if (flags & PLAYER_DATA_HOST_STORES) {
        // A player speaks only for itself, once a barrier.
        player_data_slot &slot = session.slots[index];
        if (!is_network_host() || player != sender || !barrier_data || slot.received) return;
        slot.received = 1;
        std::memcpy(slot.data, packet + PLAYER_DATA_OFFSET, size_t(size));
        slot.length = i16(size);
        return;
    }
    // Everyone's data comes back from the host alone.
    if (sender != 0) return;
    if (barrier_data) session.data_received[index] = 1;
    if (session.callback) session.callback(sender, packet + PLAYER_DATA_OFFSET, size);
}

static void handle_go_packet(const u8 *packet, i32)
{
    if (packet[5] == 0) session.go = 1;
}

static void handle_game_description_packet(const u8 *packet, i32 length)
{
    if (session.state != NETWORK_STATE_GATHERING || packet[5] != 0) return;
    if (is_network_host()) return;  // the host keeps its own editable record
    if (!read_game_description(packet, length, &session.record)) return;
    if (session.gathering) gathering_players_changed();
    if (session.gathering && gathering_hooks.description_arrived) gathering_hooks.description_arrived();
}

static void handle_player_information_packet(const u8 *packet, i32 length)
{
    u16 player = 0;
    network_player_data record;
    if (!read_player_information(packet, length, &player, &record)) return;
    // A player describes itself; only the host's library speaks for others.
    if (packet[5] != 0 && player != packet[5]) return;
    handle_player_information(player, &record);
}

static void handle_logo_request_packet(const u8 *packet, i32)
{
    u8 data[MAXIMUM_LOGO_DATA];
    i32 size = read_logo_data(packet + 8, data, sizeof data);
    if (size <= 0) return;
    u8 out[MAXIMUM_PACKET_SIZE];
    send_game_packet(out, build_logo_packet(out, packet[5], packet + 8, data, size));
}

static void handle_logo_packet(const u8 *packet, i32 length)
{
    i32 size = length - LOGO_DATA_OFFSET;
    if (size <= 0 || size > MAXIMUM_LOGO_DATA) return;
    i16 logo = add_logo(packet + 8, packet + LOGO_DATA_OFFSET, size);
    if (logo < 0) return;
    for (i16 i = 0; i < session.player_count; i++)
        if (!std::memcmp(session.players[i].appearance.raw_end, packet + 8, LOGO_KEY_SIZE))
            session.players[i].appearance.words[1] = u16(logo);
}

static void ignore_packet(const u8 *, i32) {}

typedef void (*game_packet_handler)(const u8 *packet, i32 length);
static const game_packet_handler game_packet_handlers[NUMBER_OF_GAME_PACKET_TYPES] = {
    handle_chat_packet,
    handle_command_packet,
    handle_configuration_packet,
    handle_player_data_packet,
    handle_go_packet,
    ignore_packet,  // clock control: the host's library takes it
    handle_game_description_packet,
    handle_player_information_packet,
    handle_logo_request_packet,
    handle_logo_packet,
    ignore_packet,
    ignore_packet,
};

// The library's events: joined {name[32], u16 identifier, record}, player data
// {u16 identifier, u16 size, record}, left {u16 identifier}; records big-endian.
static constexpr i32 JOINED_IDENTIFIER_OFFSET = 40, JOINED_RECORD_OFFSET = 42, DATA_RECORD_OFFSET = 12;

static void player_joined(const u8 *event, i32 length)
{
    if (length != JOINED_RECORD_OFFSET + NETWORK_PLAYER_DATA_SIZE) return;
    u16 identifier = packet_u16(event + JOINED_IDENTIFIER_OFFSET);
    if (identifier >= MAXIMUM_PLAYERS) return;
    network_player_data record;
    std::memcpy(&record, event + JOINED_RECORD_OFFSET, sizeof record);
    byte_swap_network_player_data(&record);
    look_up_logo(&record, identifier);
    if (identifier == 0) record.word_16 = 1;
    if (session.state != NETWORK_STATE_GATHERING) return;
    if (find_network_player(identifier) >= 0 || !add_network_player(&record, identifier)) return;
    if (session.gathering) gathering_players_changed();
    if (is_network_host()) {
        session.record.parameters.head.parameter_flags &= ~OPTION_NOT_IN_GATHERING;
        send_gathering_description();
        update_start_item();
    }
}

static void player_left(const u8 *event, i32 length)
{
    if (length < 10) return;
    u16 identifier = packet_u16(event + 8);
    i16 index = find_network_player(identifier);
    if (session.game_starting) {
        // It will not come: the host speaks for it, so the barrier goes on
        // without it; every machine takes it off its table once the barrier
        // is over, or would wait for it at the game's end.
        if (is_network_host() && index >= 0) {
            player_data_slot &slot = session.slots[index];
            slot.received = 1;
            std::memcpy(slot.data, session.barrier_word, sizeof session.barrier_word);
            slot.length = i16(sizeof session.barrier_word);
        }
        bool noted = false;
        for (u32 i = 0; i < session.departed_count; i++) noted |= session.departed[i] == identifier;
        if (!noted && session.departed_count < MAXIMUM_PLAYERS) session.departed[session.departed_count++] = identifier;
        return;
    }
    if (index < 0) return;
    if (session.state == NETWORK_STATE_IN_PROGRESS)
        if (get_network_hooks().console_printf)
            get_network_hooks().console_printf(0, get_networking_string(NETWORKING_PLAYER_LEFT),
                session.players[index].appearance.player_name);
    if (session.gathering && is_network_host() && gathering_hooks.player_left) gathering_hooks.player_left(identifier);
    remove_network_player(index);
    if (session.state == NETWORK_STATE_GATHERING && session.gathering) gathering_players_changed();
    if (is_network_host()) {
        update_start_item();
        report_network_game();
        if (session.state == NETWORK_STATE_IN_PROGRESS) send_player_left_command(identifier);
    }
}

static void player_data_event(const u8 *event, i32 length)
{
    if (length != DATA_RECORD_OFFSET + NETWORK_PLAYER_DATA_SIZE
        || packet_u16(event + 10) != NETWORK_PLAYER_DATA_SIZE)
        return;
    u16 identifier = packet_u16(event + 8);
    network_player_data record;
    std::memcpy(&record, event + DATA_RECORD_OFFSET, sizeof record);
    byte_swap_network_player_data(&record);
    handle_player_information(identifier, &record);
}

void dispatch_network_packet(networking_library *, const u8 *packet, i32 length)
{
    if (!packet || length < PACKET_HEADER_SIZE || length > MAXIMUM_PACKET_SIZE) return;
    u16 type = packet_u16(packet);
    if (type & LIBRARY_PACKET_BIT) {
        switch (type) {
        case LIBRARY_EVENT_PLAYER_JOINED: player_joined(packet, length); break;
        case LIBRARY_EVENT_PLAYER_LEFT: player_left(packet, length); break;
        case LIBRARY_EVENT_DISCONNECTED:
            session.host_lost = 1;
            if (session.state == NETWORK_STATE_GATHERING) remember_screen_request(nullptr, 3);
            else if (session.state == NETWORK_STATE_IN_PROGRESS) {
                const network_hooks &hooks = get_network_hooks();
                if (hooks.console_printf) hooks.console_printf(0, "%s", get_networking_string(NETWORKING_DISCONNECTED));
                if (hooks.set_console_banner) hooks.set_console_banner(1);
            }
            break;
        case LIBRARY_EVENT_PLAYER_DATA: player_data_event(packet, length); break;
        case LIBRARY_EVENT_HOST_DATA: break;
        default: debug_trace("Unknown (%d) networking library packet", type); break;
        }
        return;
    }
    // Everything past the header is read by its type's layout: refuse what does not fit it.
    if (!game_packet_is_valid(packet, length) || packet_u16(packet + 2) != length) return;
    u8 copy[MAXIMUM_PACKET_SIZE];
    std::memcpy(copy, packet, size_t(length));
    if (session.library && is_network_host()) {
        // Once the host's game is over, a command could only be stamped past
        // its end: relayed, it would reach some machines' films and not others'.
        u32 end = 0;
        if (type == GAME_PACKET_COMMANDS && copy[4] == PACKET_TO_HOST && game_end_tick(&end)) {
            debug_trace("command from %d after the game's end dropped", copy[5]);
            return;
        }
        if (handle_host_packet(copy, length, copy[4], copy[5])) return;
    }
    if (type < NUMBER_OF_GAME_PACKET_TYPES) game_packet_handlers[type](copy, length);
}

// ---------------------------------------------------------------- the frame

static void send_frame_commands()
{
    while (void *command = get_next_outgoing_command()) {
        u8 packet[MAXIMUM_PACKET_SIZE];
        send_game_packet(packet, build_commands_packet(packet, PACKET_TO_HOST, command));
    }
}

void update_network_game()
{
    if (loopback_plays()) {
        if (session.library && session.state != NETWORK_STATE_NONE) idle_networking_library(session.library);
        update_loopback();
        u32 end = 0;
        game_end_tick(&end);
        return;
    }
    if (session.state == NETWORK_STATE_NONE) return;
    idle_metaserver_client();
    i16 state = library_state(session.library);
    if (state == LIBRARY_STATE_NONE || state == LIBRARY_STATE_DISPOSING || state == LIBRARY_STATE_CREATED) return;
    if (session.state == NETWORK_STATE_IN_PROGRESS && game_globals) send_frame_commands();
    if (is_network_host()) send_keep_alive();
    idle_networking_library(session.library);
    record_played_commands();
}

bool start_network_game()
{
    start_loopback();
    film.used = 0;
    game_end = {};
    if (loopback_plays()) return true;
    return start_network_game_sync();
}

// ---------------------------------------------------------------- barriers

struct barrier_wait {
    u32 start;
    u32 limit;
    i16 text;
    bool alert_open;
    bool with_button;
    bool timed_out;
};

// One pass of a barrier's wait: false when its time ran out, its button was
// pressed or a joiner lost its host.
static bool barrier_pass(barrier_wait *wait)
{
    u32 elapsed = machine_tick_count() - wait->start;
    wait->timed_out = elapsed >= wait->limit;
    if (wait->timed_out) return false;
    // Checked before the pass, not after it: what the host sent before it
    // closed arrives with the close, and counts.
    if (session.host_lost) return false;
    update_network_game();
    if (!session.library) return false;
    if (elapsed > 1000) {
        const network_hooks &hooks = get_network_hooks();
        if (!wait->alert_open) {
            if (hooks.show_progress_alert) hooks.show_progress_alert(get_networking_string(wait->text), wait->with_button);
            wait->alert_open = true;
        }
        if (hooks.update_progress_alert && hooks.update_progress_alert(i32(u64(256) * elapsed / wait->limit)) &&
            wait->with_button)
            return false;
    }
    socket_poll_events(2);
    return true;
}

static bool all_flags_set(const u32 *flags)
{
    for (i16 i = 0; i < session.player_count; i++)
        if (!flags[i]) return false;
    return true;
}

static bool all_slots_received()
{
    for (i16 i = 0; i < session.player_count; i++)
        if (!session.slots[i].received) return false;
    return true;
}

// The word every machine sends in a barrier: which barrier it is and, for
// the end of a game, the game's last tick.
static constexpr u32 START_BARRIER_WORD = 0x73747274;  // 'strt'
static constexpr u32 END_BARRIER_WORD = 0x656E6420;    // 'end '

static void set_barrier_word(u32 kind, u32 tick)
{
    for (i32 i = 0; i < 4; i++) {
        session.barrier_word[i] = u8(kind >> (24 - 8 * i));
        session.barrier_word[4 + i] = u8(tick >> (24 - 8 * i));
    }
}

// At a game's end the host drops, as players who left, those who never said
// the barrier's word in the time it collects: they have closed, hung, or are
// so far behind on their paths that they cannot answer in time. Failing the
// barrier instead would fail it for every player who did answer, over one
// player's path. Each dropped one loses its host; the others hear it left,
// before the data the host relays next.
static void drop_unanswering_players()
{
    for (i16 index = i16(session.player_count - 1); index >= 0; index--) {
        if (session.slots[index].received) continue;
        const u32 identifier = session.players[index].player_identifier;
        if (i32(identifier) == library_local_player(session.library)) continue;
        if (get_network_hooks().console_printf)
            get_network_hooks().console_printf(0, get_networking_string(NETWORKING_PLAYER_LEFT),
                session.players[index].appearance.player_name);
        remove_library_player(session.library, i32(identifier));
        // The library's own word of it comes later, for a player no longer in the table.
        i16 still = find_network_player(identifier);
        if (still >= 0) remove_network_player(still);
    }
    report_network_game();
}

static bool run_barrier(const network_barrier_limits &limits, i16 text, bool with_button, bool drop_unanswering)
{
    bool host = is_network_host();
    session.in_barrier = 1;
    if (host) {
        std::memset(session.slots, 0, sizeof(player_data_slot) * size_t(session.player_count));
        send_network_go();
    }
    session.callback = nullptr;
    std::memset(session.data_received, 0, sizeof session.data_received);

    barrier_wait wait = {machine_tick_count(), limits.go, text, false, with_button, false};
    bool passed = true;
    while (passed && !session.go) passed = barrier_pass(&wait);
    if (passed) {
        session.go = 0;
        send_network_player_data(0, u16(library_local_player(session.library)), PLAYER_DATA_HOST_STORES,
            session.barrier_word, sizeof session.barrier_word);
    }
    if (passed && host) {
        wait.start = machine_tick_count();
        wait.limit = limits.collect;
        while (passed && !all_slots_received()) passed = barrier_pass(&wait);
        if (!passed && wait.timed_out && drop_unanswering && session.library) {
            drop_unanswering_players();
            passed = true;
        }
        for (i16 i = 0; passed && i < session.player_count; i++)
            send_network_player_data(PACKET_TO_ALL, u16(session.players[i].player_identifier), 0,
                session.slots[i].data, session.slots[i].length);
    }
    if (passed) {
        wait.start = machine_tick_count();
        wait.limit = host ? limits.relayed_on_host : limits.relayed_on_joiner;
        while (passed && !all_flags_set(session.data_received)) passed = barrier_pass(&wait);
    }
    if (wait.alert_open && get_network_hooks().close_progress_alert) get_network_hooks().close_progress_alert();
    session.in_barrier = 0;
    return passed;
}

// The host also tells the game finder and every game: the player-left command.
static void remove_departed_players()
{
    for (u32 i = 0; i < session.departed_count; i++) {
        u32 identifier = session.departed[i];
        i16 index = find_network_player(identifier);
        if (index >= 0) remove_network_player(index);
        if (!is_network_host()) continue;
        report_network_game();
        send_player_left_command(identifier);
    }
    session.departed_count = 0;
}

bool start_network_game_sync()
{
    session.game_starting = 1;
    session.departed_count = 0;
    set_barrier_word(START_BARRIER_WORD, 0);
    bool passed = session.library && run_barrier(network_start_barrier_limits, NETWORKING_START_BARRIER, false, false);
    session.game_starting = 0;
    if (passed && is_network_host()) send_network_clock_control(NETWORK_CLOCK_START);
    if (passed) remove_departed_players();
    set_network_state(NETWORK_STATE_IN_PROGRESS);
    session.failed_start = !passed;
    return passed;
}

bool end_network_game_sync()
{
    if (!session.library) return false;
    // The clock runs on through the barrier: a machine that fell behind holds
    // its game a lead of a few ticks behind the last stamp it has, and only
    // further stamps let it run the last ticks to the end and reach the barrier.
    u32 end = game_globals ? game_globals->game_time : 0;
    game_end_tick(&end);
    set_barrier_word(END_BARRIER_WORD, end);
    record_played_commands();
    bool passed = run_barrier(network_end_barrier_limits, NETWORKING_END_BARRIER, true, true);
    // Held commands of ticks never played stay out of the film.
    film.used = 0;
    if (is_network_host()) send_network_clock_control(NETWORK_CLOCK_STOP);
    if (passed) set_network_state(NETWORK_STATE_CONNECTED);
    return passed;
}

// ---------------------------------------------------------------- after a game and before one

bool finish_network_game(game_setup *setup, i16 level_end, bool abandoned, bool *still_open_out)
{
    if (!session.library) return false;
    if (abandoned) {
        dispose_network_game(false);
        return false;
    }
    bool still_open = true;
    tag next_map = 0;
    if (level_end == 0) {
        dispose_network_game(false);
        still_open = false;
    } else {
        mesh_header header;
        if ((level_end == 1 || level_end == 2) && setup && read_mesh_header(tag(setup->parameters.head.mesh_tag), &header))
            next_map = game_globals && game_globals->result == 1 ? header.next_level_tag
                                                                  : header.alternative_next_level_tag;
        if (!end_network_game_sync()) debug_trace("netunsync failed.  What's that mean?");
    }
    if (next_map != 0 && next_map != tag(NONE)) session.record.parameters.head.mesh_tag = u32(next_map);
    *still_open_out = still_open;
    return true;
}

static void set_record_colour(u16 *colour, u16 red, u16 green, u16 blue)
{
    colour[0] = red;
    colour[1] = green;
    colour[2] = blue;
    colour[3] = 0;
}

bool setup_game_from_network_game(game_setup *setup)
{
    if (!setup) return false;
    std::memset(setup, 0, sizeof *setup);
    setup->parameters = session.record.parameters;
    new_game_parameter_data &head = setup->parameters.head;
    bool extra = head.parameter_flags & PARAMETER_FLAG_ELIMINATION;
    i16 count = session.player_count;
    // The two extra records share the setup's sixteen places with the players.
    if (count > (extra ? MAXIMUM_PLAYERS - 2 : MAXIMUM_PLAYERS) || count < 1) return false;
    if (extra) {
        head.time_limit = 0;
        head.parameter_word_22 = 0xFFFF;
        u32 team = session.players[0].captain_identifier;
        for (i16 i = 0; i < count; i++) session.players[i].captain_identifier = team;
    }
    sort_network_players_by_team(session.players, count, false);
    u32 own = u32(library_local_player(session.library));
    setup->local_player_index = 0;
    for (i16 i = 0; i < count; i++) {
        setup->players[i] = session.players[i];
        setup->players[i].requested_team = extra ? 0 : -1;
        setup->players[i].player_word = 0;
        if (session.players[i].player_identifier == own) setup->local_player_index = i;
    }
    setup->player_count = u16(count);
    if (extra) {
        static const char *const names[2] = {"Dark", "Neutral"};
        for (i16 k = 0; k < 2; k++) {
            network_player_data &record = setup->players[count + k];
            record = {};
            record.requested_team = i16(k + 1);
            record.player_word = 1;
            record.captain_identifier = NO_CAPTAIN_IDENTIFIER;
            record.player_identifier = 0xFFFFFFFFu;
            std::snprintf(record.appearance.player_name, sizeof record.appearance.player_name, "%s", names[k]);
            if (k == 0) {
                set_record_colour(record.appearance.primary_colour, 0, 0, 0xFFFF);
                set_record_colour(record.appearance.secondary_colour, 0, 0xFFFF, 0xFFFF);
            } else {
                set_record_colour(record.appearance.primary_colour, 0x4000, 0, 0);
                set_record_colour(record.appearance.secondary_colour, 0x4000, 0, 0);
            }
        }
        setup->player_count = u16(count + 2);
        head.parameter_flags |= PARAMETER_FLAG_EXTRA_PLAYERS;
    }
    return true;
}

void set_network_failed_start(bool failed) { session.failed_start = failed; }

// ---------------------------------------------------------------- the deferred hit

// A hit with no dialog comes from the network (the game starts, the gathering
// must close) and always replaces the pending one; a player's hit waits for an
// empty slot, so a click in the same pass can never swallow the host's start
// or a lost connection.
static screen_request pending_request = {nullptr, -1};

void remember_screen_request(dialog *owner, i16 item)
{
    if (owner && pending_request.item != -1) return;
    pending_request = {owner, item};
}

screen_request take_screen_request()
{
    screen_request request = pending_request;
    pending_request = {nullptr, -1};
    return request;
}

void clear_screen_request()
{
    pending_request = {nullptr, -1};
}

