/*
 * Carries a game's packets between one host and its joiners over stream connections, mixed with
 * packets of its own for joining, introductions, changed data, departures and keep-alives. A
 * joiner's packets leave through client_outgoing; on the host, drain_player handles them or relays
 * them into the players' outgoing queues. The host's own player takes the same road without a
 * connection, its outgoing queue being copied into client_incoming. News for the game goes through
 * client_status as events. idle_networking_library moves all these queues and must be called
 * regularly. Closing a connection can change players and slots in the middle of a loop.
 */
#include "net/networking_library.h"


#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "foundation/system.h"
#include "platform/sockets.h"
#include "net/wire_waits.h"
#include "platform/stop_signals.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

u16 get_u16(const u8 *at) { return u16((at[0] << 8) | at[1]); }
void put_u16(u8 *at, u16 value) { at[0] = u8(value >> 8); at[1] = u8(value); }
u16 native_u16(const u8 *at) { u16 value; std::memcpy(&value, at, 2); return value; }
void put_native_u16(u8 *at, u16 value) { std::memcpy(at, &value, 2); }

void copy_text(char *to, i32 size, const char *from)
{
    i32 length = 0;
    while (from && from[length] && length < size - 1) {
        to[length] = from[length];
        length++;
    }
    if (size > 0) to[length] = 0;
}

// The NUL-terminated text at offset in packet, inside it and at most max characters; -1 otherwise.
i32 packet_text(const u8 *packet, i32 length, i32 offset, i32 max)
{
    if (offset >= length) return -1;
    const void *end = std::memchr(packet + offset, 0, size_t(length - offset));
    if (!end) return -1;
    // The length leaves out the NUL: in a packet of 11 bytes, offset 8 with the bytes 'a', 'b', 0
    // gives 2, and the next field starts at 8 + 2 + 1 = 11.
    i32 text_length = i32(static_cast<const u8 *>(end) - (packet + offset));
    return text_length > max ? -1 : text_length;
}

struct player_entry {
    char name[32];
    i16 identifier;
};

struct player_slot {
    i16 identifier = -1;
    protocol_endpoint endpoint = 0;
    // bit 0 joined; bit 1 known only to itself until it says its join is
    // complete (a joiner that gave up never takes a seat in the others' eyes)
    u16 flags = 0;
    // Kept at player_data_size bytes: allocated when hosting starts, zeroed when the slot is taken
    // or freed.
    std::vector<u8> data;
    // Both hold wire-order packets, seen from the host: incoming is what the player sent and
    // drain_player has yet to handle, outgoing is what flush has yet to send to it.
    circular_queue incoming{}, outgoing{};
};

struct host_block {
    u32 game_identifier = 0;
    i16 accepted = 0;
    bool listening = false;
    protocol_endpoint listener = 0;
    u8 host_data[MAXIMUM_HOST_DATA] = {};
    i16 host_data_length = 0;
    // Everyone connected, in order of arrival, including those whose join is not complete; a name
    // stays empty until the join request is accepted.
    std::vector<player_entry> players;
    char password[64] = {};
    player_slot slots[LIBRARY_PLAYER_LIMIT];
};

struct connection_record {
    u16 flags = 0;  // bit 0 in use, 1 closing, 2 closed
    networking_library *owner = nullptr;
    i16 slot = -1;
    protocol_endpoint endpoint = 0;
    bool held = false;  // bytes left with the transport while the queue was full
    // Machine ticks of the last bytes heard and sent; a peer that has sent a
    // keep-alive is held to sending something at least every second.
    u32 last_received = 0, last_sent = 0;
    // Set by the first keep-alive received. The host refuses a join request that arrives on a
    // connection without it.
    bool speaks_keep_alive = false;
    // When the connection opened, and whether any byte of the library's came
    // on it since: a host gives a connection that has not joined a limited time.
    u32 opened = 0;
    bool heard = false;
};

// Together they give a player's stages on the host: 0 connected, 3 accepted but unconfirmed, 1 in
// the game. The host's own player goes from 0 straight to 1.
constexpr u16 SLOT_JOINED = 1, SLOT_AWAITING_COMPLETION = 2;
// Used on both sides: it bounds the joiner's wait in join_network_game and the host's patience in
// join_overdue.
u32 join_time_limit_ms = 30000;

// A player the others may know of: its join request was accepted and it said it took it.
bool join_complete(u16 slot_flags)
{
    return (slot_flags & SLOT_JOINED) && !(slot_flags & SLOT_AWAITING_COMPLETION);
}

// Shared by all libraries of the program and told apart by owner. The array is fixed because
// pointers to its records are given to the endpoint layer as handler contexts and must not move.
connection_record connections[LIBRARY_PLAYER_LIMIT];
i16 connections_used = 0;
u16 maximum_connections = 16;
bool accept_connections = false;
library_game_packet_codec game_packet_codec = {};

}  // namespace

// Without a codec game packets go nowhere: handle_locally drops each one received and
// send_library_packet each one to be sent, so it has to be registered before play.
void set_library_game_packet_codec(const library_game_packet_codec &codec) { game_packet_codec = codec; }

struct networking_library {
    i16 kind = 0;
    bool hosting = false;
    i16 state = LIBRARY_STATE_NONE;
    library_packet_callback game_callback = nullptr;
    library_join_check join_check = nullptr;
    library_string_callback strings = nullptr;
    u32 game_words[2] = {};
    i32 outgoing_size = 0;
    i32 player_data_size = 0;
    // client_incoming holds the host's bytes in wire order, client_outgoing what is to go to the
    // host. client_status holds events this library makes for its own game, in memory order, so it
    // is read with a different last argument.
    circular_queue client_incoming{}, client_outgoing{}, client_status{};
    // -1 until the introduction marked "this is you" arrives; a local join sets it to 0 at once.
    i16 local_player = -1;
    i16 join_state = JOIN_ACCEPTED;
    // While join_network_game waits, events stay queued until the game has its session.
    bool join_waiting = false;
    // Borrowed from the caller of host, join or leave and kept after that call returns: a later
    // failure may still write here, so the buffer must live until another call replaces it.
    char *message = nullptr;
    i32 message_size = 0;
    // A joiner's one connection. closed_step sets it to 0, which the waits in join_network_game
    // and leave_network_game look for.
    protocol_endpoint server_endpoint = 0;
    char join_name[64] = {};
    char join_password[64] = {};
    // The players the host has introduced to this side. Being in it or not decides whether an
    // introduction becomes a joined event or a changed record.
    std::vector<player_entry> known;
    std::unique_ptr<host_block> host;
    u32 last_idle = 0;  // machine tick of the last pump
};

