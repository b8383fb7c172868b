/*
 * Connects game endpoints over datagram and stream sockets and finds games on the local network. A
 * configuration holds where to go; opening an endpoint takes its settings from there, creates the
 * sockets and pumps events until they are ready. Socket events arrive at one handler, which finds
 * the endpoint by handle, does the internal work itself (probe answers, the swap of datagram
 * ports) and passes the rest to the owner's callback. Callbacks may close what is being worked on,
 * so handles are looked up again after them. Enumeration advances through repeated idle calls that
 * send probes and keep a list of answering hosts.
 */
#include "net/inet_module.h"
#include "net/wire_waits.h"

#include "foundation/errors.h"
#include "foundation/system.h"
#include "platform/sockets.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- helpers

void put_u32(u8 *at, u32 value)
{
    // The highest byte goes first, so the wire form does not depend on the machine's own byte
    // order: 0x0A000001 becomes 0A 00 00 01.
    at[0] = u8(value >> 24); at[1] = u8(value >> 16); at[2] = u8(value >> 8); at[3] = u8(value);
}
void put_u16(u8 *at, u16 value) { at[0] = u8(value >> 8); at[1] = u8(value); }
u32 get_u32(const u8 *at) { return (u32(at[0]) << 24) | (u32(at[1]) << 16) | (u32(at[2]) << 8) | u32(at[3]); }
// The bytes are promoted to int before the shift, so the high byte survives it: 0x13, 0x88 reads
// as 5000.
u16 get_u16(const u8 *at) { return u16((at[0] << 8) | at[1]); }

// Cuts the text to size - 1 characters and ends it. A null source gives an empty text; size must
// be at least 1, since the terminator is written in any case.
void copy_text(char *to, i32 size, const char *from)
{
    i32 length = 0;
    while (from && from[length] && length < size - 1) {
        to[length] = from[length];
        length++;
    }
    to[length] = 0;
}

// ---------------------------------------------------------------- configurations

struct inet_config {
    u32 generation = 0;
    bool in_use = false;
    u32 game_identifier = 0;
    u32 mode = INET_MODE_DATAGRAM | INET_MODE_STREAM;
    char host[256] = "localhost";
    // In host byte order. An active endpoint connects to it and a passive one binds to it, where 0
    // means any local address.
    u32 address = 0;
    u16 port = 0;
    char game_name[32] = {};
    // Shared scratch space: rebuild_config_string writes the text here and inet_idle_enumeration
    // receives datagrams into it, so nothing in it lasts from one call to the next.
    char string_buffer[1024] = {};
    // LAN enumeration
    struct found_game {
        u32 address;
        u16 port;
        u16 flags;  // bit 0 new
        // Tick of the latest reply from this host. The idle pass drops the entry once this is too
        // old.
        u32 heard;
        char name[32];
    };
    std::vector<found_game> found;
    // Replies taken during the current idle pass. They are merged into the found list and cleared
    // before any callback runs.
    std::vector<found_game> pending;
    lan_enumeration_callback enumeration_callback = nullptr;
    void *enumeration_context = nullptr;
    i32 enumeration_socket = -1;
    bool enumerating = false;
    u32 last_probe = 0;
    bool probed = false;
};

// Slots are reused but not removed, and holding records by pointer keeps them at one address while
// the list grows. No lock guards these tables, so calls and pumping belong on one thread; the name
// lookup worker does not touch them.
std::vector<std::unique_ptr<inet_config>> configs;
u32 config_generation = 1;

// Handles are slot + 1 in the low 12 bits, the slot's generation above: a
// disposed configuration's handle never reaches the next one in its slot.
inet_config *config_of(inet_config_handle handle)
{
    if (handle <= 0) return nullptr;
    // Low bits of zero wrap around to slot 0xFFFFFFFF, which the size test below refuses.
    u32 slot = u32(handle & 0xFFF) - 1;
    if (slot >= configs.size() || !configs[slot]->in_use) return nullptr;
    if ((configs[slot]->generation & 0x7FFFF) != (u32(handle) >> 12)) return nullptr;
    return configs[slot].get();
}

// Writes the whole text anew from the current fields. The chain stops at the first value that does
// not fit, which leaves the earlier fields in the buffer and returns false.
bool rebuild_config_string(inet_config *config)
{
    char *buffer = config->string_buffer;
    i32 size = i32(sizeof config->string_buffer);
    std::memset(buffer, 0, size_t(size));
    u32 type = INET_MODULE_TYPE, version = INET_VERSION, port = config->port;
    bool ok = set_config_value(buffer, size, "type", CONFIG_NUMBER, &type, 4) &&
              set_config_value(buffer, size, "version", CONFIG_NUMBER, &version, 4) &&
              set_config_value(buffer, size, "gameID", CONFIG_NUMBER, &config->game_identifier, 4) &&
              set_config_value(buffer, size, "gameName", CONFIG_STRING, config->game_name,
                               i32(std::strlen(config->game_name))) &&
              set_config_value(buffer, size, "mode", CONFIG_NUMBER, &config->mode, 4) &&
              set_config_value(buffer, size, "IPaddr", CONFIG_STRING, config->host, i32(std::strlen(config->host))) &&
              set_config_value(buffer, size, "IPport", CONFIG_NUMBER, &port, 4);
    if (!ok) debug_trace("Unable to build the config string into the config buffer!");
    return ok;
}

// ---------------------------------------------------------------- endpoints

bool answering_probes = true;

// One connection or listener. Records are reset in place when a slot is used again, so a pointer
// to one must not be kept across a callback or a pump; the handle is what tells the old endpoint
// from the new.
struct inet_endpoint {
    u32 generation = 0;
    bool in_use = false;
    bool open = false;
    u32 game_identifier = 0;
    // Longest time in ticks that one inet_send call may spend waiting for room, counted over the
    // whole call.
    u32 timeout = 5000;
    u32 mode = 0;
    // Mode bits of the sockets that are usable so far. inet_open_endpoint waits until they cover
    // the endpoint's mode.
    u32 ready = 0;
    inet_endpoint_callback callback = nullptr;
    void *context = nullptr;
    // While this is set, bytes arriving on the stream are the peer's datagram port and are not
    // reported to the callback as data.
    bool awaiting_port = false;
    u8 port_bytes[2] = {};
    i32 port_bytes_taken = 0;
    char game_name[32] = {};
    u32 local_address = 0;
    u16 local_port = 0;
    i32 sockets[2] = {-1, -1};  // [0] datagram, [1] stream
    bool active = false;
    // Set by socket_event when a connection is refused, and noticed by the wait loop in
    // inet_open_endpoint.
    i32 pending_error = 0;
    bool datagram_taken = false;  // a datagram receive happened since the last datagram event
};

std::vector<std::unique_ptr<inet_endpoint>> endpoints;
u32 endpoint_generation = 1;

