// Arbitrary text as a config string and as a host text: reading never writes
// past the caller's room, writing never past the buffer, and what is written
// stays terminated inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/inet_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *keys[] = {"type", "version", "gameID", "gameName", "mode", "IPaddr", "IPport", "k"};
    for (const char *key : keys) {
        for (i16 kind = 0; kind < 4; kind++) {
            for (i32 room : {0, 1, 4, 31, 64}) {
                u8 value[65];
                std::memset(value, 0xAB, sizeof value);
                i32 used = room;
                if (get_config_value(text.c_str(), key, config_value_kind(kind), value, &used)) {
                    if (used > room || used < 0) std::abort();
                    if (kind == CONFIG_STRING && !std::memchr(value, 0, size_t(used))) std::abort();
                }
                if (value[room] != 0xAB) std::abort();
            }
        }
    }
    // The same text written as a value into a small buffer holding the text's first part.
    char buffer[96];
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), 63));
    buffer[63] = 0;
    char guard = buffer[95] = 0x5A;
    for (i16 kind = 0; kind < 4; kind++) {
        if (set_config_value(buffer, 64, "k", config_value_kind(kind), text.c_str(), i32(std::min<size_t>(text.size(), 40))))
            if (!std::memchr(buffer, 0, 64)) std::abort();
        if (buffer[95] != guard) std::abort();
    }
    inet_config_handle config = 0;
    if (inet_create_config(text.c_str(), 'Fuzz', "fuzz", &config) == 0) {
        char out[1024];
        i32 length = sizeof out;
        if (inet_get_config_string(config, out, &length) == 0 && !std::memchr(out, 0, size_t(length))) std::abort();
        inet_dispose_config(config);
    }
    u32 address = 0;
    u16 port = 0;
    bool is_name = false;
    char name[256];
    parse_host_text(text.c_str(), &address, &port, &is_name, name, sizeof name);
    return 0;
}