namespace {

// ---------------------------------------------------------------- messages

void write_message(networking_library *library, i32 index, i32 number = 0, bool with_number = false)
{
    if (!library->message || library->message_size <= 0) return;
    const char *text = library->strings ? library->strings(index) : nullptr;
    char fallback[32];
    if (!text) {
        std::snprintf(fallback, sizeof fallback, "message %d", index);
        text = fallback;
    }
    if (with_number) std::snprintf(library->message, size_t(library->message_size), "%s %d", text, number);
    else copy_text(library->message, library->message_size, text);
}

// ---------------------------------------------------------------- packets

void set_header(u8 *packet, u16 type, u16 length, u8 destination, u8 sender)
{
    // Written in memory order; to_wire swaps it later. The length counts the header too, so a
    // packet without a body has length 8.
    put_native_u16(packet, type);
    put_native_u16(packet + 2, length);
    packet[4] = destination;
    packet[5] = sender;
    packet[6] = packet[7] = 0;
}

// Library packets: header plus the u16 fields the type carries.
i32 library_swapped_words(u16 type)
{
    switch (type & 0x7FFF) {
    case LIBRARY_PLAYER_DATA_CHANGED: case LIBRARY_PLAYER_LEFT: case LIBRARY_KEEP_ALIVE: return 1;
    case LIBRARY_NEW_PLAYER: return 2;
    default: return 0;
    }
}

// The type must be read before the loop swaps it. Words 0 and 1 are type and length at offsets 0
// and 2, and later ones lie behind the header: an introduction has two, at 8 and 10, a departure
// one, at 8.
void to_wire(u8 *packet)
{
    u16 type = native_u16(packet);
    i32 words = (type & LIBRARY_PACKET_BIT) ? library_swapped_words(type) : 0;
    for (i32 index = 0; index < 2 + words; index++) {
        i32 offset = index < 2 ? index * 2 : 8 + (index - 2) * 2;
        put_u16(packet + offset, native_u16(packet + offset));
    }
}

// The reverse of to_wire: here the type is still in wire order, so it is read with get_u16 before
// being overwritten. A packet already in memory order would have these fields garbled on a
// little-endian machine.
void to_memory(u8 *packet)
{
    u16 type = get_u16(packet);
    i32 words = (type & LIBRARY_PACKET_BIT) ? library_swapped_words(type) : 0;
    for (i32 index = 0; index < 2 + words; index++) {
        i32 offset = index < 2 ? index * 2 : 8 + (index - 2) * 2;
        put_native_u16(packet + offset, get_u16(packet + offset));
    }
}

// ---------------------------------------------------------------- waiting

void pump_once(i32 milliseconds)
{
    // Endpoint handlers run out of this pump, so players, slots and server_endpoint can change
    // during the call; the waits below depend on that and look the state up again after each pass.
    wire_pump_events();
    socket_poll_events(milliseconds);
}

// A player who closes the window or stops the game is not kept waiting out a
// join or a courteous close: the waits below end at once.
bool quit_asked()
{
    return wire_close_requested() || stop_signal_received() != 0;
}

// ---------------------------------------------------------------- host side

i32 slot_of(const networking_library *library, i32 identifier)
{
    if (!library->host) return -1;
    for (i32 slot = 0; slot < LIBRARY_PLAYER_LIMIT; slot++)
        if (library->host->slots[slot].identifier == identifier) return slot;
    return -1;
}

i32 player_index(const std::vector<player_entry> &players, i32 identifier)
{
    for (std::size_t index = 0; index < players.size(); index++)
        if (players[index].identifier == identifier) return i32(index);
    return -1;
}

void remove_player(networking_library *library, i32 identifier);
connection_record *record_of(protocol_endpoint endpoint);

// Puts a wire-order packet into a player's outgoing queue; a full queue removes the player.
void enqueue_for_player(networking_library *library, i32 identifier, const u8 *packet, i32 length)
{
    // A player already gone is skipped quietly, so loops over a copied player list may name
    // players that left on the way. One whose queue is full is removed, since it would otherwise
    // play on with a packet missing.
    i32 slot = slot_of(library, identifier);
    if (slot < 0) return;
    if (!queue_put(&library->host->slots[slot].outgoing, packet, length)) remove_player(library, identifier);
}

// Host: sends a library packet (host order) from the host's library to one player.
void host_send(networking_library *library, i32 identifier, u8 *packet)
{
    // The length is taken first, since to_wire turns that field around as well. to_memory at the
    // end gives the caller its packet back, which send_player_left needs to send one buffer to
    // several players.
    i32 length = native_u16(packet + 2);
    packet[5] = PACKET_TO_HOST;
    packet[6] = packet[7] = 0;
    to_wire(packet);
    enqueue_for_player(library, identifier, packet, length);
    to_memory(packet);
}

// Builds the introduction of player about for player to. Behind the header come the identifier,
// the "this is you" mark, the name with its NUL and the data: for "Bob" and 172 bytes of data the
// length is 12 + 3 + 1 + 172 = 188. It also spreads a changed record, since a receiver that knows
// the player takes it as new data.
void send_new_player(networking_library *library, i32 about, i32 to)
{
    i32 slot = slot_of(library, about);
    i32 index = player_index(library->host->players, about);
    if (slot < 0 || index < 0) return;
    // A player whose join is not yet complete knows only itself and is known to nobody.
    i32 to_slot = slot_of(library, to);
    if (about != to && ((library->host->slots[slot].flags & SLOT_AWAITING_COMPLETION) ||
                           (to_slot >= 0 && (library->host->slots[to_slot].flags & SLOT_AWAITING_COMPLETION))))
        return;
    u8 packet[MAXIMUM_PACKET_SIZE] = {};
    const player_entry &entry = library->host->players[size_t(index)];
    i32 name_length = i32(std::strlen(entry.name));
    i32 data_size = library->player_data_size;
    i32 length = 12 + name_length + 1 + data_size;
    set_header(packet, LIBRARY_PACKET_BIT | LIBRARY_NEW_PLAYER, u16(length), u8(to), PACKET_TO_HOST);
    put_native_u16(packet + 8, u16(about));
    put_native_u16(packet + 10, about == to ? 1 : 0);
    std::memcpy(packet + 12, entry.name, size_t(name_length) + 1);
    const std::vector<u8> &data = library->host->slots[slot].data;
    std::memcpy(packet + 12 + name_length + 1, data.data(), std::min<size_t>(data.size(), size_t(data_size)));
    host_send(library, to, packet);
}

void send_player_left(networking_library *library, i32 about)
{
    u8 packet[10];
    set_header(packet, LIBRARY_PACKET_BIT | LIBRARY_PLAYER_LEFT, 10, 0, PACKET_TO_HOST);
    put_native_u16(packet + 8, u16(about));
    // A copy, because host_send can remove a player whose queue is full and so change the list in
    // the middle of the loop.
    std::vector<player_entry> players = library->host->players;
    for (const player_entry &entry : players) {
        packet[4] = u8(entry.identifier);
        host_send(library, entry.identifier, packet);
    }
}

// Only sends the reason, cut to 255 characters; slot and connection stay. The joiner leaves by
// itself on a refusal, and join_overdue drops one that does not. As the slot is not marked joined,
// a further request on the same connection is examined again.
void refuse(networking_library *library, i32 identifier, const char *reason)
{
    u8 packet[MAXIMUM_PACKET_SIZE] = {};
    i32 length = i32(strnlen(reason, 255));
    set_header(packet, LIBRARY_PACKET_BIT | LIBRARY_REFUSED, u16(8 + length + 1), u8(identifier), PACKET_TO_HOST);
    std::memcpy(packet + 8, reason, size_t(length));
    host_send(library, identifier, packet);
}

void free_connection_record(connection_record *record);

// The connection's closed step on the host: the player leaves the list and the slot.
void player_gone(networking_library *library, i32 slot)
{
    host_block *host = library->host.get();
    if (!host || slot < 0) return;
    player_slot &entry = host->slots[slot];
    // Identifier and joined state are saved before the slot is wiped. The notice goes out last,
    // when the player is out of both list and slot, so that it is not sent to the one who left and
    // a further removal started by it cannot come back here for the same player.
    i32 identifier = entry.identifier;
    // Only a player the others were told of is one they see leave.
    bool joined = join_complete(entry.flags);
    i32 index = player_index(host->players, identifier);
    if (index >= 0) host->players.erase(host->players.begin() + index);
    entry.identifier = -1;
    entry.endpoint = 0;
    entry.flags = 0;
    std::fill(entry.data.begin(), entry.data.end(), 0);
    if (queue_used(&entry.incoming)) reset_queue(&entry.incoming);
    if (queue_used(&entry.outgoing)) reset_queue(&entry.outgoing);
    if (joined && identifier >= 0) send_player_left(library, identifier);
}


// Closes the player's connection and lets the close do the cleaning up, as closed_step calls
// player_gone. It can take up to 5 seconds and pumps events meanwhile, so callers must look up
// slots and players again afterwards. A player without a live endpoint is taken out directly.
void remove_player(networking_library *library, i32 identifier)
{
    i32 slot = slot_of(library, identifier);
    if (slot < 0) {
        debug_trace("trying to delete player not in game?;g");
        return;
    }
    protocol_endpoint endpoint = library->host->slots[slot].endpoint;
    if (!endpoint || !protocol_endpoint_valid(endpoint)) {
        player_gone(library, slot);
        return;
    }
    close_network_endpoint(endpoint, false);
    u32 start = machine_tick_count();
    while (slot_of(library, identifier) == slot && machine_tick_count() - start < 5000 && !quit_asked()) pump_once(10);
    // If the wait ended by time or by a quit, the slot is still held and is freed here, so the
    // player is gone when this returns.
    if (slot_of(library, identifier) == slot) player_gone(library, slot);
}

// Identifiers start at 1 because 0 belongs to the host's own player. A freed number is given out
// again: with 1 and 3 taken, the next player is 2.
i32 lowest_free_identifier(const networking_library *library)
{
    for (i32 identifier = 1; identifier <= 253; identifier++)
        if (slot_of(library, identifier) < 0) return identifier;
    return -1;
}

// A new connection becomes a listed player at once, with an empty name.
bool add_connected_player(networking_library *library, protocol_endpoint endpoint, i32 identifier)
{
    host_block *host = library->host.get();
    for (i32 slot = 0; slot < LIBRARY_PLAYER_LIMIT; slot++) {
        player_slot &entry = host->slots[slot];
        if (entry.identifier != -1) continue;
        entry.identifier = i16(identifier);
        entry.endpoint = endpoint;
        entry.flags = 0;
        std::fill(entry.data.begin(), entry.data.end(), 0);
        reset_queue(&entry.incoming);
        reset_queue(&entry.outgoing);
        player_entry player{};
        player.identifier = i16(identifier);
        host->players.push_back(player);
        return true;
    }
    return false;
}

// Every pair is introduced both ways, once; the new player meets itself with "this is you".
void introduce_to_everyone(networking_library *library, i32 identifier)
{
    host_block *host = library->host.get();
    // With 0 and 1 in the game and 2 new, this sends 2 to 0, 0 to 2, 2 to 1, 1 to 2 and last 2 to
    // itself. Players that have not joined are passed over here, and send_new_player holds back
    // those not yet complete. The list is copied since sending can remove players.
    std::vector<player_entry> players = host->players;
    for (const player_entry &other : players) {
        i32 other_slot = slot_of(library, other.identifier);
        if (other_slot < 0 || !(host->slots[other_slot].flags & SLOT_JOINED)) continue;
        send_new_player(library, identifier, other.identifier);
        if (other.identifier != identifier) send_new_player(library, other.identifier, identifier);
    }
}

// Checks a request in order: layout, keep-alive, password, the game's own check. A bad layout
// removes the player; the others answer with a refusal. Only after all of them are the name and
// data stored, so a refused joiner leaves the slot as it was.
void handle_join_request(networking_library *library, i32 identifier, const u8 *packet, i32 length)
{
    host_block *host = library->host.get();
    i32 slot = slot_of(library, identifier);
    if (slot < 0 || (host->slots[slot].flags & 1)) return;
    i32 name_length = packet_text(packet, length, 8, 31);
    if (name_length < 0) return remove_player(library, identifier);
    i32 password_offset = 8 + name_length + 1;
    i32 password_length = packet_text(packet, length, password_offset, 63);
    if (password_length < 0) return remove_player(library, identifier);
    i32 data_offset = password_offset + password_length + 1;
    // The data must fill the rest of the packet exactly. For "Bob" with no password, the password
    // starts at 8 + 3 + 1 = 12 and the data at 12 + 0 + 1 = 13, so 172 bytes of data need a length
    // of 185.
    if (length - data_offset != library->player_data_size) return remove_player(library, identifier);
    const char *name = reinterpret_cast<const char *>(packet + 8);
    const char *password = reinterpret_cast<const char *>(packet + password_offset);

    // A joiner's keep-alive comes ahead of its request on the stream: one
    // without it could never say its join is complete, and is told so at once
    // rather than left waiting out its time.
    connection_record *record = record_of(host->slots[slot].endpoint);
    if (host->slots[slot].endpoint && (!record || !record->speaks_keep_alive)) {
        const char *text = library->strings ? library->strings(11) : nullptr;
        return refuse(library, identifier, text && *text ? text : networking_library_message(11));
    }

    // An empty host password lets everyone past this check. Text 9 asks for a password when none
    // was given, text 10 says that the given one is wrong.
    if (host->password[0] && std::strcmp(host->password, password) != 0) {
        const char *text = library->strings ? library->strings(password[0] ? 10 : 9) : nullptr;
        return refuse(library, identifier, text ? text : (password[0] ? "wrong password" : "password required"));
    }
    if (library->join_check) {
        char reason[256] = {};
        if (!library->join_check(name, packet + data_offset, library->player_data_size, reason, sizeof reason)) {
            reason[sizeof reason - 1] = 0;
            return refuse(library, identifier, reason);
        }
    }
    i32 index = player_index(host->players, identifier);
    copy_text(host->players[size_t(index)].name, 32, name);
    host->slots[slot].data.assign(packet + data_offset, packet + length);
    // Queued ahead of the introduction that accepts the joiner, so the host data reaches it first
    // on the stream.
    if (host->host_data_length > 0) {
        u8 data_packet[8 + MAXIMUM_HOST_DATA];
        set_header(data_packet, LIBRARY_PACKET_BIT | LIBRARY_HOST_DATA, u16(8 + host->host_data_length),
                   u8(identifier), PACKET_TO_HOST);
        std::memcpy(data_packet + 8, host->host_data, size_t(host->host_data_length));
        host_send(library, identifier, data_packet);
    }
    host->slots[slot].flags |= SLOT_JOINED;
    // A joiner says when it has taken its acceptance; until then it meets
    // only itself ("this is you"), so that one whose join timed out on its
    // side first, or that never speaks again, is never counted, introduced or
    // seated in the others' games. The host's own player has no connection.
    if (!host->slots[slot].endpoint) return introduce_to_everyone(library, identifier);
    host->slots[slot].flags |= SLOT_AWAITING_COMPLETION;
    send_new_player(library, identifier, identifier);
}

// The record changed is that of the identifier passed in; the one inside the packet at offset 8 is
// not read. The player gets its own record back too, so its game learns of the change by the same
// event as the others.
void handle_player_data_changed(networking_library *library, i32 identifier, const u8 *packet, i32 length)
{
    i32 slot = slot_of(library, identifier);
    if (slot < 0 || !(library->host->slots[slot].flags & 1)) return;
    if (length - 10 != library->player_data_size) return;
    library->host->slots[slot].data.assign(packet + 10, packet + length);
    std::vector<player_entry> players = library->host->players;
    for (const player_entry &other : players) send_new_player(library, identifier, other.identifier);
}

// Keeps the data for later joiners, who get it in handle_join_request, and sends it to those
// connected now.
void handle_host_data_to_host(networking_library *library, i32 identifier, const u8 *packet, i32 length)
{
    host_block *host = library->host.get();
    // Only the host's own player sets the host data.
    if (identifier != library->local_player || length - 8 > MAXIMUM_HOST_DATA) return;
    host->host_data_length = i16(length - 8);
    std::memcpy(host->host_data, packet + 8, size_t(length - 8));
    u8 data_packet[8 + MAXIMUM_HOST_DATA];
    std::vector<player_entry> players = host->players;
    for (const player_entry &other : players) {
        set_header(data_packet, LIBRARY_PACKET_BIT | LIBRARY_HOST_DATA, u16(length), u8(other.identifier),
                   PACKET_TO_HOST);
        std::memcpy(data_packet + 8, packet + 8, size_t(length - 8));
        host_send(library, other.identifier, data_packet);
    }
}

// ---------------------------------------------------------------- client side

void queue_event(networking_library *library, u8 *event)
{
    // A full queue loses the event and nothing else: a change already made to the library's own
    // state, such as the known list, stays.
    if (!queue_put(&library->client_status, event, native_u16(event + 2)))
        debug_trace("status queue full, event %x dropped", native_u16(event));
}

void event_header(networking_library *library, u8 *event, u16 type, u16 length)
{
    set_header(event, type, length, u8(library->local_player), PACKET_TO_HOST);
}

void disconnected(networking_library *library)
{
    u8 event[8];
    event_header(library, event, LIBRARY_EVENT_DISCONNECTED, 8);
    queue_event(library, event);
}

// A keep-alive (host order) from flags: bit 0 says the join is complete.
void send_keep_alive(networking_library *library, i32 to, u16 flags)
{
    // A host goes through the slot queue of the player it names; a joiner has one stream, so its
    // packet goes into client_outgoing directly. There a full queue just skips this one, as
    // keep_alive_pass sends more later.
    u8 packet[10];
    set_header(packet, LIBRARY_PACKET_BIT | LIBRARY_KEEP_ALIVE, 10, u8(to), PACKET_TO_HOST);
    put_native_u16(packet + 8, flags);
    if (library->hosting) return host_send(library, to, packet);
    to_wire(packet);
    if (!queue_put(&library->client_outgoing, packet, 10)) debug_trace("no room for a keep-alive");
}

// Turns an introduction into an event for the game: a joined event for an unknown player, a player
// data event for one already in known. The one marked "this is you" also gives this side its
// identifier and ends the wait in join_network_game.
void handle_new_player(networking_library *library, const u8 *packet, i32 length)
{
    if (library->join_state != JOIN_ACCEPTED && library->join_state != JOIN_WAITING) return;
    i32 name_length = packet_text(packet, length, 12, 31);
    if (name_length < 0) return;
    i32 data_offset = 12 + name_length + 1;
    i32 data_size = length - data_offset;
    if (data_size != library->player_data_size) return;
    i32 identifier = native_u16(packet + 8);
    if (native_u16(packet + 10) & 1) {
        // Read before join_state is overwritten: a later change to our own record carries the mark
        // too, and only the first one is to be confirmed.
        bool was_waiting = library->join_state == JOIN_WAITING;
        library->local_player = i16(identifier);
        library->join_state = JOIN_ACCEPTED;
        // The host introduces us to the others once it hears that we took it.
        if (was_waiting && library->server_endpoint) send_keep_alive(library, PACKET_TO_HOST, 1);
    }
    u8 event[MAXIMUM_PACKET_SIZE] = {};
    i32 index = player_index(library->known, identifier);
    if (index >= 0) {
        event_header(library, event, LIBRARY_EVENT_PLAYER_DATA, u16(12 + data_size));
        put_native_u16(event + 8, u16(identifier));
        put_native_u16(event + 10, u16(data_size));
        std::memcpy(event + 12, packet + data_offset, size_t(data_size));
    } else {
        player_entry entry{};
        copy_text(entry.name, 32, reinterpret_cast<const char *>(packet + 12));
        entry.identifier = i16(identifier);
        library->known.push_back(entry);
        // The name takes a fixed 32 bytes here, not its own length as on the wire, so the
        // identifier is at 40 and the data at 42 for every player.
        event_header(library, event, LIBRARY_EVENT_PLAYER_JOINED, u16(42 + data_size));
        std::memcpy(event + 8, entry.name, 32);
        put_native_u16(event + 40, u16(identifier));
        std::memcpy(event + 42, packet + data_offset, size_t(data_size));
    }
    queue_event(library, event);
}

// Matters only while a join waits. The reason goes straight into the caller's message buffer; one
// too long for it, or without a NUL, leaves the message empty. The new join state then ends the
// loop in join_network_game.
void handle_refused(networking_library *library, const u8 *packet, i32 length)
{
    if (library->join_state != JOIN_WAITING) return;
    if (library->message && library->message_size > 0) {
        i32 reason = packet_text(packet, length, 8, library->message_size - 1);
        if (reason >= 0) copy_text(library->message, library->message_size, reinterpret_cast<const char *>(packet + 8));
        else library->message[0] = 0;
    }
    library->join_state = JOIN_REFUSED;
}

// A notice about this player itself counts as the end of the session: the game gets the
// disconnected event, and the known players are forgotten without an event for each.
void handle_player_left(networking_library *library, const u8 *packet, i32 length)
{
    if (length < 10 || (library->join_state != JOIN_ACCEPTED && library->join_state != JOIN_LEAVING)) return;
    i32 identifier = native_u16(packet + 8);
    if (identifier == library->local_player) {
        library->join_state = JOIN_ACCEPTED;
        disconnected(library);
        library->known.clear();
        return;
    }
    i32 index = player_index(library->known, identifier);
    if (index < 0) return;
    library->known.erase(library->known.begin() + index);
    u8 event[10];
    event_header(library, event, LIBRARY_EVENT_PLAYER_LEFT, 10);
    put_native_u16(event + 8, u16(identifier));
    queue_event(library, event);
}

void handle_host_data(networking_library *library, const u8 *packet, i32 length)
{
    i32 size = length - 8;
    if (size > MAXIMUM_HOST_DATA) return;
    u8 event[10 + MAXIMUM_HOST_DATA];
    event_header(library, event, LIBRARY_EVENT_HOST_DATA, u16(10 + size));
    put_native_u16(event + 8, u16(size));
    std::memcpy(event + 10, packet + 8, size_t(size));
    queue_event(library, event);
}

// ---------------------------------------------------------------- receiving

// A library packet (memory order) from source (a player's identifier on the
// host; the host's library on a client).
void handle_keep_alive(networking_library *library, i32 source, const u8 *packet, i32 length)
{
    protocol_endpoint endpoint = 0;
    i32 slot = -1;
    if (library->host) {
        slot = slot_of(library, source);
        if (slot >= 0) endpoint = library->host->slots[slot].endpoint;
    } else if (source == PACKET_TO_HOST) {
        endpoint = library->server_endpoint;
    }
    connection_record *record = endpoint ? record_of(endpoint) : nullptr;
    if (!record) return;
    record->speaks_keep_alive = true;
    if (slot < 0 || length < 10 || !(native_u16(packet + 8) & 1)) return;
    player_slot &entry = library->host->slots[slot];
    // Later keep-alives of a joined player carry bit 0 as well. Asking for both flags makes the
    // introductions happen once, as the slot goes from 3 to 1.
    if ((entry.flags & SLOT_JOINED) && (entry.flags & SLOT_AWAITING_COMPLETION)) {
        entry.flags &= u16(~SLOT_AWAITING_COMPLETION);
        introduce_to_everyone(library, source);
    }
}

// Types numbered up to LIBRARY_HOST_DATA_TO_HOST are requests to a host and the remaining ones are
// answers to a client, except the keep-alive, which goes both ways and is taken out first. A
// request counts only from a listed player.
void handle_library_packet(networking_library *library, i32 source, const u8 *packet, i32 length)
{
    u16 type = native_u16(packet) & 0x7FFF;
    if (type == LIBRARY_KEEP_ALIVE) return handle_keep_alive(library, source, packet, length);
    if (type <= LIBRARY_HOST_DATA_TO_HOST) {
        if (!library->host || player_index(library->host->players, source) < 0) return;
        if (type == LIBRARY_JOIN_REQUEST) handle_join_request(library, source, packet, length);
        else if (type == LIBRARY_PLAYER_DATA_CHANGED) handle_player_data_changed(library, source, packet, length);
        else handle_host_data_to_host(library, source, packet, length);
        return;
    }
    // Client packets come only from the host's library.
    if (source != PACKET_TO_HOST) return;
    switch (type) {
    case LIBRARY_NEW_PLAYER: handle_new_player(library, packet, length); break;
    case LIBRARY_REFUSED: handle_refused(library, packet, length); break;
    case LIBRARY_PLAYER_LEFT: handle_player_left(library, packet, length); break;
    case LIBRARY_HOST_DATA: handle_host_data(library, packet, length); break;
    case LIBRARY_HOST_CLOSING: disconnected(library); break;
    default: break;
    }
}

void deliver_status_events(networking_library *library)
{
    u8 event[MAXIMUM_PACKET_SIZE];
    for (;;) {
        i32 length = queue_take_packet(&library->client_status, event, false);
        if (length <= 0) return;
        if (library->game_callback) library->game_callback(library, event, length);
    }
}

// Takes a packet in wire order, for the library or for this machine's game, and changes it in
// place. The library bit in the type decides between the two.
void handle_locally(networking_library *library, i32 source, u8 *packet, i32 length)
{
    if (get_u16(packet) & LIBRARY_PACKET_BIT) {
        to_memory(packet);
        handle_library_packet(library, source, packet, length);
        return;
    }
    // A game packet turns to memory order here, once; one that is malformed
    // for its type never reaches the game.
    if (!game_packet_codec.byte_swap || !game_packet_codec.byte_swap(packet, length, true) ||
        !game_packet_codec.is_valid(packet, length)) {
        debug_trace("malformed game packet of %d bytes from %d dropped", length, source);
        return;
    }
    // Events the library queued from earlier packets (a player's changed record,
    // say) reach the game before this packet: the host's start must not overtake
    // the echo of the ready flag it followed on the wire.
    if (!library->join_waiting) deliver_status_events(library);
    if (library->game_callback) library->game_callback(library, packet, length);
}

void leave_after_corruption(networking_library *library);

void drain_client_incoming(networking_library *library)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    for (;;) {
        // A length of 0 ends the pass. Below 0 the stream can no longer be split into packets, so
        // the connection to the host is given up.
        i32 length = queue_take_packet(&library->client_incoming, packet, true);
        if (length == 0) return;
        if (length < 0) {
            leave_after_corruption(library);
            return;
        }
        handle_locally(library, packet[5], packet, length);
        if (library->state != LIBRARY_STATE_CONNECTED && library->state != LIBRARY_STATE_DISPOSING) return;
    }
}