// Gives null for a closed endpoint even when its slot is taken again, because the generation in
// the handle no longer matches. An event that arrives late is dropped this way.
inet_endpoint *endpoint_of(inet_endpoint_handle handle)
{
    if (handle <= 0) return nullptr;
    u32 slot = u32(handle & 0xFFF) - 1;
    if (slot >= endpoints.size() || !endpoints[slot]->in_use) return nullptr;
    if ((endpoints[slot]->generation & 0x7FFFF) != (u32(handle) >> 12)) return nullptr;
    return endpoints[slot].get();
}

inet_endpoint_handle new_endpoint()
{
    std::size_t slot = 0;
    while (slot < endpoints.size() && endpoints[slot]->in_use) slot++;
    // Slot + 1 has to fit in 12 bits, so 0xFFE is the last slot that can be used and 0 reports
    // that the table is full.
    if (slot >= 0xFFF) return 0;
    if (slot == endpoints.size()) endpoints.push_back(std::make_unique<inet_endpoint>());
    u32 generation = endpoint_generation++;
    *endpoints[slot] = inet_endpoint();
    // Set after the reset above, which would otherwise wipe it.
    endpoints[slot]->generation = generation;
    endpoints[slot]->in_use = true;
    // Generation 5 in slot 2 gives (5 << 12) | 3 = 20483. With 19 bits of generation above 12 bits
    // of slot the handle stays positive, and the lookups count on that when they refuse values of
    // 0 or less.
    return inet_endpoint_handle(((generation & 0x7FFFF) << 12) | u32(slot + 1));
}

// Gives the slot back without touching the sockets, so close_sockets has to run first or their
// numbers are lost at the next reset.
void free_endpoint(inet_endpoint *endpoint)
{
    endpoint->in_use = false;
    endpoint->open = false;
}

// Declared ahead because select_events registers it, while its body needs the helpers that follow.
void socket_event(void *context, i32 socket, u32 event, i32 error);

// The context the reactor hands back is the handle, never the record.
void *handle_context(inet_endpoint_handle handle) { return reinterpret_cast<void *>(std::intptr_t(handle)); }

void select_events(inet_endpoint_handle handle, i32 socket, u32 mask)
{
    socket_select_events(socket, mask, socket_event, handle_context(handle));
}

// Tells the peer over the stream which port our datagram socket has, high byte first. Used when
// both kinds are in play; the other side reads it in run_port_exchange.
void send_datagram_port(inet_endpoint *endpoint)
{
    u16 port = 0;
    socket_local_address(endpoint->sockets[0], nullptr, &port);
    u8 bytes[2];
    put_u16(bytes, port);
    socket_send(endpoint->sockets[1], bytes, 2);
}

// Reads the peer's two port bytes from the stream, then points the datagram socket at that port.
// It may be entered several times: the bytes taken so far are kept in the endpoint, and the next
// read event goes on from there.
void run_port_exchange(inet_endpoint *endpoint)
{
    // Each byte is taken as it comes: one left waiting for its partner would
    // wake every poll and hide the peer's close behind it for ever.
    while (endpoint->port_bytes_taken < 2) {
        // Asks for no more than the missing bytes, so game data sent right behind the port stays
        // in the stream for the callback.
        const i32 count = socket_receive(endpoint->sockets[1], endpoint->port_bytes + endpoint->port_bytes_taken,
                                         2 - endpoint->port_bytes_taken);
        if (count <= 0 || count > 2 - endpoint->port_bytes_taken) return;
        endpoint->port_bytes_taken += count;
    }
    endpoint->awaiting_port = false;
    u16 port = get_u16(endpoint->port_bytes);
    u32 peer_address = 0;
    u16 peer_port = 0;
    // Just the port comes from the message; the address is the one the stream is really connected
    // to.
    socket_peer_address(endpoint->sockets[1], &peer_address, &peer_port);
    debug_trace("Changed remote port for udp to: %d from: %d", port, peer_port);
    socket_connect(endpoint->sockets[0], peer_address, port);
    // Completes the ready bits, which ends the wait of a joiner in inet_open_endpoint.
    endpoint->ready |= INET_MODE_DATAGRAM | INET_MODE_STREAM;
}

// Replies to a probe that socket_event has already recognised by peeking.
void answer_probe(inet_endpoint *endpoint)
{
    u8 buffer[LAN_PROBE_SIZE + 1];
    u32 from_address = 0;
    u16 from_port = 0;
    // Received before answering_probes is looked at, so a probe leaves the queue even when answers
    // are turned off.
    i32 count = socket_receive_from(endpoint->sockets[0], buffer, sizeof buffer, &from_address, &from_port);
    if (count != LAN_PROBE_SIZE || !answering_probes) return;
    u8 reply[LAN_REPLY_HEADER_SIZE];
    // The reply is a bare header with no payload, and goes back to the address and port the probe
    // came from.
    build_lan_reply(reply, endpoint->game_identifier, INET_VERSION, endpoint->local_address, endpoint->local_port,
                    endpoint->game_name, 0, nullptr);
    socket_send_to(endpoint->sockets[0], reply, sizeof reply, from_address, from_port);
}

