// Arbitrary received ICMP messages, with or without an IPv4 header: a reply
// is read only from bytes that are there, and its round trip is in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/ping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 4096) return 0;
    u32 now;
    std::memcpy(&now, data, 4);
    // An exact copy, so that a read past the message's end is caught.
    std::vector<u8> message(data + 4, data + size);
    for (bool check_identifier : {true, false}) {
        echo_reply reply;
        if (!read_echo_reply(message.data(), i32(message.size()), check_identifier, now, &reply)) continue;
        if (reply.round_trip_ms > u32(PING_TIMEOUT_MS) || now - reply.send_time_ms != reply.round_trip_ms)
            std::abort();
        i32 offset = (message[0] >> 4) == 4 ? (message[0] & 0x0F) * 4 : 0;
        if (offset + PING_REQUEST_SIZE > i32(message.size()) || message[std::size_t(offset)] != ICMP_ECHO_REPLY)
            std::abort();
    }
    return 0;
}