// The host's switchboard. A packet for the host is handled here, one for a player or for all is
// put into outgoing queues. Those for all go back to their sender as well, and to the host's own
// player through its loop-back.
void drain_player(networking_library *library, i32 identifier)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    for (;;) {
        // Looked up on each round, since handling the last packet may have removed the player and
        // freed the slot.
        i32 slot = slot_of(library, identifier);
        if (slot < 0) return;
        i32 length = queue_take_packet(&library->host->slots[slot].incoming, packet, true);
        if (length == 0) return;
        if (length < 0) {
            remove_player(library, identifier);
            return;
        }
        // The sender byte is set from the player whose queue the packet came out of, whatever was
        // written there, so receivers see who really sent it.
        packet[5] = u8(identifier);
        u8 destination = packet[4];
        bool library_packet = get_u16(packet) & LIBRARY_PACKET_BIT;
        if (destination == PACKET_TO_HOST) {
            handle_locally(library, identifier, packet, length);
        } else if (library_packet) {
            // Library packets are the host's business alone: never passed on.
        } else if (destination == PACKET_TO_ALL) {
            std::vector<player_entry> players = library->host->players;
            for (const player_entry &entry : players) enqueue_for_player(library, entry.identifier, packet, length);
        } else if (player_index(library->host->players, destination) >= 0) {
            enqueue_for_player(library, destination, packet, length);
        }
    }
}

