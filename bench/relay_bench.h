// Shared by the benchmarks that relay commands through a host over loopback:
// the host's transport configuration, a command as a joiner puts it on the
// wire, and reading what reached a raw joiner.
#pragma once

#include <cstring>
#include <vector>

#include "core/commands.h"
#include "net/game_packets.h"
#include "net/inet_module.h"
#include "net/transport.h"
#include "support/net_peers.h"

// A configuration that listens on loopback's port chosen by the system.
inline protocol_config bench_host_config(u32 game)
{
    initialize_network_protocols();
    protocol_config config = 0;
    protocol_create_config(INET_MODULE_TYPE, game, "bench", nullptr, &config);
    inet_set_config_host(config, "");
    inet_set_config_port(config, 0);
    return config;
}

// One 4-byte command to the host carrying the marker, in wire order.
inline std::vector<u8> bench_command_packet(u32 marker)
{
    u8 command[COMMAND_HEADER_SIZE + 4] = {};
    set_command_header(command, {u16(sizeof command), 3, -1, 0});
    std::memcpy(command + COMMAND_HEADER_SIZE, &marker, 4);
    u8 packet[MAXIMUM_PACKET_SIZE];
    i32 length = build_commands_packet(packet, PACKET_TO_HOST, command);
    byte_swap_game_packet(packet, length, false);
    return std::vector<u8>(packet, packet + length);
}

// What waits on the joiner's stream, at most `passes` reads into the buffer;
// kept when `into` is given.
inline void take_joiner_bytes(const raw_joiner &joiner, u8 *buffer, i32 size, int passes, std::vector<u8> *into)
{
    for (int pass = 0; pass < passes; pass++) {
        i32 count = socket_receive(joiner.stream, buffer, size);
        if (count <= 0 || count > size) return;
        if (into) into->insert(into->end(), buffer, buffer + count);
    }
}
