// Arbitrary datagrams as LAN probes and replies: a probe is only the exact
// pattern, and a reply read is bounded and its name terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/inet_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) return 0;
    bool probe = is_lan_probe(data, i32(size));
    if (probe && size != size_t(LAN_PROBE_SIZE)) std::abort();
    lan_reply reply;
    if (read_lan_reply(data, i32(size), &reply)) {
        if (size < size_t(LAN_REPLY_HEADER_SIZE) || !std::memchr(reply.game_name, 0, sizeof reply.game_name)) std::abort();
        u8 again[LAN_REPLY_HEADER_SIZE];
        build_lan_reply(again, reply.game_identifier, reply.version, reply.address, reply.port, reply.game_name, 0,
                        nullptr);
        lan_reply second;
        if (!read_lan_reply(again, LAN_REPLY_HEADER_SIZE, &second) || std::strcmp(second.game_name, reply.game_name))
            std::abort();
    }
    return 0;
}