// ---------------------------------------------------------------- sending queues

// Sends a queue's contents on an endpoint; false when the connection failed.
bool send_queue(circular_queue *queue, protocol_endpoint endpoint)
{
    // Sends the ring in unbroken runs. With size 100, read 80 and write 10, the first run is the
    // 20 bytes up to the end; read then wraps to 0 and the second run is 10.
    while (queue_used(queue) > 0) {
        i32 run = queue->write > queue->read ? queue->write - queue->read : queue->size - queue->read;
        i32 sent = send_on_network_endpoint(endpoint, queue->buffer.data() + queue->read, run, 0);
        if (sent < 0 || sent > run) return false;
        // Nothing was taken: the transport has no room for now or the connection is closing. The
        // bytes stay in the queue for a later flush, and this is no failure.
        if (sent == 0) return true;
        queue->read = (queue->read + sent) % queue->size;
    }
    return true;
}

// A joiner sends client_outgoing, a host each player's outgoing queue. A failed send drops the
// connection; on a host that is remove_player, which waits and changes the list, hence the copy
// and the slot lookup per player.
void flush(networking_library *library)
{
    if (library->server_endpoint && queue_used(&library->client_outgoing)) {
        if (!send_queue(&library->client_outgoing, library->server_endpoint)) {
            close_network_endpoint(library->server_endpoint, false);
            return;
        }
    }
    if (!library->host) return;
    std::vector<player_entry> players = library->host->players;
    for (const player_entry &entry : players) {
        i32 slot = slot_of(library, entry.identifier);
        if (slot < 0) continue;
        player_slot &target = library->host->slots[slot];
        if (!target.endpoint) {
            // The host's own player has no connection: what was sent to it goes over into
            // client_incoming, from where it is read just as a joiner reads its stream.
            if (!queue_copy(&target.outgoing, &library->client_incoming)) debug_trace("loop-back queue full");
        } else if (!send_queue(&target.outgoing, target.endpoint)) {
            remove_player(library, entry.identifier);
        }
    }
}