// Single entry point for the events of all endpoint sockets. It settles errors first, keeps
// handshake bytes and probes to itself, and turns what is left into callback messages.
void socket_event(void *context, i32 socket, u32 event, i32 error)
{
    inet_endpoint_handle handle = inet_endpoint_handle(std::intptr_t(context));
    inet_endpoint *endpoint = endpoint_of(handle);
    if (!endpoint) return;
    // An event for a socket that the endpoint no longer holds gets kind -1 and is ignored.
    i32 kind = socket == endpoint->sockets[1] ? 1 : socket == endpoint->sockets[0] ? 0 : -1;
    if (kind < 0) return;
    // A reset ends the connection, so it is handled as a close whatever event it came with.
    if (error == SOCKET_ERROR_RESET) event = SOCKET_EVENT_CLOSE;
    else if (error == SOCKET_ERROR_REFUSED) {
        // The callback is not told here: a refusal belongs to an open still in progress, which
        // reports it through its return value.
        endpoint->pending_error = INET_ERROR_REFUSED;
        return;
    } else if (error != SOCKET_OK) {
        return;
    }

    switch (event) {
    case SOCKET_EVENT_READ:
    case SOCKET_EVENT_OUT_OF_BAND: {
        if (kind == 1 && endpoint->awaiting_port) {
            run_port_exchange(endpoint);
            return;
        }
        i32 pending = socket_pending_bytes(socket);
        if (kind == 0) {
            // Every datagram is read whole into room one byte larger than a
            // probe: only an exact probe is answered here.
            if (pending == LAN_PROBE_SIZE) {
                u8 peek[LAN_PROBE_SIZE + 1];
                // This receive looks without taking, so a datagram that merely has the size of a
                // probe is still there for the callback.
                i32 count = socket_receive_from(socket, peek, sizeof peek, nullptr, nullptr, true);
                if (count == LAN_PROBE_SIZE && is_lan_probe(peek, count)) {
                    answer_probe(endpoint);
                    return;
                }
            }
            if (pending == 0) {
                // An empty datagram: take it so the next one wakes us.
                u8 byte;
                socket_receive_from(socket, &byte, 1, nullptr, nullptr);
                return;
            }
            // Cleared before the callback and set by inet_receive, so the test afterwards shows
            // whether the handler took a datagram.
            endpoint->datagram_taken = false;
            if (endpoint->callback) endpoint->callback(handle, endpoint->context, NM_DATAGRAM_DATA, pending & 0xFFFF, 0);
            // A datagram the handler left unread would hold every later one
            // back, probes included, and reads would never be asked for again:
            // it is taken here whatever the handler made of it.
            endpoint = endpoint_of(handle);
            // The handler may have closed the endpoint, which makes the lookup null, so both that
            // and the socket number are checked before anything is read.
            if (endpoint && endpoint->sockets[0] == socket && !endpoint->datagram_taken) {
                u8 unread[LAN_PROBE_SIZE + 1];
                socket_receive_from(socket, unread, sizeof unread, nullptr, nullptr);
            }
            return;
        }
        if (pending == 0) return;
        if (endpoint->callback) endpoint->callback(handle, endpoint->context, NM_STREAM_DATA, pending & 0xFFFF, 0);
        return;
    }
    case SOCKET_EVENT_CONNECT:
        // With a single kind of socket, connecting is all it takes to be ready. With both, a
        // connected stream first sends our datagram port, and its ready bit waits for the peer's
        // port in run_port_exchange.
        if (endpoint->mode != u32(INET_MODE_DATAGRAM | INET_MODE_STREAM)) endpoint->ready |= kind == 1 ? 2 : 1;
        else if (kind == 1) send_datagram_port(endpoint);
        return;
    case SOCKET_EVENT_ACCEPT:
        if (endpoint->callback) endpoint->callback(handle, endpoint->context, NM_CONNECT_REQUEST, 0, 0);
        return;
    case SOCKET_EVENT_WRITE:
        // With both kinds in use a writable stream does not count as ready, since the peer's
        // datagram port may still be on its way.
        if (endpoint->mode != u32(INET_MODE_DATAGRAM | INET_MODE_STREAM) || kind == 0)
            endpoint->ready |= kind == 1 ? 2 : 1;
        return;
    case SOCKET_EVENT_CLOSE:
        // The sockets and the handle stay as they are: the owner still has to call
        // inet_close_endpoint.
        if (endpoint->callback) endpoint->callback(handle, endpoint->context, NM_ENDPOINT_DIED, 0, 0);
        return;
    default:
        return;
    }
}

// Events are deselected before the close, so the reactor lets go of the number before the system
// can hand it out again. The flag passed for a stream is the reverse of orderly; a datagram socket
// passes false. Calling it twice does no harm, as closed entries are -1.
void close_sockets(inet_endpoint *endpoint, bool orderly)
{
    for (i32 kind = 0; kind < 2; kind++) {
        if (endpoint->sockets[kind] < 0) continue;
        socket_select_events(endpoint->sockets[kind], 0, nullptr, nullptr);
        socket_close(endpoint->sockets[kind], kind == 1 && !orderly);
        endpoint->sockets[kind] = -1;
    }
}

