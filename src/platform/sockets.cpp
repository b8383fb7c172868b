/*
 * Keeps a table of open sockets and turns poll results into callbacks. Opening, accepting or
 * adopting a descriptor adds an entry, socket_select_events attaches a handler, and
 * socket_poll_events dispatches from the table until socket_close removes the entry. Receives,
 * accepts and blocked sends set flags in the entry that decide what the next poll waits for. The
 * table has no lock, so calls that use it belong on one thread.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The reactor's view of one descriptor. listening and connecting choose which events are polled
// and how they are read; the armed flags hold back an event already reported until the owner
// reacts to it.
struct socket_state {
    // The kernel reuses descriptor numbers; this tells a new socket from a closed one with the
    // same number.
    u32 generation = 0;
    socket_type type = SOCKET_STREAM;
    u32 mask = 0;
    socket_event_handler handler = nullptr;
    void *context = nullptr;
    bool listening = false;
    bool connecting = false;
    bool read_armed = true;
    bool accept_armed = true;
    // Set when a send would have blocked. Polling for POLLOUT without it would wake at once, as an
    // idle stream is nearly always writable.
    bool write_wanted = false;
    bool finished = false;  // close (or a failed connect) reported: no more events
};

std::map<i32, socket_state> sockets;
u32 next_generation = 1;

sockaddr_in make_address(u32 address, u16 port)
{
    sockaddr_in result;
    std::memset(&result, 0, sizeof result);
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(port);
    return result;
}

socket_state *state_of(i32 socket)
{
    auto found = sockets.find(socket);
    return found == sockets.end() ? nullptr : &found->second;
}

// A full send buffer counts as 0 bytes sent, not as a failure, so the caller keeps its data and
// tries again.
i32 send_error(int error)
{
    switch (error) {
    case EAGAIN: return 0;
    case ECONNRESET: case EPIPE: case ECONNABORTED: return SOCKET_CONNECTION_ABORTED;
    case EMSGSIZE: case ENOBUFS: return SOCKET_TOO_LARGE;
    default: return SOCKET_SEND_FAILED;
    }
}

// The end of a stream (count 0) looks the same as no data here; the reactor's close event tells
// them apart. A reset gets the fixed code 10054, while another error such as ETIMEDOUT (110 on
// Linux) becomes 10110.
i32 receive_result(ssize_t count, int error)
{
    if (count > 0) return i32(count);
    if (count == 0 || error == EAGAIN) return SOCKET_NOTHING_TO_RECEIVE;
    if (error == ECONNRESET || error == ECONNABORTED) return SOCKET_RECEIVE_RESET;
    return 10000 + error;
}

// Reading SO_ERROR also clears it, so the result must be used at once: a second call would report
// SOCKET_OK.
i32 pending_error(i32 socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return SOCKET_ERROR_OTHER;
    switch (error) {
    case 0: return SOCKET_OK;
    case ECONNREFUSED: return SOCKET_ERROR_REFUSED;
    case ECONNRESET: case ECONNABORTED: case EPIPE: return SOCKET_ERROR_RESET;
    default: return SOCKET_ERROR_OTHER;
    }
}

}  // namespace

i32 socket_open(socket_type type)
{
    int fd = ::socket(AF_INET, (type == SOCKET_STREAM ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    socket_state state;
    state.generation = next_generation++;
    state.type = type;
    sockets[fd] = state;
    return fd;
}

bool socket_adopt_datagram(i32 descriptor)
{
    // A descriptor already in the table keeps its entry; replacing it would lose its handler and
    // flags.
    if (descriptor < 0 || state_of(descriptor)) return false;
    socket_state state;
    state.generation = next_generation++;
    state.type = SOCKET_DATAGRAM;
    sockets[descriptor] = state;
    return true;
}

void socket_close(i32 socket, bool abortive)
{
    if (!state_of(socket)) return;
    if (abortive) {
        // Lingering for zero seconds makes close drop unsent data and reset the connection instead
        // of ending it in order.
        linger option = {1, 0};
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    } else {
        // Bytes of the peer's left unread at close make the kernel reset the
        // stream, and a reset throws away what we queued and the peer has not
        // yet read (a host's last barrier data, say): take them first.
        shutdown(socket, SHUT_WR);
        // At most 256 reads of 4096 bytes, 1 MiB in all, so a peer that keeps sending cannot hold
        // up the close.
        char unread[4096];
        for (int pass = 0; pass < 256; pass++)
            if (::recv(socket, unread, sizeof unread, MSG_DONTWAIT) <= 0) break;
    }
    ::close(socket);
    // The number is free for reuse now; a leftover entry would be polled on behalf of whatever
    // opens next.
    sockets.erase(socket);
}

bool socket_set_reuse_address(i32 socket)
{
    int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool socket_set_no_delay(i32 socket)
{
    int on = 1;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool socket_set_broadcast(i32 socket)
{
    int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool socket_bind(i32 socket, u32 address, u16 port)
{
    // Address 0 binds to every local interface, and port 0 lets the kernel choose one;
    // socket_local_address then tells which.
    sockaddr_in where = make_address(address, port);
    return ::bind(socket, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0;
}

bool socket_listen(i32 socket, i32 backlog)
{
    socket_state *state = state_of(socket);
    if (!state || ::listen(socket, backlog) != 0) return false;
    // From here on the reactor reads POLLIN as a waiting connection, not as data.
    state->listening = true;
    return true;
}

bool socket_connect(i32 socket, u32 address, u16 port)
{
    socket_state *state = state_of(socket);
    if (!state) return false;
    sockaddr_in where = make_address(address, port);
    if (::connect(socket, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0) {
        // Even an immediate connection reports its connect event.
        state->connecting = state->type == SOCKET_STREAM;
        return true;
    }
    if (errno == EINPROGRESS) {
        // The outcome arrives later as POLLOUT or an error in socket_poll_events, which then
        // clears the flag.
        state->connecting = true;
        return true;
    }
    return false;
}

i32 socket_accept(i32 socket, u32 *address, u16 *port)
{
    socket_state *state = state_of(socket);
    if (!state) return -1;
    // Armed before the attempt, so a failed accept does not silence the listener. One call takes
    // one connection; if more are queued, the next poll reports again.
    state->accept_armed = true;
    sockaddr_in peer;
    socklen_t size = sizeof peer;
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
    // asked for here.
    int fd = ::accept4(socket, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    if (address) *address = ntohl(peer.sin_addr.s_addr);
    if (port) *port = ntohs(peer.sin_port);
    socket_state accepted;
    accepted.generation = next_generation++;
    accepted.type = SOCKET_STREAM;
    sockets[fd] = accepted;
    return fd;
}

bool socket_local_address(i32 socket, u32 *address, u16 *port)
{
    sockaddr_in where;
    socklen_t size = sizeof where;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&where), &size) != 0) return false;
    if (address) *address = ntohl(where.sin_addr.s_addr);
    if (port) *port = ntohs(where.sin_port);
    return true;
}

bool socket_peer_address(i32 socket, u32 *address, u16 *port)
{
    sockaddr_in where;
    socklen_t size = sizeof where;
    if (getpeername(socket, reinterpret_cast<sockaddr *>(&where), &size) != 0) return false;
    if (address) *address = ntohl(where.sin_addr.s_addr);
    if (port) *port = ntohs(where.sin_port);
    return true;
}

i32 socket_pending_bytes(i32 socket)
{
    socket_state *state = state_of(socket);
    if (state && state->type == SOCKET_DATAGRAM) {
        // FIONREAD on a datagram socket gives only the next datagram's size,
        // but an empty datagram reads as nothing: ask the datagram itself.
        char byte;
        // MSG_TRUNC returns the datagram's real length despite the one-byte buffer: 500 waiting
        // bytes give 500. MSG_PEEK leaves it queued.
        ssize_t count = ::recv(socket, &byte, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        return count < 0 ? 0 : i32(count);
    }
    int count = 0;
    if (ioctl(socket, FIONREAD, &count) != 0) return 0;
    return count;
}

// May take only part of the data, and the caller keeps the rest. A partial send does not ask for a
// write event; only a send that returns 0 because the buffer is full does, so keep sending until
// then.
i32 socket_send(i32 socket, const void *data, i32 length)
{
    socket_state *state = state_of(socket);
    if (!state) return SOCKET_SEND_FAILED;
    if (length <= 0) return 0;
    // Without MSG_NOSIGNAL, writing to a stream the peer has closed would raise SIGPIPE and by
    // default end the process.
    ssize_t count = ::send(socket, data, size_t(length), MSG_NOSIGNAL);
    if (count >= 0) return i32(count);
    int error = errno;
    if (error == EAGAIN) state->write_wanted = true;
    return send_error(error);
}

i32 socket_send_to(i32 socket, const void *data, i32 length, u32 address, u16 port)
{
    socket_state *state = state_of(socket);
    // Length 0 is allowed here, unlike in socket_send: it sends an empty datagram.
    if (!state || length < 0) return SOCKET_SEND_FAILED;
    sockaddr_in where = make_address(address, port);
    ssize_t count = ::sendto(socket, data, size_t(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&where),
                             sizeof where);
    if (count >= 0) return i32(count);
    int error = errno;
    if (error == EAGAIN) state->write_wanted = true;
    return send_error(error);
}

i32 socket_receive(i32 socket, void *buffer, i32 length, bool peek)
{
    socket_state *state = state_of(socket);
    if (!state || length < 0) return 10000 + EBADF;
    // Re-armed whatever the receive returns, and by a peek too. If bytes remain, the next poll
    // reports a read again, so a handler need not drain the socket in one go.
    state->read_armed = true;
    ssize_t count = ::recv(socket, buffer, size_t(length), MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
    return receive_result(count, count < 0 ? errno : 0);
}

i32 socket_receive_from(i32 socket, void *buffer, i32 length, u32 *address, u16 *port, bool peek)
{
    socket_state *state = state_of(socket);
    if (!state || length < 0) return 10000 + EBADF;
    state->read_armed = true;
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    socklen_t size = sizeof from;
    ssize_t count = ::recvfrom(socket, buffer, size_t(length), MSG_DONTWAIT | (peek ? MSG_PEEK : 0),
                               reinterpret_cast<sockaddr *>(&from), &size);
    if (count < 0) {
        int error = errno;
        // A datagram socket hears of an unreachable port through its next receive.
        if (error == ECONNREFUSED) return SOCKET_NOTHING_TO_RECEIVE;
        return receive_result(count, error);
    }
    if (address) *address = ntohl(from.sin_addr.s_addr);
    if (port) *port = ntohs(from.sin_port);
    // An empty datagram is still a datagram: it is taken (0 bytes).
    if (count == 0 && state->type == SOCKET_DATAGRAM) return 0;
    // An empty stream read ends up here and becomes SOCKET_NOTHING_TO_RECEIVE.
    return receive_result(count, 0);
}

bool socket_wait_writable(i32 socket, i32 timeout_ms)
{
    pollfd entry = {socket, POLLOUT, 0};
    int ready = ::poll(&entry, 1, timeout_ms);
    // poll reports POLLERR and POLLHUP unasked, possibly together with POLLOUT; a socket in that
    // state does not count as writable.
    return ready > 0 && (entry.revents & POLLOUT) && !(entry.revents & (POLLERR | POLLHUP));
}

void socket_select_events(i32 socket, u32 mask, socket_event_handler handler, void *context)
{
    socket_state *state = state_of(socket);
    if (!state) return;
    // Replaces the earlier selection rather than adding to it. The armed flags are left as they
    // were.
    state->mask = mask & SOCKET_EVENTS_ALL;
    state->handler = mask ? handler : nullptr;
    state->context = mask ? context : nullptr;
}

i32 socket_registered_count()
{
    i32 count = 0;
    for (const auto &entry : sockets)
        if (entry.second.mask) count++;
    return count;
}

i32 socket_raise_descriptor_limit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // The result is an i32, so an unlimited or larger limit is reported as 2147483647.
    constexpr rlim_t largest = 0x7FFFFFFF;
    return i32(limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > largest ? largest : limit.rlim_cur);
}

// Works in two passes: it collects the sockets with something to wait for, polls them once, then
// dispatches per socket. Sockets that handlers open meanwhile are first seen by the next call.
i32 socket_poll_events(i32 timeout_ms)
{
    // Both lists run in step: generations[i] belongs to the socket in entries[i] at the time of
    // polling.
    std::vector<pollfd> entries;
    std::vector<u32> generations;
    for (const auto &entry : sockets) {
        const socket_state &state = entry.second;
        if (!state.mask || state.finished) continue;
        short events = 0;
        if (state.listening) {
            if (state.accept_armed) events |= POLLIN;
        } else if (state.connecting) {
            events |= POLLOUT;
        } else {
            // An unread socket is left out until its next receive: with data
            // waiting, poll would wake at once for ever.
            if (state.read_armed) events |= POLLIN | (state.type == SOCKET_STREAM ? POLLRDHUP : 0);
            if (state.write_wanted) events |= POLLOUT;
        }
        if (!events) continue;
        entries.push_back(pollfd{entry.first, events, 0});
        generations.push_back(state.generation);
    }
    if (entries.empty()) {
        // With nothing to watch, still waits the time out, so a caller's loop does not spin.
        if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
        return 0;
    }
    int ready = ::poll(entries.data(), entries.size(), timeout_ms);
    // A timeout and a failed poll, such as one interrupted by a signal, both end with nothing
    // dispatched.
    if (ready <= 0) return 0;

    i32 dispatched = 0;
    // Handlers may close or open sockets: each dispatch looks the socket up
    // again and checks it is still the one polled.
    auto fire = [&](std::size_t index, u32 event, i32 error) {
        socket_state *state = state_of(entries[index].fd);
        // An event outside the mask is dropped and not counted, though the caller's flag changes
        // stand.
        if (!state || state->generation != generations[index] || !(state->mask & event) || !state->handler) return;
        dispatched++;
        state->handler(state->context, entries[index].fd, event, error);
    };
    for (std::size_t index = 0; index < entries.size(); index++) {
        short revents = entries[index].revents;
        if (!revents) continue;
        i32 fd = entries[index].fd;
        socket_state *state = state_of(fd);
        if (!state || state->generation != generations[index]) continue;

        if (state->listening) {
            if (revents & POLLIN) {
                // Cleared before the handler runs, since socket_accept inside it arms the flag
                // again; clearing afterwards would undo that and stop further accept events.
                state->accept_armed = false;
                fire(index, SOCKET_EVENT_ACCEPT, SOCKET_OK);
            }
            continue;
        }
        if (state->connecting) {
            if (revents & (POLLOUT | POLLERR | POLLHUP)) {
                // POLLOUT alone does not mean success: a refused connection is writable too, and
                // only SO_ERROR tells them apart.
                i32 error = pending_error(fd);
                state->connecting = false;
                // A failed connect gets no close event; the entry is skipped by later polls until
                // its owner closes it.
                if (error != SOCKET_OK) state->finished = true;
                fire(index, SOCKET_EVENT_CONNECT, error);
                // The connect handler may have closed the socket or changed its mask; fire checks
                // both again before this second event.
                if (error == SOCKET_OK) fire(index, SOCKET_EVENT_WRITE, SOCKET_OK);
            }
            continue;
        }
        if (state->type == SOCKET_DATAGRAM) {
            if (revents & POLLERR) pending_error(fd);  // clears an ICMP error
            if (revents & POLLIN) {
                // A handler that does not receive gets no further read events, even when more
                // datagrams arrive.
                state->read_armed = false;
                fire(index, SOCKET_EVENT_READ, SOCKET_OK);
            }
            continue;
        }
        if (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
            int pending = 0;
            // Readable with no bytes waiting means the stream has ended. With 300 bytes left and
            // the peer gone, a read is reported first; once they are received, a later poll finds
            // 0 and reports the close.
            ioctl(fd, FIONREAD, &pending);
            if (pending > 0) {
                // The peer's last bytes come before its close.
                state->read_armed = false;
                fire(index, SOCKET_EVENT_READ, SOCKET_OK);
            } else {
                i32 error = (revents & POLLERR) ? pending_error(fd) : SOCKET_OK;
                // Set before the handler runs, which may close the socket and leave state
                // dangling. A finished socket is not polled again, so the close comes once.
                state->finished = true;
                fire(index, SOCKET_EVENT_CLOSE, error == SOCKET_ERROR_REFUSED ? SOCKET_ERROR_RESET : error);
                continue;
            }
        }
        // The read handler may have closed this socket, or opened another under the same number,
        // so the old pointer cannot be used.
        state = state_of(fd);
        if (state && state->generation == generations[index] && (revents & POLLOUT) && state->write_wanted) {
            // Cleared first, so a send in the handler that blocks again can ask for the next write
            // event.
            state->write_wanted = false;
            fire(index, SOCKET_EVENT_WRITE, SOCKET_OK);
        }
    }
    return dispatched;
}

// Takes the first IPv4 result and leaves the output untouched on failure. It does not use the
// socket table, so it can run on another thread.
bool socket_resolve_name(const char *name, u32 *address)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
    bool ok = false;
    for (addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET) continue;
        *address = ntohl(reinterpret_cast<sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr);
        ok = true;
        break;
    }
    freeaddrinfo(found);
    return ok;
}

i32 socket_interface_broadcasts(u32 *addresses, i32 max_count)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    i32 count = 0;
    for (ifaddrs *entry = list; entry && count < max_count; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        // Interfaces without a broadcast address, such as loopback, are passed over.
        if (!(entry->ifa_flags & IFF_BROADCAST) || !entry->ifa_broadaddr) continue;
        addresses[count++] = ntohl(reinterpret_cast<sockaddr_in *>(entry->ifa_broadaddr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return count;
}