// A pause of our own (a map loading, the process stopped) is no silence of
// the peers': what they sent meanwhile waits unread, so the time starts anew.
void hear_out_own_pause(networking_library *library)
{
    // last_idle is 0 before the first pass, when there is no gap to measure. After a gap counted
    // as a pause, say 5000 ms, a connection opened at 1000 counts as opened at 6000, so the pause
    // does not use up its time to join. This has to run before keep_alive_pass judges anyone.
    u32 now = machine_tick_count();
    if (library->last_idle && now - library->last_idle > KEEP_ALIVE_INTERVAL_MS)
        for (connection_record &record : connections)
            if ((record.flags & 1) && record.owner == library) {
                record.last_received = now;
                record.opened += now - library->last_idle;
            }
    library->last_idle = now;
}

// The slot a host's connection holds, or null.
player_slot *slot_of_connection(networking_library *library, const connection_record &record)
{
    if (!library->host || !record.endpoint) return nullptr;
    for (player_slot &slot : library->host->slots)
        if (slot.identifier >= 0 && slot.endpoint == record.endpoint) return &slot;
    return nullptr;
}

// A connection to the host must complete its join within the join's own
// time, and say something within the silence limit: whether or not it sends
// keep-alives, one that does neither is only holding a place.
bool join_overdue(networking_library *library, const connection_record &record, u32 now)
{
    // A connection without a slot is not judged here. With the default limit an unfinished join is
    // overdue once more than 30000 ms have passed.
    const player_slot *slot = slot_of_connection(library, record);
    if (!slot || join_complete(slot->flags)) return false;
    const u32 age = now - record.opened;
    return age > join_time_limit_ms || (!record.heard && age > SILENT_PEER_LIMIT_MS);
}

// Keeps each stream of ours talking, and drops one whose peer (one that
// sends keep-alives) has gone silent: a pulled cable or a machine that lost
// its power sends no close.
void keep_alive_pass(networking_library *library)
{
    const u32 now = machine_tick_count();
    // Players to drop are noted first and removed after the loop: remove_player pumps events and
    // frees records, which must not happen while the table is being walked.
    std::vector<i32> silent_players;
    bool host_silent = false;
    for (connection_record &record : connections) {
        if (!(record.flags & 1) || (record.flags & 6) || record.owner != library || !record.endpoint) continue;
        i32 identifier = -1;
        circular_queue *queue = nullptr;
        if (library->host) {
            for (i32 slot = 0; slot < LIBRARY_PLAYER_LIMIT; slot++)
                if (library->host->slots[slot].identifier >= 0 && library->host->slots[slot].endpoint == record.endpoint) {
                    identifier = library->host->slots[slot].identifier;
                    queue = &library->host->slots[slot].outgoing;
                }
        } else if (record.endpoint == library->server_endpoint) {
            queue = &library->client_outgoing;
        }
        if (!queue) continue;
        if (library->host && join_overdue(library, record, now)) {
            silent_players.push_back(identifier);
            continue;
        }
        // Sent only if nothing waits in the queue, since waiting packets show life by themselves.
        // A joiner already accepted repeats bit 0 each time, so a confirmation that found the
        // queue full still reaches the host.
        if (now - record.last_sent >= KEEP_ALIVE_INTERVAL_MS && queue_used(queue) == 0)
            send_keep_alive(library, library->host ? identifier : PACKET_TO_HOST,
                library->join_state == JOIN_ACCEPTED && !library->host ? 1 : 0);
        // A join in progress has a limit of its own.
        bool judged = library->host || library->join_state == JOIN_ACCEPTED;
        // Only a peer that has sent a keep-alive is held to the silence limit; one that does not
        // send them may be quiet and still be there.
        if (judged && record.speaks_keep_alive && now - record.last_received > SILENT_PEER_LIMIT_MS) {
            if (library->host) silent_players.push_back(identifier);
            else host_silent = true;
        }
    }
    for (i32 identifier : silent_players) {
        debug_trace("player %d silent, or not joined in time: removed", identifier);
        remove_player(library, identifier);
    }
    if (host_silent && library->server_endpoint) {
        debug_trace("the host silent for %u ms: connection dropped", SILENT_PEER_LIMIT_MS);
        close_network_endpoint(library->server_endpoint, false);
    }
}

// Empties client_incoming as well, so that the unreadable bytes are not met again in the next
// pass.
void leave_after_corruption(networking_library *library)
{
    debug_trace("corrupt queue from the host: leaving");
    if (library->server_endpoint) close_network_endpoint(library->server_endpoint, false);
    reset_queue(&library->client_incoming);
}

// ---------------------------------------------------------------- connection table and handlers

connection_record *record_of(protocol_endpoint endpoint)
{
    for (connection_record &record : connections)
        if ((record.flags & 1) && record.endpoint == endpoint) return &record;
    return nullptr;
}

i32 connections_in_use()
{
    i32 count = 0;
    for (const connection_record &record : connections)
        if (record.flags & 1) count++;
    return count;
}

connection_record *take_free_record(networking_library *owner)
{
    // The maximum binds accepted connections as well as joins.
    if (connections_in_use() >= maximum_connections) return nullptr;
    for (connection_record &record : connections) {
        if (record.flags & 1) continue;
        // Resets every field and starts the clocks now; ticks left at 0 would make a new
        // connection look silent and overdue from the start.
        record = connection_record();
        record.flags = 1;
        record.owner = owner;
        record.slot = -1;
        record.last_received = record.last_sent = record.opened = machine_tick_count();
        connections_used++;
        return &record;
    }
    return nullptr;
}

void free_connection_record(connection_record *record)
{
    record->flags = 0;
    record->owner = nullptr;
    record->endpoint = 0;
    record->slot = -1;
}


// The end of a connection once its close is complete, or when its accept failed; the record can be
// reused afterwards. A joiner forgets its endpoint and tells its game, a host takes the player out
// by player_gone, which also releases the waits that look at the slot.
void closed_step(connection_record *record)
{
    record->flags |= 4;
    networking_library *owner = record->owner;
    if (owner && !owner->hosting) {
        owner->server_endpoint = 0;
        disconnected(owner);
    } else if (owner && owner->host && record->endpoint) {
        for (i32 slot = 0; slot < LIBRARY_PLAYER_LIMIT; slot++)
            if (owner->host->slots[slot].endpoint == record->endpoint) player_gone(owner, slot);
    }
    free_connection_record(record);
}

// Moves what the stream holds into the connection's queue. A full queue
// leaves the rest with the transport, as TCP holds it, until the queue has
// been drained: a peer that falls a little behind is not dropped for it.
void receive_stream(connection_record *record, protocol_endpoint endpoint)
{
    networking_library *owner = record->owner;
    circular_queue *queue = nullptr;
    if (!owner->hosting) {
        queue = &owner->client_incoming;
    } else {
        for (i32 slot = 0; slot < LIBRARY_PLAYER_LIMIT && owner->host; slot++)
            if (owner->host->slots[slot].endpoint == endpoint) queue = &owner->host->slots[slot].incoming;
    }
    record->held = false;
    u8 buffer[MAXIMUM_PACKET_SIZE];
    for (;;) {
        // Asks for no more than the queue can take: with 100 bytes free at most 100 are read, so
        // queue_put finds room for what comes and the rest stays with the transport.
        i32 length = queue ? std::min<i32>(MAXIMUM_PACKET_SIZE, queue_free(queue)) : MAXIMUM_PACKET_SIZE;
        if (queue && length == 0) {
            // The peer is talking; we are the ones behind.
            record->held = true;
            record->last_received = machine_tick_count();
            return;
        }
        i32 result = protocol_receive(endpoint, buffer, &length);
        if (result == INET_ERROR_NO_DATA) break;
        if (result != 0) {
            debug_trace("Err %d on receive packet (dropping due to error)!", result);
            close_network_endpoint(endpoint, false);
            return;
        }
        if (!queue || !queue_put(queue, buffer, length)) {
            close_network_endpoint(endpoint, false);
            return;
        }
        if (length > 0) {
            record->last_received = machine_tick_count();
            record->heard = true;
        }
    }
}

// Takes up again the streams left waiting for room in their queues.
void receive_held_streams(networking_library *library)
{
    for (connection_record &record : connections)
        if ((record.flags & 1) && !(record.flags & 6) && record.owner == library && record.held && record.endpoint &&
            protocol_endpoint_valid(record.endpoint))
            receive_stream(&record, record.endpoint);
}

