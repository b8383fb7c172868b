/*
 * Runs the socket layer against real sockets on the loopback address and checks which events it
 * reports, how often and in what order. Each socket is given a log, and the callback adds an entry
 * to it for every event that polling delivers. Nothing arrives unless the test polls, so a test
 * acts, polls until its log shows the event, and then reads or sends. Most tests start from a
 * connected pair, which closes its sockets when it goes out of scope.
 */
#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr u32 LOOPBACK = 0x7F000001;

// Keeps events in the order they came, so a test can check both how many there were of a kind and
// which was first.
struct event_log {
    std::vector<std::pair<u32, i32>> events;  // (event, error)
    i32 count(u32 event) const
    {
        i32 total = 0;
        for (const auto &entry : events)
            if (entry.first == event) total++;
        return total;
    }
};

// The context is the log that was given when the socket's events were selected, so that log must
// live as long as its socket can be polled.
void record(void *context, i32, u32 event, i32 error)
{
    static_cast<event_log *>(context)->events.push_back({event, error});
}

// Polls until the condition holds, on a clock: a poll returns early for
// every event, so a count of polls is no measure of time. The limit only ends
// a test whose event never comes.
template <typename Condition>
bool poll_until(Condition condition)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < limit) socket_poll_events(10);
    // The condition is run once more after it first held. One that does work of its own, such as
    // reading a socket, must therefore still hold on that extra run.
    return condition();
}

// A listener and the two ends of one connection, each with its own log. The sockets keep the
// addresses of the logs inside this object, so it must not be copied or moved.
struct connected_pair {
    i32 listener = -1, client = -1, server = -1;
    event_log listener_log, client_log, server_log;
    connected_pair()
    {
        listener = socket_open(SOCKET_STREAM);
        // Port 0 lets the system choose a free port, which is read back below for the client to
        // connect to.
        EXPECT_TRUE(socket_bind(listener, LOOPBACK, 0));
        EXPECT_TRUE(socket_listen(listener, 4));
        u16 port = 0;
        socket_local_address(listener, nullptr, &port);
        socket_select_events(listener, SOCKET_EVENTS_ALL, record, &listener_log);
        client = socket_open(SOCKET_STREAM);
        socket_select_events(client, SOCKET_EVENTS_ALL, record, &client_log);
        EXPECT_TRUE(socket_connect(client, LOOPBACK, port));
        // Both ends must have reported before the accept, since a connect is only begun by the
        // call above and finishes during polling.
        EXPECT_TRUE(poll_until([&] { return listener_log.count(SOCKET_EVENT_ACCEPT) && client_log.count(SOCKET_EVENT_CONNECT); }));
        server = socket_accept(listener, nullptr, nullptr);
        EXPECT_GE(server, 0);
        socket_select_events(server, SOCKET_EVENTS_ALL, record, &server_log);
    }
    ~connected_pair()
    {
        // A test that closes an end itself sets it to -1, so that this does not close a descriptor
        // number which may since have been given to something else.
        socket_close(listener, false);
        socket_close(client, false);
        socket_close(server, false);
    }
};

}  // namespace

TEST(sockets, connect_and_accept_are_reported_once_and_write_follows_connect)
{
    connected_pair pair;
    // A few more polls give a repeated event the chance to show itself before the counts are
    // checked.
    for (int pass = 0; pass < 5; pass++) socket_poll_events(5);
    EXPECT_EQ(pair.client_log.count(SOCKET_EVENT_CONNECT), 1);
    EXPECT_EQ(pair.client_log.events.front().second, SOCKET_OK);
    EXPECT_EQ(pair.client_log.count(SOCKET_EVENT_WRITE), 1);
    EXPECT_EQ(pair.listener_log.count(SOCKET_EVENT_ACCEPT), 1);
}

