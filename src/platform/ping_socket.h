// The ICMP socket of the ping service, on the sockets' reactor: its read
// events arrive through socket_poll_events on the main thread like any other.
#pragma once

#include "platform/basic_types.h"
#include "platform/sockets.h"

enum ping_socket_kind : u8 {
    // Needs CAP_NET_RAW. Every ICMP message to the machine arrives, with its
    // IPv4 header, and the identifier is ours to set.
    PING_SOCKET_RAW,
    // Allowed to the groups of net.ipv4.ping_group_range (by default none).
    // The kernel sets the identifier, strips the IPv4 header and hands over
    // only the replies to this socket's echoes.
    PING_SOCKET_DATAGRAM,
};

// The raw socket when the process may open one, else the datagram socket;
// -1 when neither is allowed. The socket's events are not selected yet.
i32 ping_socket_open(ping_socket_kind *kind);
void ping_socket_close(i32 socket);
// Sends one ICMP message to the address (host order); false unless all went.
bool ping_socket_send(i32 socket, const u8 *message, i32 length, u32 address);
// One waiting message: its length (0 when nothing waits, the read event then
// re-armed), -1 on an error; the source address in host order.
i32 ping_socket_receive(i32 socket, u8 *buffer, i32 capacity, u32 *address);