// Handles the events of one connection, on the host as well as on a joiner; context is its record.
// Events for a record already freed are ignored, because its owner is null by then.
void client_handler(protocol_endpoint endpoint, void *context, i32 code, i32 value, protocol_endpoint)
{
    connection_record *record = static_cast<connection_record *>(context);
    if (!(record->flags & 1)) return;
    networking_library *owner = record->owner;
    switch (code) {
    case NM_DATAGRAM_DATA: {
        // The library speaks only on streams: a stray datagram is dropped.
        u8 buffer[MAXIMUM_PACKET_SIZE + 1];
        i32 length = sizeof buffer;
        while (protocol_receive_datagram(endpoint, buffer, &length) == 0) length = sizeof buffer;
        break;
    }
    case NM_STREAM_DATA:
        receive_stream(record, endpoint);
        break;
    case NM_ACCEPT_COMPLETE:
        if (value != 0) {
            debug_trace("Got an error on accept complete: %d", value);
            closed_step(record);
            return;
        }
        record->endpoint = endpoint;
        for (i32 slot = 0; slot < LIBRARY_PLAYER_LIMIT && owner->host; slot++)
            if (owner->host->slots[slot].endpoint == endpoint) record->slot = i16(slot);
        break;
    case NM_ENDPOINT_DIED:
        // Only starts the close. The record is kept until the close-complete event below, where
        // closed_step does the cleaning up.
        close_network_endpoint(endpoint, true);
        break;
    case NM_CLOSE_COMPLETE:
        closed_step(record);
        break;
    default:
        break;
    }
}

// Connections that have not joined never keep a joiner out: when every
// place is taken, the oldest of them goes, one that never said a word before
// one that did. Its close completes at once, which frees its record and slot.
void make_room_for_a_joiner(networking_library *owner)
{
    // Acts only when slots or connections have run out. If a connection that spoke was opened at
    // 100 and a silent one at 500, the silent one goes although it is younger. Opening times are
    // compared by signed difference, so the order holds when the tick counter wraps.
    if (!owner->host) return;
    bool slot_free = false;
    for (const player_slot &slot : owner->host->slots) slot_free |= slot.identifier == -1;
    if (slot_free && connections_in_use() < maximum_connections) return;
    connection_record *oldest = nullptr;
    for (connection_record &record : connections) {
        if (!(record.flags & 1) || (record.flags & 6) || record.owner != owner || !record.endpoint) continue;
        const player_slot *slot = slot_of_connection(owner, record);
        if (!slot || join_complete(slot->flags)) continue;
        if (!oldest || (oldest->heard && !record.heard) ||
            (oldest->heard == record.heard && i32(record.opened - oldest->opened) < 0))
            oldest = &record;
    }
    if (!oldest) return;
    debug_trace("no room for a joiner: a connection that has not joined is dropped");
    close_network_endpoint(oldest->endpoint, false);
}

// Handles the listener's events. A joiner comes in by two steps: the connect request takes a
// record and accepts with client_handler as its handler, then the hand-off, whose cookie is the
// new endpoint, gives it a slot and an identifier.
void server_handler(protocol_endpoint endpoint, void *context, i32 code, i32 value, protocol_endpoint cookie)
{
    networking_library *owner = static_cast<networking_library *>(context);
    switch (code) {
    case NM_CONNECT_REQUEST: {
        if (accept_connections) make_room_for_a_joiner(owner);
        connection_record *record = accept_connections ? take_free_record(owner) : nullptr;
        i32 identifier = owner->host ? lowest_free_identifier(owner) : -1;
        if (!record || identifier < 0) {
            // The record was taken before the identifier proved missing, and would stay in use if
            // it were not given back.
            if (record) free_connection_record(record);
            debug_trace("Got a connect request, rejecting (allow: %d);g", accept_connections);
            protocol_reject_connection(endpoint);
            return;
        }
        i32 error = protocol_accept_connection(endpoint, client_handler, record);
        if (error) debug_trace("Err %d on ProtocolAcceptConnection!", error);
        return;
    }
    case NM_HANDOFF_COMPLETE: {
        if (value != 0 || !owner->host) return;
        owner->host->accepted++;
        i32 identifier = lowest_free_identifier(owner);
        if (!add_connected_player(owner, cookie, identifier)) close_network_endpoint(cookie, false);
        // Tells the joiner at once that this host sends keep-alives.
        else send_keep_alive(owner, identifier, 0);
        return;
    }
    case NM_ENDPOINT_DIED:
        protocol_close_endpoint(endpoint, true);
        return;
    case NM_CLOSE_COMPLETE:
        if (owner->host) {
            owner->host->listener = 0;
            owner->host->listening = false;
        }
        return;
    default:
        return;
    }
}

}  // namespace

// ---------------------------------------------------------------- messages

// The library's own words, for a program that has no string list loaded (a
// headless seat joins before any map is): a failure still says what failed.
static const char *const built_in_messages[] = {
    "Joining the game...", "Joining was cancelled.", "The host did not answer.", "Couldn't reach the host. Error:",
    "Couldn't host the game. Error:", "Out of memory for a player's queues.", "Out of memory for the host.",
    "Couldn't close the game cleanly.", "Couldn't leave the game cleanly.", "This game needs a password.",
    "The password is wrong.", "The host plays a newer version of the game.",
};

// Prefers the loaded string list and falls back to the built-in text at the same index: 2 gives
// "The host did not answer." An index that neither has gives an empty text, never null.
const char *networking_library_message(i32 index)
{
    const char *text = find_tag('stli', 'inns') == NONE ? "" : get_string_from_list(get_string_list('inns'), index);
    if ((!text || !*text) && index >= 0 && index < i32(std::size(built_in_messages))) return built_in_messages[index];
    return text ? text : "";
}

// ---------------------------------------------------------------- the endpoints under the library

protocol_endpoint open_network_endpoint(networking_library *owner, protocol_config config, u32 flags, i16 *error)
{
    // The handler's context differs by side: a listener gets the library, a joining connection its
    // own record. The record is taken before the endpoint opens, because it has to be passed along
    // as context, and is given back if the opening fails.
    protocol_endpoint endpoint = 0;
    i32 result = 0;
    if (flags & NETWORK_ENDPOINT_HOSTING) {
        result = protocol_open_endpoint(config, server_handler, owner, &endpoint, false);
        if (result == 0) set_accept_connections(true);
    } else {
        connection_record *record = take_free_record(owner);
        if (!record) {
            result = INET_ERROR_MEMORY;
        } else {
            result = protocol_open_endpoint(config, client_handler, record, &endpoint, true);
            if (result == 0) record->endpoint = endpoint;
            else free_connection_record(record);
        }
    }
    if (error) *error = i16(result);
    return result == 0 ? endpoint : 0;
}

void close_network_endpoint(protocol_endpoint endpoint, bool orderly)
{
    if (!protocol_endpoint_valid(endpoint)) {
        debug_trace("Trying to close and endpoint more than once..(ep: 0x%x)", endpoint);
        return;
    }
    // Marked before the close is started, as the close can complete at once and free the record;
    // marking it afterwards would touch a free one. A listener has no record to mark.
    if (connection_record *record = record_of(endpoint)) record->flags |= 2;
    i32 error = protocol_close_endpoint(endpoint, orderly);
    if (error) debug_trace("Err %d on ProtocolCloseEndpoint!", error);
}

i32 send_on_network_endpoint(protocol_endpoint endpoint, const void *data, i32 length, u32 flags)
{
    connection_record *record = record_of(endpoint);
    // A connection that is closing takes no more bytes. The answer 0 makes send_queue keep them
    // and not count it as a failure.
    if (!record || (record->flags & 6)) return 0;
    i32 sent = protocol_send(endpoint, data, length, flags | 2);
    if (sent > 0) record->last_sent = machine_tick_count();
    if (sent > length) debug_trace("got an invalid ProtocoLSend error: %d (length: %d)", sent, length);
    return sent;
}

void idle_network_endpoints(networking_library *owner)
{
    if (owner->host && owner->host->listener) protocol_idle(owner->host->listener);
    for (connection_record &record : connections)
        if ((record.flags & 1) && !(record.flags & 2) && record.owner == owner && record.endpoint)
            protocol_idle(record.endpoint);
}

// ---------------------------------------------------------------- the connection table

void reset_network_connections()
{
    // Records still in use belong to another library's live endpoints: they stay.
    connections_used = i16(connections_in_use());
    maximum_connections = 16;
}

void set_accept_connections(bool accept) { accept_connections = accept; }

void set_maximum_connections(i32 count)
{
    // One less than count, as the host's own player needs no connection: 8 gives 7, 1 or less
    // gives none, and anything above 16 is held at 15.
    maximum_connections = u16(std::max(0, std::min(count - 1, 15)));
}

i32 get_protocol_module_name(i32 index, char *name, tag *type)
{
    protocol_module_entry entry{};
    entry.record_size = 1;
    if (protocol_get_module_info(index, &entry) != 0) return 0;
    if (name) copy_text(name, 32, entry.name);
    if (type) *type = entry.type;
    return 1;
}

// ---------------------------------------------------------------- the library