// Turns the host text into an address and port, and stores them in the configuration when all of
// it succeeded. It may block for up to 30000 ticks on a name, pumping events meanwhile, so the
// caller must look its handle up again.
i32 resolve_config_host(inet_config *config)
{
    // An empty host means the address is already set, as inet_bind_enumeration_item leaves it.
    if (!config->host[0]) return 0;
    u32 address = config->address;
    // Starts from the configured port because parse_host_text leaves it alone when the text has no
    // colon.
    u16 port = config->port;
    bool is_name = false;
    char name[256];
    i32 error = parse_host_text(config->host, &address, &port, &is_name, name, sizeof name);
    if (error) return error;
    if (is_name) {
        // The name is looked up on a worker while the wait keeps the events flowing.
        struct lookup {
            std::atomic<bool> done{false};
            bool found = false;
            u32 address = 0;
            char name[256];
        };
        // Owned jointly with the worker: if the wait gives up, the detached thread still has valid
        // memory to write its answer to.
        auto shared = std::make_shared<lookup>();
        copy_text(shared->name, sizeof shared->name, name);
        std::thread([shared] {
            shared->found = socket_resolve_name(shared->name, &shared->address);
            // Stored last. The atomic write makes found and address visible to the waiting thread
            // once it reads true.
            shared->done = true;
        }).detach();
        u32 start = machine_tick_count();
        while (!shared->done) {
            // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
            if (machine_tick_count() - start >= 30000) return INET_ERROR_UNRESOLVED;
            inet_pump(10);
        }
        if (!shared->found) return INET_ERROR_UNRESOLVED;
        address = shared->address;
    }
    config->address = address;
    config->port = port;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- config strings

i32 get_config_value(const char *text, const char *key, config_value_kind kind, void *value, i32 *size)
{
    // The text is a row of key=value fields parted by TABs. On entry *size is the room in value,
    // on success the bytes written, so a caller must set it again before the next call. Any
    // failure returns 0.
    if (!text || !key || !value || !size) return 0;
    std::size_t key_length = std::strlen(key);
    const char *field = text;
    const char *found = nullptr;
    while (*field) {
        // The '=' right after the key keeps a search for "game" from matching "gameID". Looking
        // just at field starts keeps text inside a value from matching as a key.
        if (std::strncmp(field, key, key_length) == 0 && field[key_length] == '=') {
            found = field + key_length + 1;
            break;
        }
        const char *tab = std::strchr(field, '\t');
        if (!tab) break;
        field = tab + 1;
    }
    if (!found) return 0;
    const char *end = std::strchr(found, '\t');
    // The last field has no TAB after it and runs to the end of the text.
    i32 length = end ? i32(end - found) : i32(std::strlen(found));
    switch (kind) {
    case CONFIG_STRING:
        // A string that does not fit with its terminator is refused rather than cut.
        if (length + 1 > *size) return 0;
        std::memcpy(value, found, size_t(length));
        static_cast<char *>(value)[length] = 0;
        *size = length + 1;
        return 1;
    case CONFIG_NUMBER: {
        if (*size < 4) return 0;
        u32 number = 0;
        for (i32 index = 0; index < length; index++)
            if (found[index] >= '0' && found[index] <= '9') number = number * 10 + u32(found[index] - '0');
        // Copied as bytes, so value needs no particular alignment.
        std::memcpy(value, &number, 4);
        *size = 4;
        return 1;
    }
    case CONFIG_BOOLEAN:
        if (*size < 1) return 0;
        *static_cast<u8 *>(value) = length > 0 && found[0] == 't' ? 1 : 0;
        *size = 1;
        return 1;
    case CONFIG_DATA: {
        // Two hex digits make one byte, so an odd count cannot be whole data.
        if (length & 1) {
            debug_trace("There are an odd number of characters in the data string (%s)", key);
            return 0;
        }
        if (length / 2 > *size) return 0;
        // Reads the upper-case digits that set_config_value writes: "0AFF" becomes the bytes 0x0A
        // and 0xFF.
        auto digit = [](char c) -> u8 {
            if (c >= '0' && c <= '9') return u8(c - '0');
            if (c >= 'A' && c <= 'F') return u8(c - 'A' + 10);
            return u8(c);
        };
        for (i32 index = 0; index < length / 2; index++)
            static_cast<u8 *>(value)[index] = u8((digit(found[2 * index]) << 4) + digit(found[2 * index + 1]));
        *size = length / 2;
        return 1;
    }
    }
    return 0;
}

i32 set_config_value(char *buffer, i32 buffer_size, const char *key, config_value_kind kind, const void *value,
                     i32 value_length)
{
    // Formats the value first, then replaces the field in place or appends it. The failure returns
    // all come before the first write to the buffer, so a 0 leaves the text as it was.
    if (!buffer || !key || buffer_size <= 0) return 0;
    // Large enough for the longest data value: 256 bytes make 512 digits and a terminator.
    char formatted[600];
    switch (kind) {
    case CONFIG_STRING: {
        // value_length is an upper limit for the text; a terminator found earlier ends it sooner.
        if (value_length < 0 || value_length >= i32(sizeof formatted)) return 0;
        const char *text = static_cast<const char *>(value);
        i32 length = 0;
        while (length < value_length && text[length]) length++;
        std::memcpy(formatted, text, size_t(length));
        formatted[length] = 0;
        break;
    }
    case CONFIG_NUMBER: {
        u32 number;
        std::memcpy(&number, value, 4);
        std::snprintf(formatted, sizeof formatted, "%ld", long(i32(number)));
        break;
    }
    case CONFIG_BOOLEAN:
        std::snprintf(formatted, sizeof formatted, "%s", *static_cast<const u8 *>(value) ? "true" : "false");
        break;
    case CONFIG_DATA: {
        if (value_length > 256 || value_length < 0) {
            debug_trace("Asked to stuff %d bytes of data.  We can only handle up to 256.", value_length);
            return 0;
        }
        static const char hex[] = "0123456789ABCDEF";
        for (i32 index = 0; index < value_length; index++) {
            u8 byte = static_cast<const u8 *>(value)[index];
            formatted[2 * index] = hex[byte >> 4];
            formatted[2 * index + 1] = hex[byte & 15];
        }
        formatted[2 * value_length] = 0;
        break;
    }
    default:
        return 0;
    }
    // Bounded by the buffer size, so a buffer without a terminator is noticed and refused on the
    // next line.
    i32 current = i32(strnlen(buffer, size_t(buffer_size)));
    if (current >= buffer_size) return 0;
    i32 value_size = i32(std::strlen(formatted));
    i32 key_length = i32(std::strlen(key));

    // Replace in place when the key is there.
    char *field = buffer;
    while (*field) {
        if (std::strncmp(field, key, size_t(key_length)) == 0 && field[key_length] == '=') {
            char *old_value = field + key_length + 1;
            char *old_end = std::strchr(old_value, '\t');
            if (!old_end) old_end = buffer + current;
            i32 old_size = i32(old_end - old_value);
            i32 tail = i32(buffer + current - old_end);
            // The total is the text without the old value, plus the new value and the terminator.
            // Changing a from 1 to 100 in "a=1", TAB, "b=2" needs 7 - 1 + 3 + 1 = 10 bytes.
            if (current - old_size + value_size + 1 > buffer_size) return 0;
            // The tail moves first, with its terminator, because a longer value would overwrite
            // it. The ranges can overlap, hence memmove.
            std::memmove(old_value + value_size, old_end, size_t(tail) + 1);
            std::memcpy(old_value, formatted, size_t(value_size));
            return 1;
        }
        char *tab = std::strchr(field, '\t');
        if (!tab) break;
        field = tab + 1;
    }
    // Append, with a TAB before it unless the text is empty (a trailing TAB is not doubled).
    bool separator = current > 0 && buffer[current - 1] != '\t';
    // Adding b=22 to "a=1" needs 3 + 1 for the TAB + 1 for the key + 1 for '=' + 2 + 1 for the
    // terminator = 9 bytes.
    i32 needed = current + (separator ? 1 : 0) + key_length + 1 + value_size + 1;
    if (needed > buffer_size) return 0;
    char *at = buffer + current;
    if (separator) *at++ = '\t';
    std::memcpy(at, key, size_t(key_length));
    at += key_length;
    *at++ = '=';
    std::memcpy(at, formatted, size_t(value_size));
    at[value_size] = 0;
    return 1;
}

// ---------------------------------------------------------------- host text

i32 parse_host_text(const char *text, u32 *address, u16 *port, bool *is_name, char *name_out, i32 name_size)
{
    // A local copy, because the colon is overwritten to split the host from the port.
    char host[256];
    copy_text(host, sizeof host, text);
    *is_name = false;
    if (name_out && name_size > 0) name_out[0] = 0;
    // *port is written once its digits pass, even if the host part fails afterwards.
    // resolve_config_host therefore passes local variables and stores them on success.
    if (char *colon = std::strchr(host, ':')) {
        *colon = 0;
        u32 value = 0;
        const char *digits = colon + 1;
        if (!*digits) return INET_ERROR_UNRESOLVED;
        for (; *digits; digits++) {
            if (*digits < '0' || *digits > '9') return INET_ERROR_UNRESOLVED;
            value = value * 10 + u32(*digits - '0');
            // Checked after each digit, so a long row of digits is refused before the value can
            // overflow.
            if (value > 65535) return INET_ERROR_UNRESOLVED;
        }
        *port = u16(value);
    }
    // A leading digit commits the text to being a dotted address: any other character then makes
    // it an error, and it is not tried as a name.
    if (host[0] >= '0' && host[0] <= '9') {
        // Parts that are not given stay zero: "10.1" gives 0x0A010000.
        u32 parts[4] = {};
        i32 count = 1;
        bool digit_seen = false;
        for (const char *at = host; *at; at++) {
            if (*at == '.') {
                // A dot needs a digit before it, so "10..1" fails, and a fourth dot would start a
                // fifth part. The count is checked before that part is written, which keeps the
                // index within the array.
                if (!digit_seen || ++count > 4) return INET_ERROR_UNRESOLVED;
                digit_seen = false;
            } else if (*at >= '0' && *at <= '9') {
                parts[count - 1] = parts[count - 1] * 10 + u32(*at - '0');
                if (parts[count - 1] > 255) return INET_ERROR_UNRESOLVED;
                digit_seen = true;
            } else {
                return INET_ERROR_UNRESOLVED;
            }
        }
        // Catches a dot at the end, as in "10.0.".
        if (!digit_seen) return INET_ERROR_UNRESOLVED;
        // Fewer than four parts fill from the top, as they always have.
        *address = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
        return 0;
    }
    // Reached with an empty text or one that holds just a port, such as ":5000".
    if (!host[0]) return INET_ERROR_UNRESOLVED;
    *is_name = true;
    if (name_out) copy_text(name_out, name_size, host);
    return 0;
}

// ---------------------------------------------------------------- LAN probe and reply

void build_lan_probe(u8 *buffer)
{
    // Fills the probe with one repeated four-byte word. LAN_PROBE_SIZE must be a multiple of four,
    // or the last step would write past the buffer.
    for (i32 index = 0; index < LAN_PROBE_SIZE; index += 4) {
        buffer[index] = 0xFA; buffer[index + 1] = 0xFB; buffer[index + 2] = 0xFC; buffer[index + 3] = 0xFD;
    }
}

bool is_lan_probe(const u8 *data, i32 length)
{
    // Checked first, since the comparison below reads LAN_PROBE_SIZE bytes without looking at the
    // length again.
    if (length != LAN_PROBE_SIZE) return false;
    static const u8 word[4] = {0xFA, 0xFB, 0xFC, 0xFD};
    for (i32 index = 0; index < LAN_PROBE_SIZE; index += 4)
        if (std::memcmp(data + index, word, 4) != 0) return false;
    return true;
}

i32 build_lan_reply(u8 *buffer, u32 game_identifier, u32 version, u32 address, u16 port, const char *game_name,
                    u32 payload_length, const void *payload)
{
    // Clearing the header zeroes the two bytes at offset 18, which are not set below, and the rest
    // of the name field, so no leftover memory goes out on the wire. The buffer must hold the
    // header and the payload.
    std::memset(buffer, 0, LAN_REPLY_HEADER_SIZE);
    put_u32(buffer, LAN_REPLY_MAGIC);
    put_u32(buffer + 4, game_identifier);
    put_u32(buffer + 8, version);
    put_u32(buffer + 12, address);
    put_u16(buffer + 16, port);
    copy_text(reinterpret_cast<char *>(buffer + 20), 32, game_name);
    put_u32(buffer + 52, payload_length);
    if (payload_length && payload) std::memcpy(buffer + LAN_REPLY_HEADER_SIZE, payload, payload_length);
    return LAN_REPLY_HEADER_SIZE + i32(payload_length);
}

bool read_lan_reply(const u8 *data, i32 length, lan_reply *reply)
{
    // Comes before the field reads, which all lie within the header.
    if (length < LAN_REPLY_HEADER_SIZE) return false;
    if (get_u32(data) != LAN_REPLY_MAGIC) return false;
    // The name is later copied as a C string, so a reply with no terminator in its 32 bytes is
    // refused here.
    if (!std::memchr(data + 20, 0, 32)) return false;
    reply->magic = LAN_REPLY_MAGIC;
    reply->game_identifier = get_u32(data + 4);
    reply->version = get_u32(data + 8);
    reply->address = get_u32(data + 12);
    reply->port = get_u16(data + 16);
    reply->reserved = get_u16(data + 18);
    std::memcpy(reply->game_name, data + 20, 32);
    reply->payload_length = get_u32(data + 52);
    return true;
}

// ---------------------------------------------------------------- configurations

i32 inet_create_config(const char *config_string, u32 game_identifier, const char *game_name,
                       inet_config_handle *handle)
{
    *handle = 0;
    std::size_t slot = 0;
    while (slot < configs.size() && configs[slot]->in_use) slot++;
    // Same limit as for endpoints: slot + 1 must fit in the low 12 bits of the handle.
    if (slot >= 0xFFF) return INET_ERROR_MEMORY;
    if (slot == configs.size()) configs.push_back(std::make_unique<inet_config>());
    inet_config *config = configs[slot].get();
    *config = inet_config();
    config->generation = config_generation++;
    config->game_identifier = game_identifier;
    // Derives a default port from 1024 to 32759, the same for each host and joiner of one game.
    // Identifier 100000 leaves 4792 after division by 31736, which gives port 5816.
    config->port = u16(1024 + game_identifier % 31736);
    copy_text(config->game_name, sizeof config->game_name, game_name);
    // A given text has to carry all seven fields with the expected type and version, and its
    // values replace the arguments and defaults above.
    if (config_string) {
        u32 type = 0, version = 0, number = 0;
        i32 size = 4;
        bool ok = get_config_value(config_string, "type", CONFIG_NUMBER, &type, &size) && type == INET_MODULE_TYPE;
        size = 4;
        ok = ok && get_config_value(config_string, "version", CONFIG_NUMBER, &version, &size) &&
             version == INET_VERSION;
        size = 4;
        ok = ok && get_config_value(config_string, "gameID", CONFIG_NUMBER, &config->game_identifier, &size);
        // Read into a larger buffer and then cut to the field; read directly into the field, a
        // longer name would be refused.
        char name[256];
        size = sizeof name;
        ok = ok && get_config_value(config_string, "gameName", CONFIG_STRING, name, &size);
        if (ok) copy_text(config->game_name, sizeof config->game_name, name);
        size = 4;
        ok = ok && get_config_value(config_string, "mode", CONFIG_NUMBER, &config->mode, &size);
        size = sizeof config->host;
        ok = ok && get_config_value(config_string, "IPaddr", CONFIG_STRING, config->host, &size);
        size = 4;
        ok = ok && get_config_value(config_string, "IPport", CONFIG_NUMBER, &number, &size) && number <= 65535;
        // in_use is still false at this point, so the half-filled slot is free for the next call.
        if (!ok) return INET_ERROR_BAD_CONFIG;
        config->port = u16(number);
        // Bits outside the two known modes are dropped. If nothing is left, inet_open_endpoint
        // refuses the configuration.
        config->mode &= INET_MODE_DATAGRAM | INET_MODE_STREAM;
    }
    config->in_use = true;
    *handle = inet_config_handle(((config->generation & 0x7FFFF) << 12) | u32(slot + 1));
    return 0;
}

void inet_dispose_config(inet_config_handle handle)
{
    if (inet_config *config = config_of(handle)) {
        // Ended while the handle is still valid, because the call looks it up; this is what closes
        // the enumeration socket.
        if (config->enumerating) inet_end_enumeration(handle);
        config->in_use = false;
    }
}

bool inet_config_valid(inet_config_handle handle) { return config_of(handle) != nullptr; }

i32 inet_get_config_string(inet_config_handle handle, char *buffer, i32 *length)
{
    inet_config *config = config_of(handle);
    if (!config) return -1008;
    rebuild_config_string(config);
    // Counts the terminator. When the buffer is too small, *length gets this number, so the caller
    // can try again with enough room.
    i32 needed = i32(std::strlen(config->string_buffer)) + 1;
    if (needed > *length) {
        *length = needed;
        return INET_ERROR_STRING_TOO_LONG;
    }
    std::memcpy(buffer, config->string_buffer, size_t(needed));
    *length = needed;
    return 0;
}

void inet_set_config_host(inet_config_handle handle, const char *host)
{
    if (inet_config *config = config_of(handle)) copy_text(config->host, sizeof config->host, host);
}

void inet_set_config_mode(inet_config_handle handle, u32 mode)
{
    if (inet_config *config = config_of(handle)) config->mode = mode & 3;
}

void inet_set_config_port(inet_config_handle handle, u16 port)
{
    if (inet_config *config = config_of(handle)) config->port = port;
}

u16 inet_config_port(inet_config_handle handle)
{
    inet_config *config = config_of(handle);
    return config ? config->port : 0;
}

// ---------------------------------------------------------------- endpoints

void inet_pump(i32 milliseconds)
{
    // Handlers run inside these calls and may close endpoints or dispose configurations, so
    // pointers taken before a pump must be fetched again after it.
    wire_pump_events();
    socket_poll_events(milliseconds);
}

// One switch for all endpoints. Probes are still taken off the socket while it is off.
void inet_answer_probes(bool on) { answering_probes = on; }

bool inet_endpoint_valid(inet_endpoint_handle handle) { return endpoint_of(handle) != nullptr; }

u16 inet_endpoint_port(inet_endpoint_handle handle)
{
    inet_endpoint *endpoint = endpoint_of(handle);
    return endpoint ? endpoint->local_port : 0;
}

void inet_set_timeout(inet_endpoint_handle handle, u32 milliseconds)
{
    if (inet_endpoint *endpoint = endpoint_of(handle)) endpoint->timeout = milliseconds;
}

// Opens a listener, or with active set connects to the configured host, and returns when the
// endpoint is usable. An active open blocks while it pumps events, so callbacks can run before
// *out is filled in. On failure *out stays 0 and the sockets are closed.
i32 inet_open_endpoint(inet_config_handle config_handle, inet_endpoint_callback callback, void *context,
                       inet_endpoint_handle *out, bool active)
{
    *out = 0;
    inet_config *config = config_of(config_handle);
    if (!config) return -1008;
    if (active) {
        i32 error = resolve_config_host(config);
        if (error) return error;
        // Resolving a name pumps events, and a handler may have disposed the configuration
        // meanwhile.
        config = config_of(config_handle);
        if (!config) return -1008;
    }
    u32 mode = config->mode & 3;
    if (!mode) return INET_ERROR_BAD_CONFIG;
    inet_endpoint_handle handle = new_endpoint();
    if (!handle) return INET_ERROR_MEMORY;
    inet_endpoint *endpoint = endpoint_of(handle);
    endpoint->timeout = 5000;
    endpoint->mode = mode;
    // With both kinds of socket the peers first swap datagram ports over the stream.
    endpoint->awaiting_port = mode == 3;
    endpoint->game_identifier = config->game_identifier;
    endpoint->active = active;
    endpoint->callback = callback;
    endpoint->context = context;
    // A passive endpoint listens on the configured address, any unless set.
    u32 bind_address = active ? 0 : config->address;
    // An active endpoint binds to port 0, which lets the system choose.
    u16 port = active ? 0 : config->port;

    auto fail = [&](i32 error) {
        close_sockets(endpoint, false);
        free_endpoint(endpoint);
        return error;
    };
    // A stream on a port the system chose takes the port the system gave its
    // datagram socket, which a stream of another program may already hold: it
    // then starts again on another port, a few times. A host on port 0 is no
    // different from a joiner here.
    constexpr i32 PORT_ATTEMPTS = 8;
    const bool port_chosen_by_system = port == 0;
    // The datagram socket comes first because the stream is then bound to the port it was given.
    for (i32 kind = 0, attempt = 1; kind < 2; kind++) {
        if (!(mode & (1u << kind))) continue;
        i32 socket = socket_open(kind == 0 ? SOCKET_DATAGRAM : SOCKET_STREAM);
        if (socket < 0) return fail(INET_ERROR_SOCKET);
        endpoint->sockets[kind] = socket;
        // Skipped just for an active bind to port 0, where the system picks a free port anyway.
        if (!active || port != 0) socket_set_reuse_address(socket);
        if (!socket_bind(socket, bind_address, port)) {
            if (!(port_chosen_by_system && mode == 3 && kind == 1 && attempt < PORT_ATTEMPTS))
                return fail(INET_ERROR_SOCKET);
            close_sockets(endpoint, false);
            // The ready bit was earned by the datagram socket that has just been closed.
            endpoint->ready = 0;
            port = 0;
            // The loop's own increment brings this back to 0, so both sockets are made anew.
            kind = -1;
            attempt++;
            continue;
        }
        if (kind == 1) socket_set_no_delay(socket);
        else endpoint->ready |= INET_MODE_DATAGRAM;  // a datagram socket can send at once
        // Read back from the socket because the system may have chosen the port.
        socket_local_address(socket, &endpoint->local_address, &endpoint->local_port);
        // The stream shares the datagram socket's port.
        port = endpoint->local_port;
        // Asked for before connecting, so the handler is in place when the connection completes or
        // is refused.
        select_events(handle, socket, (!active && kind == 1) ? (SOCKET_EVENT_ACCEPT | SOCKET_EVENT_CONNECT |
                                                                 SOCKET_EVENT_CLOSE)
                                                              : SOCKET_EVENTS_ALL);
        if (active) {
            // A datagram socket is connected too, which fixes where it sends. With both kinds in
            // use run_port_exchange later points it at the port the peer names.
            if (!socket_connect(socket, config->address, config->port)) return fail(INET_ERROR_SOCKET);
        } else if (kind == 1) {
            if (!socket_listen(socket, 4)) return fail(INET_ERROR_SEND);
        }
    }
    endpoint->open = true;
    copy_text(endpoint->game_name, sizeof endpoint->game_name, config->game_name);
    if (!active) endpoint->ready = mode;  // a listener is usable at once

    u32 start = machine_tick_count();
    for (;;) {
        // A callback run by the pump may have closed the endpoint, so it is looked up on each turn
        // and the old pointer is not used again.
        endpoint = endpoint_of(handle);
        if (!endpoint) return INET_ERROR_REFUSED;
        // A listener passes at once. A joiner with both kinds already has its datagram bit and
        // waits here for the stream bit, which comes with the peer's port.
        if ((endpoint->ready & mode) == mode) break;
        if (endpoint->pending_error || machine_tick_count() - start >= 30000) {
            endpoint->open = false;
            close_sockets(endpoint, false);
            free_endpoint(endpoint);
            return INET_ERROR_REFUSED;
        }
        inet_pump(10);
    }
    *out = handle;
    return 0;
}

i32 inet_close_endpoint(inet_endpoint_handle handle, bool orderly)
{
    inet_endpoint *endpoint = endpoint_of(handle);
    if (!endpoint) return -1005;
    close_sockets(endpoint, orderly);
    bool was_open = endpoint->open;
    endpoint->open = false;
    // Saved before the record is freed. The callback comes last, when the handle is already
    // invalid, so it may open a new endpoint in the same slot.
    inet_endpoint_callback callback = endpoint->callback;
    void *context = endpoint->context;
    free_endpoint(endpoint);
    if (was_open && callback) callback(handle, context, NM_CLOSE_COMPLETE, 0, 0);
    return 0;
}

// Takes one waiting connection from a listener and gives it an endpoint of its own. The new
// endpoint inherits the listener's mode, game and name; both callbacks hear the result, the
// listener's first.
i32 inet_accept_connection(inet_endpoint_handle listener_handle, inet_endpoint_callback callback, void *context)
{
    inet_endpoint *listener = endpoint_of(listener_handle);
    if (!listener || listener->sockets[1] < 0) return -1005;
    inet_endpoint_handle handle = new_endpoint();
    if (!handle) return INET_ERROR_MEMORY;
    listener = endpoint_of(listener_handle);
    inet_endpoint *endpoint = endpoint_of(handle);
    endpoint->mode = listener->mode;
    endpoint->awaiting_port = listener->mode == 3;
    // The identifier, name, address and port copied here are what answer_probe sends, so a probe
    // that reaches the new datagram socket draws the same reply as one that reaches the listener.
    endpoint->game_identifier = listener->game_identifier;
    endpoint->callback = callback;
    endpoint->context = context;
    copy_text(endpoint->game_name, sizeof endpoint->game_name, listener->game_name);
    endpoint->local_address = listener->local_address;
    endpoint->local_port = listener->local_port;

    i32 error = 0;
    i32 stream = socket_accept(listener->sockets[1], nullptr, nullptr);
    if (stream < 0) {
        error = INET_ERROR_SOCKET;
    } else {
        endpoint->sockets[1] = stream;
        socket_set_no_delay(stream);
        u32 local_address = 0;
        u16 local_port = 0;
        socket_local_address(stream, &local_address, &local_port);
        if (endpoint->mode & INET_MODE_DATAGRAM) {
            i32 datagram = socket_open(SOCKET_DATAGRAM);
            // The comma expression sets the option and then yields false, so the condition goes on
            // to the bind. Address reuse is needed because the listener's own datagram socket
            // already holds this port.
            if (datagram < 0 || (socket_set_reuse_address(datagram), false) ||
                !socket_bind(datagram, local_address, local_port)) {
                // Stored although the bind failed, so that close_sockets below closes it.
                if (datagram >= 0) endpoint->sockets[0] = datagram;
                error = INET_ERROR_SOCKET;
            } else {
                endpoint->sockets[0] = datagram;
                select_events(handle, datagram, SOCKET_EVENTS_ALL);
            }
        }
        if (!error) {
            select_events(handle, stream, SOCKET_EVENTS_ALL);
            // With both kinds in use the stream bit is held back until the peer's datagram port
            // has been read.
            endpoint->ready = endpoint->mode == 3 ? INET_MODE_DATAGRAM : endpoint->mode;
            endpoint->open = true;
            // Each side sends its port unasked: the accepting side here, the joining side when its
            // stream connects.
            if (endpoint->mode == 3) send_datagram_port(endpoint);
        }
    }
    if (error) {
        // The failure reaches both sides, and the new endpoint is gone.
        close_sockets(endpoint, false);
        free_endpoint(endpoint);
        // Looked up afresh, because the listener's record may be gone by now. The new endpoint's
        // callback gets handle 0, as there is nothing left to refer to.
        if (inet_endpoint *parent = endpoint_of(listener_handle))
            if (parent->callback) parent->callback(listener_handle, parent->context, NM_HANDOFF_COMPLETE, error, 0);
        if (callback) callback(0, context, NM_ACCEPT_COMPLETE, error, listener_handle);
        return error;
    }
    // The listener hears of the hand-off before the new endpoint starts.
    if (inet_endpoint *parent = endpoint_of(listener_handle))
        if (parent->callback) parent->callback(listener_handle, parent->context, NM_HANDOFF_COMPLETE, 0, handle);
    // The listener's callback may have closed the new endpoint, which then gets no completion
    // message.
    if (callback && endpoint_of(handle)) callback(handle, context, NM_ACCEPT_COMPLETE, 0, listener_handle);
    return 0;
}

i32 inet_reject_connection(inet_endpoint_handle listener_handle)
{
    inet_endpoint *listener = endpoint_of(listener_handle);
    if (!listener || listener->sockets[1] < 0) return -1005;
    // A waiting connection can be turned away just by accepting and then closing it; left alone it
    // would stay in the listener's queue. With none waiting the call still returns 0.
    i32 stream = socket_accept(listener->sockets[1], nullptr, nullptr);
    if (stream >= 0) socket_close(stream, true);
    return 0;
}

i32 inet_send(inet_endpoint_handle handle, const void *data, i32 length, u32 flags, bool datagram)
{
    inet_endpoint *endpoint = endpoint_of(handle);
    if (!endpoint) return -1005;
    i32 socket = endpoint->sockets[datagram ? 0 : 1];
    if (socket < 0 || length < 0) return INET_ERROR_SEND;
    i32 sent = 0;
    u32 start = machine_tick_count();
    // Goes on after partial sends. If 600 of 1000 bytes are taken and the socket is then full, a
    // call without flag bit 0 returns 600; with the bit it waits for room and sends the rest.
    while (sent < length) {
        i32 result = socket_send(socket, static_cast<const u8 *>(data) + sent, length - sent);
        if (result < 0) return result;
        sent += result;
        if (result == 0) {
            if (!(flags & 1)) break;
            // The remaining wait shrinks with each round, so many small waits together cannot
            // exceed the timeout.
            u32 elapsed = machine_tick_count() - start;
            if (elapsed >= endpoint->timeout || !socket_wait_writable(socket, i32(endpoint->timeout - elapsed)))
                return INET_ERROR_SEND;
        }
    }
    return sent;
}

i32 inet_receive(inet_endpoint_handle handle, void *buffer, i32 *length, bool datagram)
{
    inet_endpoint *endpoint = endpoint_of(handle);
    if (!endpoint) return -1005;
    i32 socket = endpoint->sockets[datagram ? 0 : 1];
    if (socket < 0) return INET_ERROR_NO_DATA;
    // Tells socket_event that the handler dealt with the datagram. Without it the handler's next
    // datagram would be taken and thrown away.
    if (datagram) endpoint->datagram_taken = true;
    i32 result = datagram ? socket_receive_from(socket, buffer, *length, nullptr, nullptr)
                          : socket_receive(socket, buffer, *length);
    // An empty datagram is reported as no data, while a stream result of 0 is a success with
    // *length set to 0.
    if (result == 0 && datagram) return INET_ERROR_NO_DATA;
    if (result < 0 || result >= 10000) return result;
    *length = result;
    return 0;
}

// ---------------------------------------------------------------- LAN enumeration

i32 lan_probe_destinations(u32 *addresses, i32 max_count)
{
    i32 count = 0;
    const char *setting = std::getenv("KEST_LAN_BROADCAST");
    // The setting "loopback" leaves out the network broadcasts, so that probes stay on this
    // machine.
    bool loopback_only = setting && std::strcmp(setting, "loopback") == 0;
    if (!loopback_only) {
        if (count < max_count) addresses[count++] = 0xFFFFFFFF;
        count += socket_interface_broadcasts(addresses + count, max_count - count);
    }
    bool has_loopback = false;
    for (i32 index = 0; index < count; index++) has_loopback |= addresses[index] == 0x7FFFFFFF;
    if (!has_loopback && count < max_count) addresses[count++] = 0x7FFFFFFF;
    return count;
}

i32 inet_start_enumeration(inet_config_handle handle, lan_enumeration_callback callback, void *context)
{
    inet_config *config = config_of(handle);
    if (!config) return -1008;
    if (config->enumerating) return INET_ERROR_ALREADY_ENUMERATING;
    i32 socket = socket_open(SOCKET_DATAGRAM);
    if (socket < 0) return INET_ERROR_ENUMERATION_SOCKET;
    // Port 0 lets several searches run side by side. The broadcast option is needed before the
    // system lets the socket send to broadcast addresses.
    if (!socket_bind(socket, 0, 0) || !socket_set_broadcast(socket)) {
        socket_close(socket, false);
        return INET_ERROR_ENUMERATION_SOCKET;
    }
    config->enumeration_socket = socket;
    config->enumeration_callback = callback;
    config->enumeration_context = context;
    config->enumerating = true;
    config->found.clear();
    config->pending.clear();
    // Makes the first idle pass send a probe at once, without waiting for the interval.
    config->probed = false;
    if (callback) callback(context, LAN_ENUMERATION_STARTED, nullptr);
    return 0;
}

i32 inet_idle_enumeration(inet_config_handle handle)
{
    inet_config *config = config_of(handle);
    if (!config) return -1008;
    if (!config->enumerating) return INET_ERROR_NOT_ENUMERATING;
    // One time for the whole pass, so that a reply heard in it has an age of exactly 0 when ages
    // are checked below.
    u32 now = machine_tick_count();
    // Every datagram is taken whole; only well-formed replies of our game count.
    // Past ten new replies the rest wait in the socket for the next pass:
    // dropping them would hide the same hosts at every probe where more than
    // ten answer in the same order.
    while (config->pending.size() < 10) {
        u32 from_address = 0;
        u16 from_port = 0;
        u8 *buffer = reinterpret_cast<u8 *>(config->string_buffer);
        i32 count = socket_receive_from(config->enumeration_socket, buffer, sizeof config->string_buffer,
                                        &from_address, &from_port);
        if (count < 0 || count >= 10000) break;
        lan_reply reply;
        if (!read_lan_reply(buffer, count, &reply)) {
            debug_trace("Got a response packet with a size of %d but not a reply", count);
            continue;
        }
        // Hosts of other games answer the same probe and are left out here.
        if (reply.game_identifier != config->game_identifier) continue;
        inet_config::found_game item{};
        // The sender's own address is believed, not what it says of itself.
        item.address = from_address;
        item.port = from_port;
        item.flags = 1;
        item.heard = now;
        copy_text(item.name, sizeof item.name, reply.game_name);
        config->pending.push_back(item);
    }
    for (const inet_config::found_game &item : config->pending) {
        bool known = false;
        for (inet_config::found_game &listed : config->found) {
            // A host is told apart by address and port together, so two games on one machine get
            // two entries. A known one just has its time renewed and is not announced again.
            if (listed.address == item.address && listed.port == item.port) {
                listed.heard = item.heard;
                known = true;
            }
        }
        if (!known && config->found.size() < 256) config->found.push_back(item);
    }
    config->pending.clear();
    for (std::size_t index = 0; index < config->found.size();) {
        // A copy, because the entry may be erased or the list changed by the callback while
        // reported still points at the name.
        inet_config::found_game item = config->found[index];
        lan_game_item reported = {item.address, item.port, item.name};
        if (item.flags & 1) {
            // Cleared before the callback, so that an idle call made from inside it does not
            // announce the game twice.
            config->found[index].flags &= u16(~1u);
            if (config->enumeration_callback)
                config->enumeration_callback(config->enumeration_context, LAN_GAME_APPEARED, &reported);
            // The callback may have ended the enumeration or disposed the configuration; the pass
            // stops then, since the list is no longer there to walk.
            config = config_of(handle);
            if (!config || !config->enumerating) return 0;
            // Probes go out a little over 500 ticks apart, so a host has to miss several in a row
            // before it is dropped. The index stays put after the erase, as the next entry has
            // moved into its place.
            index++;
        } else if (now - item.heard >= 2001) {
            config->found.erase(config->found.begin() + std::ptrdiff_t(index));
            if (config->enumeration_callback)
                config->enumeration_callback(config->enumeration_context, LAN_GAME_GONE, &reported);
            config = config_of(handle);
            if (!config || !config->enumerating) return 0;
        } else {
            index++;
        }
    }
    // last_probe means nothing until a probe was sent, which is why the flag is tested first.
    if (!config->probed || now - config->last_probe > 500) {
        u8 probe[LAN_PROBE_SIZE];
        build_lan_probe(probe);
        u32 destinations[16];
        i32 count = lan_probe_destinations(destinations, 16);
        // A destination that fails (no route) is skipped.
        for (i32 index = 0; index < count; index++)
            socket_send_to(config->enumeration_socket, probe, LAN_PROBE_SIZE, destinations[index], config->port);
        config->last_probe = now;
        config->probed = true;
    }
    return 0;
}

i32 inet_end_enumeration(inet_config_handle handle)
{
    inet_config *config = config_of(handle);
    if (!config) return -1008;
    if (!config->enumerating) return INET_ERROR_NOT_ENUMERATING;
    // The list goes with the search, so inet_bind_enumeration_item has to be called before this.
    // The callback is dropped without a last message.
    config->found.clear();
    config->pending.clear();
    config->enumeration_callback = nullptr;
    config->enumeration_context = nullptr;
    config->enumerating = false;
    socket_close(config->enumeration_socket, false);
    config->enumeration_socket = -1;
    return 0;
}

i32 inet_bind_enumeration_item(inet_config_handle handle, u32 address)
{
    inet_config *config = config_of(handle);
    if (!config) return -1008;
    if (!config->enumerating) return INET_ERROR_NOT_ENUMERATING;
    for (const inet_config::found_game &item : config->found) {
        if (item.address != address) continue;
        // Takes address and port from the first listed entry with this address.
        config->address = item.address;
        config->port = item.port;
        // An empty host makes resolve_config_host keep the address set here instead of parsing the
        // older text over it.
        config->host[0] = 0;
        return 0;
    }
    return INET_ERROR_BAD_CONFIG;
}