TEST(sockets, an_unread_socket_wakes_the_loop_once_until_it_is_read)
{
    connected_pair pair;
    ASSERT_EQ(socket_send(pair.client, "abcdef", 6), 6);
    ASSERT_TRUE(poll_until([&] { return pair.server_log.count(SOCKET_EVENT_READ) == 1; }));
    // Unread: no more read events, and the loop sleeps in poll.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket_poll_events(50), 0);
    // The poll must have slept for about its 50 milliseconds; the 10 allowed short of that are for
    // coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    EXPECT_EQ(pair.server_log.count(SOCKET_EVENT_READ), 1);
    // A partial read re-arms it: the rest is reported again.
    char buffer[16];
    // Two of the six bytes are taken, so four are left to be reported.
    EXPECT_EQ(socket_receive(pair.server, buffer, 2), 2);
    ASSERT_TRUE(poll_until([&] { return pair.server_log.count(SOCKET_EVENT_READ) == 2; }));
    EXPECT_EQ(socket_receive(pair.server, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    EXPECT_EQ(socket_receive(pair.server, buffer, sizeof buffer), SOCKET_NOTHING_TO_RECEIVE);
}

TEST(sockets, the_peers_last_bytes_come_before_its_close)
{
    connected_pair pair;
    ASSERT_EQ(socket_send(pair.client, "bye", 3), 3);
    socket_close(pair.client, false);
    pair.client = -1;
    ASSERT_TRUE(poll_until([&] { return pair.server_log.count(SOCKET_EVENT_READ) == 1; }));
    // The close is held back while the three bytes are unread, or the owner might drop the socket
    // and lose them.
    EXPECT_EQ(pair.server_log.count(SOCKET_EVENT_CLOSE), 0);
    char buffer[8];
    EXPECT_EQ(socket_receive(pair.server, buffer, sizeof buffer), 3);
    ASSERT_TRUE(poll_until([&] { return pair.server_log.count(SOCKET_EVENT_CLOSE) == 1; }));
    for (int pass = 0; pass < 5; pass++) socket_poll_events(5);
    EXPECT_EQ(pair.server_log.count(SOCKET_EVENT_CLOSE), 1);
}

// A side that closes with bytes of its peer still unread (a host ending the
// game while a joiner's last packets are on their way) must not reset the
// stream: a reset throws away what the peer has not yet read of ours.
TEST(sockets, a_close_with_unread_bytes_still_delivers_the_last_bytes)
{
    connected_pair pair;
    ASSERT_EQ(socket_send(pair.server, "late", 4), 4);
    ASSERT_TRUE(poll_until([&] { return pair.client_log.count(SOCKET_EVENT_READ) == 1; }));
    std::vector<char> last(16 << 20, 'z');  // more than the buffers on the way hold
    i32 sent = 0;
    while (sent < i32(last.size())) {
        const i32 n = socket_send(pair.client, last.data() + sent, i32(last.size()) - sent);
        // A send of 0 means that the buffers are full. What counts below is the number of bytes
        // accepted, not the 16 MiB offered.
        if (n <= 0) break;
        sent += n;
    }
    ASSERT_GT(sent, 0);
    socket_close(pair.client, false);  // "late" is still unread
    pair.client = -1;
    std::vector<char> buffer(64 * 1024);
    i32 received = 0, result = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received < sent && std::chrono::steady_clock::now() < until) {
        socket_poll_events(10);
        result = socket_receive(pair.server, buffer.data(), i32(buffer.size()));
        // Nothing to receive just means that more is still on its way; any other result ends the
        // stream, and the total then shows whether bytes were lost.
        if (result > 0) received += result;
        else if (result != SOCKET_NOTHING_TO_RECEIVE) break;
    }
    EXPECT_EQ(received, sent) << "the stream ended with " << result;
}

TEST(sockets, an_abortive_close_reaches_the_peer_as_a_close)
{
    connected_pair pair;
    socket_close(pair.client, true);
    pair.client = -1;
    ASSERT_TRUE(poll_until([&] { return pair.server_log.count(SOCKET_EVENT_CLOSE) == 1; }));
    char buffer[8];
    i32 result = socket_receive(pair.server, buffer, sizeof buffer);
    // The reset may be seen by this read or already have been used up in reporting the close, so
    // both answers are accepted. Sending must fail either way.
    EXPECT_TRUE(result == SOCKET_RECEIVE_RESET || result == SOCKET_NOTHING_TO_RECEIVE) << result;
    EXPECT_EQ(socket_send(pair.server, "x", 1), SOCKET_CONNECTION_ABORTED);
}

TEST(sockets, a_refused_connect_is_reported_with_its_error)
{
    // A port nobody listens on: bind one, read its number, close it.
    i32 probe = socket_open(SOCKET_STREAM);
    ASSERT_TRUE(socket_bind(probe, LOOPBACK, 0));
    u16 port = 0;
    socket_local_address(probe, nullptr, &port);
    socket_close(probe, false);

    event_log log;
    i32 client = socket_open(SOCKET_STREAM);
    socket_select_events(client, SOCKET_EVENTS_ALL, record, &log);
    ASSERT_TRUE(socket_connect(client, LOOPBACK, port));
    ASSERT_TRUE(poll_until([&] { return log.count(SOCKET_EVENT_CONNECT) == 1; }));
    // The connect call itself succeeds; the refusal comes later, as the error carried by the
    // connect event.
    EXPECT_EQ(log.events.front().second, SOCKET_ERROR_REFUSED);
    for (int pass = 0; pass < 3; pass++) socket_poll_events(5);
    // One event in all: a failed connect is not followed by a write or a close.
    EXPECT_EQ(log.events.size(), 1u);
    socket_close(client, false);
}

TEST(sockets, a_send_that_would_block_is_followed_by_a_write_event)
{
    connected_pair pair;
    std::vector<char> block(65536, 'x');
    i32 total = 0;
    for (int pass = 0; pass < 1000; pass++) {
        i32 sent = socket_send(pair.client, block.data(), i32(block.size()));
        ASSERT_GE(sent, 0);
        // The peer reads nothing, so the buffers fill up and a send takes 0 bytes. That is what
        // arms the next write event.
        if (sent == 0) break;
        total += sent;
    }
    // The connect has already brought a write event, so the test looks for one more than there
    // were before.
    i32 writes_before = pair.client_log.count(SOCKET_EVENT_WRITE);
    // Drain the other side until the writer may go on.
    std::vector<char> sink(65536);
    ASSERT_TRUE(poll_until([&] {
        // The reading is part of the condition, since the writer can only go on as room is made.
        while (socket_receive(pair.server, sink.data(), i32(sink.size())) > 0) {}
        return pair.client_log.count(SOCKET_EVENT_WRITE) == writes_before + 1;
    }));
    EXPECT_GT(total, 0);
}

TEST(sockets, datagrams_of_every_size_are_taken_one_at_a_time)
{
    i32 receiver = socket_open(SOCKET_DATAGRAM);
    ASSERT_TRUE(socket_bind(receiver, LOOPBACK, 0));
    u16 port = 0;
    socket_local_address(receiver, nullptr, &port);
    event_log log;
    socket_select_events(receiver, SOCKET_EVENTS_ALL, record, &log);
    i32 sender = socket_open(SOCKET_DATAGRAM);
    std::vector<u8> data(513, 7);
    // An empty datagram is still a message and must be reported, though it has no bytes to count.
    for (i32 size : {0, 511, 513})
        ASSERT_EQ(socket_send_to(sender, data.data(), size, LOOPBACK, port), size);
    std::vector<i32> sizes;
    ASSERT_TRUE(poll_until([&] {
        // One datagram is read for each event, so the three are only taken if reading one makes
        // the next be reported.
        if (log.count(SOCKET_EVENT_READ) > i32(sizes.size())) {
            i32 pending = socket_pending_bytes(receiver);
            u8 buffer[600];
            u32 from = 0;
            i32 got = socket_receive_from(receiver, buffer, sizeof buffer, &from, nullptr);
            // The pending count is that of the next datagram alone: with 511 and 513 waiting it is
            // 511, not 1024.
            EXPECT_EQ(got, pending);
            EXPECT_EQ(from, LOOPBACK);
            sizes.push_back(got);
        }
        return sizes.size() == 3;
    }));
    EXPECT_EQ(sizes, (std::vector<i32>{0, 511, 513}));
    socket_close(sender, false);
    socket_close(receiver, false);
}

// A server lifts its descriptor limit to the hard one; the limit it reports
// is the one in force.
TEST(sockets, the_descriptor_limit_is_raised_to_the_hard_limit)
{
    rlimit original;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 64) GTEST_SKIP() << "hard limit too low to lower";
    rlimit lowered = original;
    // Only the soft limit is lowered. An ordinary process may raise that again up to the hard one,
    // but could not get back a lowered hard limit.
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const i32 limit = socket_raise_descriptor_limit();
    rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    // The result is an i32, so the two are compared only where the hard limit fits in one.
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 0x7FFFFFFF) {
        EXPECT_EQ(rlim_t(limit), original.rlim_max);
    }
    // Raised once, a second call keeps it.
    EXPECT_EQ(socket_raise_descriptor_limit(), limit);
    // The limit holds for the whole process, so it is put back for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &original);
}