networking_library *new_networking_library(i16 kind, i32 incoming_size, i32 outgoing_size,
                                           library_packet_callback game_callback, library_join_check join_check,
                                           i32 player_data_size, library_string_callback strings, u32 game_word_0,
                                           u32 game_word_1)
{
    // An introduction must fit one packet even with the longest name: 12 bytes of header and
    // numbers, 31 characters, a NUL and the data.
    if (player_data_size < 0 || player_data_size > MAXIMUM_PACKET_SIZE - 12 - 32) return nullptr;
    auto library = new networking_library();
    library->kind = kind;
    library->game_callback = game_callback;
    library->join_check = join_check;
    library->strings = strings;
    library->game_words[0] = game_word_0;
    library->game_words[1] = game_word_1;
    library->outgoing_size = outgoing_size;
    library->player_data_size = player_data_size;
    if (!create_queue(&library->client_incoming, "client incoming", incoming_size) ||
        !create_queue(&library->client_outgoing, "client outgoing", outgoing_size) ||
        !create_queue(&library->client_status, "client status", outgoing_size)) {
        delete library;
        return nullptr;
    }
    if (kind == LIBRARY_KIND_NETWORKED) reset_network_connections();
    library->state = LIBRARY_STATE_CREATED;
    return library;
}

// Leaves a running session first, which can take several seconds, and then cuts what is still
// open. The pointer is invalid afterwards; null is accepted.
void dispose_networking_library(networking_library *library)
{
    if (!library) return;
    if (library->state == LIBRARY_STATE_CONNECTED) {
        char message[256] = {};
        if (leave_network_game(library, message, sizeof message)) debug_trace("%s %d!", message, 0);
    }
    // No record may point at the freed object.
    for (connection_record &record : connections)
        if ((record.flags & 1) && record.owner == library) {
            if (protocol_endpoint_valid(record.endpoint)) protocol_close_endpoint(record.endpoint, false);
            free_connection_record(&record);
        }
    library->state = LIBRARY_STATE_NONE;
    delete library;
}

// Starts hosting; 1 on success, 0 with a message otherwise. All slots get their queues now, not
// when someone joins. The host's own player is not in the game yet: it comes in by
// join_network_game with local set.
i32 host_network_game(networking_library *library, protocol_config config, const char *password,
                      u32 game_identifier, char *message, i32 message_size)
{
    library->message = message;
    library->message_size = message_size;
    // Must exist before the listener opens, as server_handler turns connections away without it.
    library->host = std::make_unique<host_block>();
    host_block *host = library->host.get();
    for (i32 slot = 0; slot < LIBRARY_PLAYER_LIMIT; slot++) {
        char name[32];
        std::snprintf(name, sizeof name, "s incoming %d", slot);
        bool ok = create_queue(&host->slots[slot].incoming, name, library->outgoing_size);
        std::snprintf(name, sizeof name, "s outgoing %d", slot);
        ok = ok && create_queue(&host->slots[slot].outgoing, name, library->outgoing_size);
        host->slots[slot].data.assign(size_t(library->player_data_size), 0);
        if (!ok) {
            library->host.reset();
            write_message(library, 5);
            return 0;
        }
    }
    host->game_identifier = game_identifier;
    copy_text(host->password, sizeof host->password, password);
    library->hosting = true;
    if (library->kind == LIBRARY_KIND_NETWORKED) {
        i16 error = 0;
        host->listener = open_network_endpoint(library, config, NETWORK_ENDPOINT_HOSTING, &error);
        if (!host->listener) {
            library->host.reset();
            library->hosting = false;
            write_message(library, 4, error, true);
            return 0;
        }
        host->listening = true;
    }
    library->state = LIBRARY_STATE_CONNECTED;
    return 1;
}

// Joins and waits for the answer, pumping the library itself, so it can block for as long as
// join_time_limit_ms. Returns 1 when accepted. On 0 after the wait, library_join_state tells
// JOIN_REFUSED, where the message comes from the host's reason, from JOIN_WAITING, where no answer
// came.
i32 join_network_game(networking_library *library, protocol_config config, const char *name, const char *password,
                      const void *player_data, i32 data_size, char *message, i32 message_size, bool local)
{
    library->known.clear();
    copy_text(library->join_name, sizeof library->join_name, name);
    copy_text(library->join_password, sizeof library->join_password, password);
    library->message = message;
    library->message_size = message_size;
    if (message && message_size > 0) message[0] = 0;
    reset_queue(&library->client_incoming);
    reset_queue(&library->client_outgoing);
    reset_queue(&library->client_status);
    if (data_size != library->player_data_size) return 0;

    if (local) {
        // The host's own player: identifier 0, no endpoint.
        if (!library->host || slot_of(library, 0) >= 0) return 0;
        // The host's player takes a slot like a joiner's but with endpoint 0, so its request goes
        // through its own queues and meets the same password and game checks.
        add_connected_player(library, 0, 0);
        library->local_player = 0;
    } else if (library->kind == LIBRARY_KIND_NETWORKED) {
        i16 error = 0;
        protocol_endpoint endpoint = open_network_endpoint(library, config, 0, &error);
        if (!endpoint) {
            write_message(library, 3, error, true);
            return 0;
        }
        library->server_endpoint = endpoint;
    } else {
        library->local_player = -1;
    }
    // Says, ahead of the request, that this joiner sends keep-alives.
    if (library->server_endpoint) send_keep_alive(library, PACKET_TO_HOST, 0);

    library->join_state = JOIN_WAITING;
    if (library->state != LIBRARY_STATE_CONNECTED) library->state = LIBRARY_STATE_CONNECTED;
    u8 packet[MAXIMUM_PACKET_SIZE] = {};
    i32 name_length = i32(strnlen(library->join_name, 31));
    i32 password_length = i32(strnlen(library->join_password, 63));
    i32 length = 8 + name_length + 1 + password_length + 1 + data_size;
    set_header(packet, LIBRARY_PACKET_BIT | LIBRARY_JOIN_REQUEST, u16(length), PACKET_TO_HOST, 0);
    std::memcpy(packet + 8, library->join_name, size_t(name_length));
    std::memcpy(packet + 8 + name_length + 1, library->join_password, size_t(password_length));
    if (data_size) std::memcpy(packet + 8 + name_length + 1 + password_length + 1, player_data, size_t(data_size));
    send_library_packet(library, packet, 0, true);

    u32 start = machine_tick_count();
    library->join_waiting = true;
    while (library->join_state == JOIN_WAITING && machine_tick_count() - start < join_time_limit_ms && !quit_asked()) {
        idle_networking_library(library);
        if (library->join_state == JOIN_WAITING) pump_once(10);
        // closed_step has set server_endpoint to 0: the connection is gone and no answer can come,
        // so the full time is not waited out.
        if (!library->hosting && !library->server_endpoint && library->kind == LIBRARY_KIND_NETWORKED) break;
    }
    library->join_waiting = false;
    if (library->join_state == JOIN_ACCEPTED) return 1;
    i16 outcome = library->join_state;
    if (outcome == JOIN_WAITING) write_message(library, 2);
    // Gives up whatever the attempt opened. On a hosting library this ends the hosted game too, as
    // leave_network_game takes the host's way there.
    leave_network_game(library, nullptr, 0);
    // The caller can still tell a refusal from a time-out.
    library->join_state = outcome;
    library->state = LIBRARY_STATE_CREATED;
    return 0;
}

// Returns 0 when all was closed and 1 when not, the reverse of host_network_game and
// join_network_game. A null message keeps the buffer of the earlier call.
i32 leave_network_game(networking_library *library, char *message, i32 message_size)
{
    if (message) {
        library->message = message;
        library->message_size = message_size;
    }
    if (library->hosting && library->host) {
        host_block *host = library->host.get();
        u8 closing[8];
        std::vector<player_entry> players = host->players;
        for (const player_entry &entry : players) {
            set_header(closing, LIBRARY_PACKET_BIT | LIBRARY_HOST_CLOSING, 8, u8(entry.identifier), PACKET_TO_HOST);
            host_send(library, entry.identifier, closing);
        }
        // Sends the closing notices while the connections are still up; the closes below would
        // otherwise leave them in the queues.
        flush(library);
        if (host->listener) close_network_endpoint(host->listener, true);
        u32 start = machine_tick_count();
        while (host->listener && machine_tick_count() - start < 10000 && !quit_asked()) pump_once(10);
        while (!host->players.empty()) {
            player_entry newest = host->players.back();
            i32 slot = slot_of(library, newest.identifier);
            if (slot >= 0 && host->slots[slot].endpoint) {
                // Without the joined bit player_gone sends no departure notice: the others are
                // leaving as well and have been told that the host closes.
                host->slots[slot].flags &= u16(~1u);
                close_network_endpoint(host->slots[slot].endpoint, true);
                start = machine_tick_count();
                while (slot_of(library, newest.identifier) == slot && machine_tick_count() - start < 10000 &&
                       !quit_asked())
                    pump_once(10);
            }
            if (slot_of(library, newest.identifier) == slot && slot >= 0) {
                host->slots[slot].flags &= u16(~1u);
                player_gone(library, slot);
            }
        }
        bool left = !host->listener && host->players.empty();
        library->host.reset();
        library->hosting = false;
        set_accept_connections(false);
        library->state = LIBRARY_STATE_CREATED;
        if (!left) {
            write_message(library, 7);
            return 1;
        }
        return 0;
    }
    library->join_state = JOIN_LEAVING;
    if (library->server_endpoint) {
        flush(library);
        protocol_endpoint endpoint = library->server_endpoint;
        close_network_endpoint(endpoint, true);
        u32 start = machine_tick_count();
        while (library->server_endpoint && machine_tick_count() - start < 5000 && !quit_asked()) pump_once(10);
        if (library->server_endpoint) {
            write_message(library, 8);
            return 1;
        }
    }
    library->state = LIBRARY_STATE_CREATED;
    return 0;
}

