// Game-finder packets as a server sends them, built field by field in host
// order for the client's tests: handed to the lobby's handler as they are, or
// made into wire bytes (sealed with a connection's key, or only swapped).
#pragma once

#include <cstring>
#include <vector>

#include "platform/basic_types.h"
#include "net/metaserver_packets.h"
#include "net/metaserver_protocol.h"

struct finder_packet_builder {
    std::vector<u8> bytes;
    explicit finder_packet_builder(u16 type) : bytes(METASERVER_HEADER_SIZE)
    {
        metaserver_packet_header header = {METASERVER_MAGIC, type, METASERVER_HEADER_SIZE};
        std::memcpy(bytes.data(), &header, sizeof(header));
    }
    template <typename T> finder_packet_builder &add(const T &value) { return add_bytes(&value, sizeof(value)); }
    finder_packet_builder &add_bytes(const void *data, std::size_t size)
    {
        const u8 *from = static_cast<const u8 *>(data);
        bytes.insert(bytes.end(), from, from + size);
        u32 length = u32(bytes.size());
        std::memcpy(bytes.data() + 4, &length, sizeof(length));
        return *this;
    }
    // With its terminator.
    finder_packet_builder &text(const char *text) { return add_bytes(text, std::strlen(text) + 1); }
    const u8 *data() const { return bytes.data(); }
    i16 length() const { return i16(bytes.size()); }
    // As it travels, with the connection's key or none.
    std::vector<u8> wire(const u8 *key = nullptr) const
    {
        std::vector<u8> out(METASERVER_BUFFER_SIZE);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        i32 length = seal_metaserver_packet(out.data(), key);
        out.resize(std::size_t(length < 0 ? 0 : length));
        return out;
    }
};
