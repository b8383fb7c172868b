/*
 * Sends ICMP echo requests over one socket and matches the replies to the requests still waiting.
 * send_ping records each request it gets out in a fixed table of slots; when the reactor reports
 * the socket readable, the handler parses what came, finds the slot and hands the round trip to
 * the callback. The socket, callback and table are shared without locks, so the calls belong on
 * the thread that polls the reactor. Nothing is sent before start_ping_service succeeds, and
 * expired slots are cleared as other calls run, not by a timer.
 */
#include "net/ping.h"

#include <cstring>

#include "foundation/errors.h"
#include "platform/ping_socket.h"
#include "platform/platform_system.h"
#include "platform/sockets.h"

namespace {

struct ping_slot {
    bool in_use;
    u32 address;
    u16 sequence;
    u32 send_time_ms;
};

bool service_active = false;
ping_callback service_callback = nullptr;
void *service_context = nullptr;
i32 service_socket = -1;
ping_socket_kind service_kind = PING_SOCKET_RAW;
ping_slot slots[PING_MAXIMUM_OUTSTANDING];

u32 current_ms()
{
    return u32(platform_monotonic_ms());
}

void forget_expired_pings(u32 now)
{
    // The unsigned subtraction holds when the millisecond clock wraps: sent at 0xFFFFFF00 and
    // checked at 0x00000100, a ping is 512 ms old. At exactly 5000 ms it still waits.
    for (ping_slot &slot : slots)
        if (slot.in_use && now - slot.send_time_ms > u32(PING_TIMEOUT_MS)) slot.in_use = false;
}

void handle_ping_socket_event(void *, i32 socket, u32 event, i32)
{
    if (!(event & SOCKET_EVENT_READ)) return;
    u8 buffer[PING_RECEIVE_SIZE];
    // Drain what waits: the read event comes again only after a receive finds nothing.
    while (service_active && socket == service_socket) {
        u32 address = 0;
        i32 length = ping_socket_receive(socket, buffer, sizeof buffer, &address);
        if (length <= 0) {
            if (length < 0) log_message("ping", __LINE__, "recvfrom failed on the ping socket");
            return;
        }
        u32 now = current_ms();
        echo_reply reply;
        if (!read_echo_reply(buffer, length, service_kind == PING_SOCKET_RAW, now, &reply)) continue;
        forget_expired_pings(now);
        // Only a ping still waiting, from the host it went to, is answered, once.
        for (ping_slot &slot : slots) {
            if (!slot.in_use || slot.address != address || slot.sequence != reply.sequence ||
                slot.send_time_ms != reply.send_time_ms)
                continue;
            // Freed before the callback, which may send a new ping into this slot or stop the
            // service; the outer loop tests its conditions again afterwards for that reason.
            slot.in_use = false;
            if (service_callback) service_callback(service_context, address, reply.sequence, reply.round_trip_ms);
            break;
        }
    }
}

// memcpy reads the field at any alignment; an echo returns the bytes as build_echo_request wrote
// them, so native order fits.
u32 read_native_u32(const u8 *bytes)
{
    u32 value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

u16 read_native_u16(const u8 *bytes)
{
    u16 value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

bool start_ping_service(ping_callback callback, void *context)
{
    if (service_active) stop_ping_service();
    ping_socket_kind kind = PING_SOCKET_RAW;
    i32 socket = ping_socket_open(&kind);
    if (socket < 0) {
        log_message("ping", __LINE__,
                    "no ICMP socket: a raw one needs CAP_NET_RAW, a datagram one a group in "
                    "net.ipv4.ping_group_range");
        return false;
    }
    service_socket = socket;
    service_kind = kind;
    service_callback = callback;
    service_context = context;
    std::memset(slots, 0, sizeof slots);
    socket_select_events(socket, SOCKET_EVENT_READ, handle_ping_socket_event, nullptr);
    service_active = true;
    return true;
}

void stop_ping_service()
{
    if (service_socket >= 0) {
        // Unregistered while the descriptor is still ours: once closed, its number may be given to
        // another socket.
        socket_select_events(service_socket, 0, nullptr, nullptr);
        ping_socket_close(service_socket);
    }
    service_socket = -1;
    service_active = false;
    service_callback = nullptr;
    service_context = nullptr;
    std::memset(slots, 0, sizeof slots);
}

bool ping_service_active()
{
    return service_active;
}

bool send_ping(u32 address, u16 sequence)
{
    if (!service_active) return false;
    u32 now = current_ms();
    forget_expired_pings(now);
    ping_slot *free_slot = nullptr;
    for (ping_slot &slot : slots) {
        if (!slot.in_use) {
            free_slot = &slot;
            break;
        }
    }
    if (!free_slot) {
        log_message("ping", __LINE__, "Ran out of ping data pointers!");
        return false;
    }
    u8 request[PING_REQUEST_SIZE];
    build_echo_request(request, sequence, now);
    // The slot is filled only after a successful send, so a failed one leaves nothing outstanding.
    if (!ping_socket_send(service_socket, request, sizeof request, address)) {
        log_message("ping", __LINE__, "Didn't send all %d bytes of a ping", PING_REQUEST_SIZE);
        return false;
    }
    *free_slot = ping_slot{true, address, sequence, now};
    return true;
}

i32 outstanding_ping_count()
{
    if (!service_active) return 0;
    forget_expired_pings(current_ms());
    i32 count = 0;
    for (const ping_slot &slot : slots)
        if (slot.in_use) count++;
    return count;
}

u16 internet_checksum(const u8 *data, i32 length)
{
    u32 sum = 0;
    i32 i = 0;
    // Sums 16-bit big-endian words, an odd last byte as the high half, then folds the carries back
    // in. FF FF 00 02 sums to 0x10001, folds to 0x0002 and returns 0xFFFD.
    for (; i + 1 < length; i += 2) sum += u32(data[i] << 8 | data[i + 1]);
    if (i < length) sum += u32(data[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return u16(~sum & 0xFFFF);
}

void build_echo_request(u8 request[PING_REQUEST_SIZE], u16 sequence, u32 send_time_ms)
{
    const u16 identifier = PING_IDENTIFIER;
    const u32 marker = PING_MARKER;
    std::memset(request, 0, PING_REQUEST_SIZE);
    request[0] = ICMP_ECHO_REQUEST;
    request[1] = 0;
    std::memcpy(request + 4, &identifier, 2);
    std::memcpy(request + 6, &sequence, 2);
    std::memcpy(request + 8, &marker, 4);
    std::memcpy(request + 12, &send_time_ms, 4);
    // Computed last, over the finished message with its checksum bytes still zero; a field changed
    // after this would make the checksum wrong.
    u16 checksum = internet_checksum(request, PING_REQUEST_SIZE);
    request[2] = u8(checksum >> 8);
    request[3] = u8(checksum & 0xFF);
}

bool read_echo_reply(const u8 *data, i32 length, bool check_identifier, u32 now_ms, echo_reply *reply)
{
    if (!data || length < 1) return false;
    // An IPv4 header (from the raw socket) says its own length; an ICMP reply
    // begins with type 0, never version 4.
    i32 offset = 0;
    if ((data[0] >> 4) == 4) {
        // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, so the data must then
        // be at least 36 long.
        offset = (data[0] & 0x0F) * 4;
        if (offset < 20) return false;
    }
    // Signed arithmetic, so a header length beyond the data gives a negative remainder and is
    // refused.
    if (length - offset < PING_REQUEST_SIZE) return false;
    const u8 *message = data + offset;
    if (message[0] != ICMP_ECHO_REPLY) return false;
    if (check_identifier && read_native_u16(message + 4) != PING_IDENTIFIER) return false;
    if (read_native_u32(message + 8) != u32(PING_MARKER)) return false;
    u32 sent = read_native_u32(message + 12);
    // An echoed time ahead of now (a forged one) wraps to a round trip far
    // above the time-out, and is dropped with the late ones.
    u32 round_trip = now_ms - sent;
    if (round_trip > u32(PING_TIMEOUT_MS)) return false;
    if (reply) *reply = echo_reply{read_native_u16(message + 6), sent, round_trip};
    return true;
}
