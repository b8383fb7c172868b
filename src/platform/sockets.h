// Non-blocking TCP and UDP sockets over POSIX, and one reactor over poll that
// reports socket events the way the transport expects them: connect, accept
// and close once each, read re-armed only by the next receive, write after a
// connect and after a send that would have blocked.
#pragma once

#include "platform/basic_types.h"

// Event bits, also the selection mask of socket_select_events.
enum : u32 {
    SOCKET_EVENT_READ = 0x01,
    SOCKET_EVENT_WRITE = 0x02,
    SOCKET_EVENT_OUT_OF_BAND = 0x04,
    SOCKET_EVENT_ACCEPT = 0x08,
    SOCKET_EVENT_CONNECT = 0x10,
    SOCKET_EVENT_CLOSE = 0x20,
    SOCKET_EVENTS_ALL = 0x3F,
};

// The error passed with an event.
enum : i32 {
    SOCKET_OK = 0,
    SOCKET_ERROR_REFUSED = 1,
    SOCKET_ERROR_RESET = 2,  // reset or aborted by the peer
    SOCKET_ERROR_OTHER = 3,
};

// Results of sends and receives (the transport's own codes).
enum : i32 {
    SOCKET_NOTHING_TO_RECEIVE = -4987,
    SOCKET_CONNECTION_ABORTED = -4997,
    SOCKET_TOO_LARGE = -4977,
    SOCKET_SEND_FAILED = -4984,
    SOCKET_RECEIVE_RESET = 10054,  // other receive errors are 10000 + errno
};

enum socket_type : u8 { SOCKET_STREAM, SOCKET_DATAGRAM };

typedef void (*socket_event_handler)(void *context, i32 socket, u32 event, i32 error);

// Addresses and ports in host order. 0x7F000001 is 127.0.0.1.
i32 socket_open(socket_type type);  // -1 on failure
// Takes a non-blocking datagram descriptor opened elsewhere in the platform
// layer (the ICMP socket) onto the reactor; socket_close closes it.
bool socket_adopt_datagram(i32 descriptor);
void socket_close(i32 socket, bool abortive);
bool socket_set_reuse_address(i32 socket);
bool socket_set_no_delay(i32 socket);
bool socket_set_broadcast(i32 socket);
bool socket_bind(i32 socket, u32 address, u16 port);
bool socket_listen(i32 socket, i32 backlog);
// True when connected or the connection is under way (a connect event follows).
bool socket_connect(i32 socket, u32 address, u16 port);
// The accepted socket (non-blocking, events not selected) or -1.
i32 socket_accept(i32 socket, u32 *address, u16 *port);
bool socket_local_address(i32 socket, u32 *address, u16 *port);
bool socket_peer_address(i32 socket, u32 *address, u16 *port);
// Bytes waiting to be received; for a datagram socket, of the next datagram.
i32 socket_pending_bytes(i32 socket);

// Bytes sent (0 when it would block), or one of the negative codes above.
i32 socket_send(i32 socket, const void *data, i32 length);
i32 socket_send_to(i32 socket, const void *data, i32 length, u32 address, u16 port);
// Bytes received, SOCKET_NOTHING_TO_RECEIVE (nothing waiting, or the peer has
// closed), or a positive error number. peek leaves the bytes where they are.
i32 socket_receive(i32 socket, void *buffer, i32 length, bool peek = false);
i32 socket_receive_from(i32 socket, void *buffer, i32 length, u32 *address, u16 *port, bool peek = false);
// Waits for POLLOUT at most timeout_ms; true when the socket can be written.
bool socket_wait_writable(i32 socket, i32 timeout_ms);

// Reports the selected events of the socket to the handler; mask 0 stops them.
void socket_select_events(i32 socket, u32 mask, socket_event_handler handler, void *context);
// Waits at most timeout_ms (0: not at all) for events and dispatches them.
// Returns the number of events dispatched.
i32 socket_poll_events(i32 timeout_ms);
// Sockets with selected events.
i32 socket_registered_count();
// Raises this process's limit of open descriptors to the most it may have, so
// that a server can hold as many connections as the system lets it. The
// limit in force afterwards (0 when it cannot be read).
i32 socket_raise_descriptor_limit();

// Resolves a host name to an IPv4 address (blocking; call off the main thread).
bool socket_resolve_name(const char *name, u32 *address);
// Broadcast addresses of the machine's interfaces, at most max_count.
i32 socket_interface_broadcasts(u32 *addresses, i32 max_count);
