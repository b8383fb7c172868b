/*
 * Opens an ICMP socket and moves single messages through it, handing the actual transfer to the
 * shared socket functions and turning their results into the simpler ones callers expect.
 */
#include "platform/ping_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

i32 ping_socket_open(ping_socket_kind *kind)
{
    const int types[2] = {SOCK_RAW, SOCK_DGRAM};
    const ping_socket_kind kinds[2] = {PING_SOCKET_RAW, PING_SOCKET_DATAGRAM};
    for (i32 i = 0; i < 2; i++) {
        int fd = ::socket(AF_INET, types[i] | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) continue;
        // A socket that can't be adopted is closed here, and the next type still gets its turn.
        if (!socket_adopt_datagram(fd)) {
            ::close(fd);
            continue;
        }
        if (kind) *kind = kinds[i];
        return fd;
    }
    return -1;
}

void ping_socket_close(i32 socket)
{
    if (socket >= 0) socket_close(socket, false);
}

bool ping_socket_send(i32 socket, const u8 *message, i32 length, u32 address)
{
    if (socket < 0 || !message || length <= 0) return false;
    return socket_send_to(socket, message, length, address, 0) == length;
}

i32 ping_socket_receive(i32 socket, u8 *buffer, i32 capacity, u32 *address)
{
    i32 result = socket_receive_from(socket, buffer, capacity, address, nullptr);
    if (result == SOCKET_NOTHING_TO_RECEIVE) return 0;
    // A result above capacity becomes an error, so a returned length fits the buffer.
    if (result < 0 || result > capacity) return -1;
    return result;
}