// Common way out for what this machine's player sends. data is in memory order and carries its own
// length; a copy is swapped, so the caller's packet stays as it was. A joiner queues it for the
// host, while a host puts packets for itself or for all into its own player's incoming queue,
// where drain_player treats them like anyone's.
void send_library_packet(networking_library *library, const void *data, u32, bool library_packet)
{
    u8 packet[MAXIMUM_PACKET_SIZE];
    u16 length = native_u16(static_cast<const u8 *>(data) + 2);
    if (length < PACKET_HEADER_SIZE || length > MAXIMUM_PACKET_SIZE) return;
    std::memcpy(packet, data, length);
    packet[5] = library_packet ? PACKET_TO_HOST : u8(library->local_player);
    packet[6] = packet[7] = 0;
    if (library_packet) {
        to_wire(packet);
    } else if (!game_packet_codec.is_valid || !game_packet_codec.is_valid(packet, length) ||
               !game_packet_codec.byte_swap(packet, length, false)) {
        debug_trace("malformed game packet of type %d not sent", native_u16(packet));
        return;
    }
    if (!library->hosting) {
        // A lost packet would leave a gap the host cannot see, so a full queue ends the session.
        if (!queue_put(&library->client_outgoing, packet, length)) leave_network_game(library, nullptr, 0);
        return;
    }
    u8 destination = packet[4];
    if (destination == PACKET_TO_HOST || destination == PACKET_TO_ALL) {
        i32 slot = slot_of(library, library->local_player);
        if (slot >= 0 && !queue_put(&library->host->slots[slot].incoming, packet, length))
            debug_trace("host's own incoming queue full");
    } else if (player_index(library->host->players, destination) >= 0) {
        enqueue_for_player(library, destination, packet, length);
    }
}

void send_network_packet(networking_library *library, const void *packet, u32 flags)
{
    send_library_packet(library, packet, flags, false);
}

// One pass of the library, to be called again and again during a session. It sends what is queued,
// lets the endpoints work, hands events and packets to the game, relays for the others and sends
// again. Silent peers are judged last, after the pass has had its chance to read what arrived.
void idle_networking_library(networking_library *library)
{
    if (library->kind == LIBRARY_KIND_NETWORKED) {
        hear_out_own_pause(library);
        flush(library);
        idle_network_endpoints(library);
    }
    if (library->state == LIBRARY_STATE_CONNECTED || library->state == LIBRARY_STATE_DISPOSING) {
        deliver_status_events(library);
        drain_client_incoming(library);
        if (library->host) {
            std::vector<player_entry> players = library->host->players;
            for (const player_entry &entry : players) drain_player(library, entry.identifier);
            // What the host's own player sent while the others' packets were
            // handled (the commands it relays, stamped) goes on in this pass
            // too, not a whole pass later.
            drain_player(library, library->local_player);
        }
    }
    if (library->kind == LIBRARY_KIND_NETWORKED) {
        receive_held_streams(library);
        // What the host relayed while draining goes out now, not a pass later:
        // a joiner's command otherwise waits a whole frame of the host's.
        flush(library);
    }
    wire_pump_events();
    socket_poll_events(0);
    if (library->kind == LIBRARY_KIND_NETWORKED) keep_alive_pass(library);
}

void set_join_time_limit(u32 milliseconds) { join_time_limit_ms = milliseconds; }

// Null or an empty text takes the password away. It affects later join requests only; players
// already in are not asked again.
void set_host_password(networking_library *library, const char *password)
{
    if (!library || !library->host) return;
    copy_text(library->host->password, sizeof library->host->password, password ? password : "");
}

// Only queues the data; it takes effect when a later pass drains the queue.
// handle_host_data_to_host accepts it from the host's own player alone, so that player must have
// joined before.
void set_host_data(networking_library *library, const void *data, i32 length)
{
    if (length < 0 || length > MAXIMUM_HOST_DATA) return;
    u8 packet[8 + MAXIMUM_HOST_DATA];
    set_header(packet, LIBRARY_PACKET_BIT | LIBRARY_HOST_DATA_TO_HOST, u16(8 + length), PACKET_TO_HOST, 0);
    std::memcpy(packet + 8, data, size_t(length));
    send_library_packet(library, packet, 0, true);
}

// Asks the host to change this player's record. The game sees the change when the host sends the
// record back as an introduction of a known player.
void send_player_data_changed(networking_library *library, const void *data, i32 length)
{
    if (length != library->player_data_size) return;
    u8 packet[MAXIMUM_PACKET_SIZE];
    set_header(packet, LIBRARY_PACKET_BIT | LIBRARY_PLAYER_DATA_CHANGED, u16(10 + length), PACKET_TO_HOST, 0);
    put_native_u16(packet + 8, u16(library->local_player));
    std::memcpy(packet + 10, data, size_t(length));
    send_library_packet(library, packet, 0, true);
}

bool library_is_hosting(const networking_library *library) { return library && library->hosting; }
i32 library_local_player(const networking_library *library) { return library ? library->local_player : -1; }
i32 library_known_player_count(const networking_library *library) { return library ? i32(library->known.size()) : 0; }
i16 library_state(const networking_library *library) { return library ? library->state : i16(LIBRARY_STATE_NONE); }
i16 library_join_state(const networking_library *library) { return library ? library->join_state : i16(JOIN_ACCEPTED); }
// A position in the player list, which moves when others leave, while library_player_slot gives
// the fixed slot. With 0, 1 and 2 in slots 0 to 2, once 1 has left, player 2 is at position 1 and
// still in slot 2.
i32 library_find_player(const networking_library *library, i32 identifier)
{
    return library && library->host ? player_index(library->host->players, identifier) : -1;
}
i32 library_player_slot(const networking_library *library, i32 identifier)
{
    return library ? slot_of(library, identifier) : -1;
}
// Counts connections that have not joined yet as well, since each is listed as soon as it is
// accepted.
i32 library_host_player_count(const networking_library *library)
{
    return library && library->host ? i32(library->host->players.size()) : 0;
}
u16 library_host_port(const networking_library *library)
{
    return library && library->host ? inet_endpoint_port(library->host->listener) : 0;
}

// ---------------------------------------------------------------- the host's hand on other players
bool get_accept_connections() { return accept_connections; }

// The host passes a packet it builds itself directly to the handler for players' requests, so the
// record is stored and sent round in the same way. A joiner can change just its own record, by
// asking the host.
void change_library_player_data(networking_library *library, i32 identifier, const void *data, i32 length)
{
    if (!library || length != library->player_data_size) return;
    // The host's own record takes effect at once, as every other one it
    // changes does, rather than after a trip through its own queues: a
    // change made meanwhile would start from the older record and undo this.
    bool hosts = library->hosting && library->host;
    if (identifier == library->local_player && !hosts) return send_player_data_changed(library, data, length);
    if (!hosts) return;
    u8 packet[MAXIMUM_PACKET_SIZE];
    set_header(packet, LIBRARY_PACKET_BIT | LIBRARY_PLAYER_DATA_CHANGED, u16(10 + length), PACKET_TO_HOST, u8(identifier));
    put_native_u16(packet + 8, u16(identifier));
    std::memcpy(packet + 10, data, size_t(length));
    handle_player_data_changed(library, identifier, packet, 10 + length);
}

bool get_library_player_data(const networking_library *library, i32 identifier, void *data, i32 length)
{
    if (!library || !library->hosting || !library->host || length != library->player_data_size) return false;
    i32 slot = slot_of(library, identifier);
    // A player accepted but not yet confirmed already has its record here; before acceptance there
    // is none to give.
    if (slot < 0 || !(library->host->slots[slot].flags & SLOT_JOINED)) return false;
    const std::vector<u8> &stored = library->host->slots[slot].data;
    if (stored.size() != size_t(length)) return false;
    std::memcpy(data, stored.data(), size_t(length));
    return true;
}

void remove_library_player(networking_library *library, i32 identifier)
{
    // The host's own player is not removed this way; it goes when leave_network_game ends the
    // hosting. The removal may wait for up to 5 seconds.
    if (!library || !library->hosting || !library->host || identifier == library->local_player) return;
    remove_player(library, identifier);
}

// ---- for the test peers: bytes onto a joiner's stream as they are
// A misbehaving peer in the tests puts forged and corrupt bytes on the wire
// that the library would never send itself; they queue behind whole packets.
bool send_raw_library_bytes(networking_library *library, const void *data, i32 length)
{
    if (!library || library->hosting || library->state != LIBRARY_STATE_CONNECTED) return false;
    return queue_put(&library->client_outgoing, data, length);
}
