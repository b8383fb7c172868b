// Arbitrary text as a config string and as a host text: reading never writes
// past the caller's room, writing never past the buffer, and what is written
// stays terminated inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "net/inet_module.h"
#include "net_screens/network_front_end.h"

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
    // The front end's setter, with the input as the text and, split at its
    // first NUL-free TAB-less run, as key and value: the result stays inside the
    // room given, keeps a terminator, has no empty field and no trailing TAB,
    // and reads back through the transport's reader.
    for (i32 room : {1, 8, 40, 200}) {
        char edited[256];
        std::memset(edited, 0x3C, sizeof edited);
        std::memcpy(edited, text.data(), std::min<size_t>(text.size(), size_t(room - 1)));
        edited[std::min<size_t>(text.size(), size_t(room - 1))] = 0;
        const std::string before(edited);
        std::string key = text.substr(0, std::min<size_t>(text.find_first_of("\t="), 12));
        if (key.empty()) key = "IPport";
        std::string value = text.size() > 12 ? text.substr(12, 20) : "3453";
        std::replace(value.begin(), value.end(), '\t', ' ');
        const bool fitted = set_protocol_config_value(edited, room, key.c_str(), value.c_str());
        for (i32 i = room; i < i32(sizeof edited); i++)
            if (u8(edited[i]) != 0x3C) std::abort();
        const size_t length = strnlen(edited, size_t(room));
        if (length == size_t(room)) std::abort();
        if (!fitted && before != edited) std::abort();
        if (fitted) {
            if (length > 0 && edited[length - 1] == '\t') std::abort();
            if (std::strstr(edited, "\t\t") || edited[0] == '\t') std::abort();
            u8 read_back[64];
            i32 used = sizeof read_back;
            get_config_value(edited, key.c_str(), CONFIG_STRING, read_back, &used);
        }
        // The value as it came, TABs and all: one that holds a TAB is refused
        // and leaves the text as it was.
        const std::string raw = text.size() > 12 ? text.substr(12, 20) : "";
        if (std::strchr(raw.c_str(), '\t')) {
            const std::string kept(edited);
            if (set_protocol_config_value(edited, room, key.c_str(), raw.c_str()) || kept != edited) std::abort();
        }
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
