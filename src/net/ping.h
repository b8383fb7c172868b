// Round trips to game hosts by ICMP echo, for the ping column of the game
// lists. Replies are read on the main thread when the sockets' reactor polls
// (socket_poll_events); the callback runs there.
#pragma once

#include "platform/basic_types.h"

enum : i32 {
    PING_REQUEST_SIZE = 16,
    PING_IDENTIFIER = 123,
    PING_MARKER = 0xDEAD,
    PING_MAXIMUM_OUTSTANDING = 64,
    // A reply later than this is dropped, and its ping forgotten.
    PING_TIMEOUT_MS = 5000,
    PING_RECEIVE_SIZE = 500,
};

enum : u8 {
    ICMP_ECHO_REPLY = 0,
    ICMP_ECHO_REQUEST = 8,
};

// (context, the reply's source address in host order, the ping's sequence,
// the round trip in milliseconds).
typedef void (*ping_callback)(void *context, u32 address, u16 sequence, u32 round_trip_ms);

// False when the system allows no ICMP socket to this process.
bool start_ping_service(ping_callback callback, void *context);
void stop_ping_service();
bool ping_service_active();
// Sends an echo to the address (host order). False when it is dropped: the
// service is closed, 64 pings are waiting for replies, or the send failed.
bool send_ping(u32 address, u16 sequence);
// Pings sent and neither answered nor timed out.
i32 outstanding_ping_count();

// The Internet checksum (RFC 1071) of the bytes, as it is stored big-endian.
u16 internet_checksum(const u8 *data, i32 length);
// Type 8, identifier 123, the marker and the send time in the machine's byte
// order; the checksum big-endian.
void build_echo_request(u8 request[PING_REQUEST_SIZE], u16 sequence, u32 send_time_ms);

struct echo_reply {
    u16 sequence;
    u32 send_time_ms;
    u32 round_trip_ms;
};
// Reads an echo reply of ours from a received message, with or without its
// IPv4 header. check_identifier is false where the kernel sets the identifier.
// False for anything else, and for a reply older than the time-out or whose
// echoed send time is ahead of now_ms.
bool read_echo_reply(const u8 *data, i32 length, bool check_identifier, u32 now_ms, echo_reply *reply);
