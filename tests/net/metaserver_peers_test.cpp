// The game finder end to end: the kest_finder program and kest_net_peer
// players in finder mode, all on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/sockets.h"
#include "support/net_peers.h"
#include "support/program_runner.h"

namespace {

// A child program that a test started. pid stays -1 until start_program fills it in, and finish
// needs a real one, since waitpid with -1 would wait for whichever child ends first. stop_file is
// empty unless finder_run::peer made the process.
struct process {
    pid_t pid = -1;
    std::string log_path;
    std::string stop_file;  // the peer leaves once it exists
};

process start_program(const std::string &program, std::vector<std::string> arguments, const std::string &log_path)
{
    // The tool's pid and log path are copied over, but stop_file stays empty because only the
    // caller knows whether the program was given one.
    const peer_process tool = start_tool(program, std::move(arguments), log_path);
    process started;
    started.pid = tool.pid;
    started.log_path = tool.log_path;
    return started;
}

std::vector<std::string> lines_of(const process &program)
{
    // The whole log is read again on each call, so the result is a snapshot. A missing file gives
    // no lines, and a line still being written can come back cut short, which is why the tests
    // read exact values again after the peer has ended.
    std::vector<std::string> lines;
    std::ifstream log(program.log_path);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

i32 count_lines(const std::vector<std::string> &lines, const std::string &start)
{
    i32 count = 0;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test, and
    // its bool adds 0 or 1. "logged-in room=0" therefore also counts a line that goes on with "
    // id=".
    for (const std::string &line : lines) count += line.rfind(start, 0) == 0;
    return count;
}

// The first line starting so, or "".
std::string first_line(const std::vector<std::string> &lines, const std::string &start)
{
    for (const std::string &line : lines)
        if (line.rfind(start, 0) == 0) return line;
    return "";
}

// Peers run until the test has seen what it waits for, however long a loaded
// machine takes: the waits are for the lines themselves, with generous limits.
template <typename Condition>
bool wait_until(Condition condition, i32 ms = 60000)
{
    // Only the sleeps are counted, not the time the condition itself takes, so the real limit can
    // be longer. The default of 60000 ms makes 2400 tries.
    for (i32 waited = 0; waited < ms; waited += 25) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // One more look after the last sleep, so that something arriving during it still counts. With
    // ms at 0 this is the only check.
    return condition();
}

bool wait_line(const process &program, const std::string &start, i32 ms = 60000)
{
    return wait_until([&] { return !first_line(lines_of(program), start).empty(); }, ms);
}

// Tells a peer started with a stop file to leave.
void stop_peer(const process &program)
{
    // The temporary stream creates the file and closes it at the end of the statement, so the file
    // is complete on return. The process must come from finder_run::peer, which sets the path.
    std::ofstream(program.stop_file) << "stop\n";
}

// A finder peer runs for at most this long; the tests stop it sooner.
const std::string PEER_LIMIT_MS = "120000";

// Exit status; a program still running after the wait is ended.
int finish(process &program, i32 ms = 30000)
{
    // Call this once per process: a pid that has been collected no longer matches in waitpid, so a
    // second call would run the full wait and then signal a pid that may belong to another
    // program.
    int status = 0;
    for (i32 waited = 0; waited < ms; waited += 25) {
        // WNOHANG makes waitpid return 0 while the program runs. A program ended by a signal gives
        // 128 plus its number, so SIGKILL (9) shows as 137 and cannot pass for a clean exit of 0.
        if (waitpid(program.pid, &status, WNOHANG) == program.pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(program.pid, SIGKILL);
    // The blocking wait collects the killed child so that no zombie remains. The -1 returned next
    // lies outside the exit statuses 0 to 255, so a timeout can be told from them.
    waitpid(program.pid, &status, 0);
    return -1;
}

// One server with its accounts, log folder and peers, made anew by each test. folder refers into
// finder, so finder must stay declared before it, and a copy of the struct would still refer to
// the original's folder.
struct finder_run {
    finder_program finder;
    const std::string &folder = finder.folder;
    u16 port = 0;
    std::vector<u16> room_ports;

    finder_run()
    {
        // The accounts are added before the server is started. EXPECT is used because ASSERT
        // returns from the function, which does not compile in a constructor.
        for (const char *name : {"ottilie", "bram", "cosima"}) EXPECT_EQ(finder.add_account(name, "secret"), 0);
    }
    void start(std::vector<std::string> options = {})
    {
        // A failed ASSERT leaves start only, not the test that called it.
        ASSERT_TRUE(finder.start(options)) << "the server did not start";
        port = finder.port;
        // start can run again after stop, so the ports of the earlier run are dropped before the
        // new ones are read.
        room_ports.clear();
        for (const std::string &line : log_lines(finder.server)) {
            std::size_t at = line.find(" on port ");
            if (line.rfind("kest_finder: room ", 0) == 0 && at != std::string::npos)
                room_ports.push_back(u16(std::stoi(line.substr(at + 9))));
        }
    }
    void stop(int signal) { finder.stop(signal); }
    process peer(const std::string &user, std::vector<std::string> options, const std::string &password = "secret")
    {
        std::vector<std::string> arguments = {"finder", "--server", "127.0.0.1:" + std::to_string(port), "--user",
                                              user, "--password", password};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // The running number keeps two peers of one user apart. Without it the second cosima would
        // find the first one's stop file and leave at once, and both would share a log.
        const std::string label = folder + "/" + user + std::to_string(peers++);
        arguments.insert(arguments.end(), {"--stop-file", label + ".stop"});
        process started = start_program("kest_net_peer", arguments, label + ".log");
        started.stop_file = label + ".stop";
        return started;
    }
    i32 peers = 0;
};

// Raw bytes from a stranger on a port of the server.
void send_raw(u16 port, const std::vector<u8> &bytes)
{
    i32 stream = socket_open(SOCKET_STREAM);
    ASSERT_GE(stream, 0);
    socket_connect(stream, 0x7F000001, port);
    socket_wait_writable(stream, 2000);
    socket_send(stream, bytes.data(), i32(bytes.size()));
    // Gives the server time to read the bytes before the connection goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    socket_close(stream, true);
}

}  // namespace

// Two accounts meet in a room, chat to it and to each other, and one joins
// the game the other published until it is withdrawn.
TEST(metaserver_peers, two_players_meet_chat_and_join_a_published_game)
{
    finder_run run;
    run.start({"--rooms", "2"});
    process a = run.peer("ottilie", {"--say", "hello all", "--say-after-players", "2", "--host-game",
                                     "--withdraw-after-players", "2", "--run-ms", PEER_LIMIT_MS});
    // A must be in the room with its game published before B starts. The later checks rely on this
    // order, as they expect A to be number 1 and B number 2.
    ASSERT_TRUE(wait_line(a, "published port=")) << ::testing::PrintToString(lines_of(a));
    process b = run.peer("bram", {"--tell", "ottilie:just you", "--join-game", "--run-ms", PEER_LIMIT_MS});
    // B's table empties once A has withdrawn its game.
    auto emptied_after_listing = [](const std::vector<std::string> &lines) {
        // A "games 0" line ahead of the listing does not count. Of "games 0", "game name=ottilie's
        // game", "games 0", only the third line makes this true.
        bool listed = false;
        for (const std::string &line : lines) {
            if (line.rfind("game name=ottilie's game", 0) == 0) listed = true;
            if (listed && line == "games 0") return true;
        }
        return false;
    };
    // Both peers keep running until all of this has been seen, as either one leaving early could
    // cut off the other's part. The test here is "more than 0"; the exact counts come after both
    // have ended, when a repeated line would also show.
    EXPECT_TRUE(wait_until([&] {
        const std::vector<std::string> a_lines = lines_of(a), b_lines = lines_of(b);
        return count_lines(a_lines, "room-chat from=1 name=ottilie text=hello all") > 0 &&
               count_lines(b_lines, "room-chat from=1 name=ottilie text=hello all") > 0 &&
               count_lines(a_lines, "private-chat from=2") > 0 && count_lines(a_lines, "event joined id=1") > 0 &&
               count_lines(b_lines, "joined-game ") > 0 && count_lines(a_lines, "withdrawn") > 0 &&
               emptied_after_listing(b_lines);
    })) << "not all seen within a minute";
    stop_peer(a);
    stop_peer(b);
    EXPECT_EQ(finish(a), 0);
    EXPECT_EQ(finish(b), 0);
    std::vector<std::string> a_lines = lines_of(a), b_lines = lines_of(b);
    SCOPED_TRACE(::testing::PrintToString(a_lines) + "\n" + ::testing::PrintToString(b_lines));
    EXPECT_EQ(count_lines(a_lines, "logged-in room=0"), 1);
    EXPECT_EQ(count_lines(b_lines, "logged-in room=0"), 1);
    // Room chat reaches both once; the private message only its target, once.
    EXPECT_EQ(count_lines(a_lines, "room-chat from=1 name=ottilie text=hello all"), 1);
    EXPECT_EQ(count_lines(b_lines, "room-chat from=1 name=ottilie text=hello all"), 1);
    EXPECT_EQ(count_lines(a_lines, "private-chat from=2 name=bram text=just you"), 1);
    EXPECT_EQ(count_lines(b_lines, "private-chat"), 0);
    // B sees A's game at A's address and joins A's host through the networking library.
    const std::string published = first_line(a_lines, "published port=");
    // Without a line to cut, substr would start beyond the end of an empty string and throw, so
    // the test stops here instead.
    ASSERT_FALSE(published.empty());
    const std::string game_port = published.substr(std::strlen("published port="));
    EXPECT_EQ(count_lines(b_lines, "game name=ottilie's game host=127.0.0.1 port=" + game_port), 1);
    EXPECT_EQ(count_lines(b_lines, "joined-game 127.0.0.1:" + game_port + " id="), 1);
    EXPECT_EQ(count_lines(a_lines, "event joined id=1 name=bram"), 1);
    // After the withdrawal B's table empties.
    EXPECT_EQ(count_lines(a_lines, "withdrawn"), 1);
    EXPECT_TRUE(emptied_after_listing(b_lines));
}

TEST(metaserver_peers, accounts_and_buddies_outlive_a_restart_and_a_wrong_password_is_refused)
{
    finder_run run;
    run.start();
    // Bram logs in just to have his id printed, and leaves by himself after 200 ms.
    process bram = run.peer("bram", {"--run-ms", "200"});
    EXPECT_EQ(finish(bram), 0);
    const std::string bram_login = first_line(lines_of(bram), "logged-in room=0 id=");
    ASSERT_FALSE(bram_login.empty()) << ::testing::PrintToString(lines_of(bram));
    const std::string bram_id = bram_login.substr(std::strlen("logged-in room=0 id="));
    process befriending = run.peer("cosima", {"--buddy", bram_id, "--run-ms", PEER_LIMIT_MS});
    wait_line(befriending, "buddy id=" + bram_id + " name=bram");
    stop_peer(befriending);
    EXPECT_EQ(finish(befriending), 0);
    EXPECT_EQ(count_lines(lines_of(befriending), "buddy id=" + bram_id + " name=bram"), 1)
        << ::testing::PrintToString(lines_of(befriending));

    run.stop(SIGTERM);
    // The restart may bring another port; start stores it, and the peers made from here on use it.
    run.start();
    // No --buddy is passed this time, so the buddy line can come only from what the server kept.
    process right = run.peer("cosima", {"--run-ms", PEER_LIMIT_MS});
    wait_line(right, "buddy id=" + bram_id + " name=bram");
    stop_peer(right);
    EXPECT_EQ(finish(right), 0);
    EXPECT_EQ(count_lines(lines_of(right), "logged-in room=0"), 1) << ::testing::PrintToString(lines_of(right));
    EXPECT_EQ(count_lines(lines_of(right), "buddy id=" + bram_id + " name=bram"), 1)
        << "the buddy list is the store's, not the last run's: " << ::testing::PrintToString(lines_of(right));
    process wrong = run.peer("cosima", {"--run-ms", "200"}, "not the one");
    EXPECT_EQ(finish(wrong), 2);
    EXPECT_EQ(count_lines(lines_of(wrong), "login failed status=3"), 1) << ::testing::PrintToString(lines_of(wrong));
}

TEST(metaserver_peers, a_full_room_sends_the_next_player_to_the_next_room)
{
    finder_run run;
    run.start({"--rooms", "2", "--room-limit", "1"});
    process a = run.peer("ottilie", {"--run-ms", PEER_LIMIT_MS});
    // With one place per room, A has to be inside room 0, and stay there, while B logs in. If A
    // left first, B would get room 0.
    ASSERT_TRUE(wait_line(a, "logged-in"));
    process b = run.peer("bram", {"--run-ms", "200"});
    EXPECT_EQ(finish(b), 0);
    stop_peer(a);
    EXPECT_EQ(finish(a), 0);
    EXPECT_EQ(count_lines(lines_of(a), "logged-in room=0"), 1);
    EXPECT_EQ(count_lines(lines_of(b), "logged-in room=1"), 1) << ::testing::PrintToString(lines_of(b));
}

TEST(metaserver_peers, a_killed_server_is_reported_once)
{
    finder_run run;
    run.start();
    process a = run.peer("ottilie", {"--run-ms", PEER_LIMIT_MS});
    ASSERT_TRUE(wait_line(a, "logged-in"));
    // SIGKILL cannot be handled, so the server has no chance to take leave of its players. A has
    // to notice from the broken connection, and still exits with 0 when told to stop.
    run.stop(SIGKILL);
    wait_line(a, "connection-lost");
    stop_peer(a);
    EXPECT_EQ(finish(a), 0);
    EXPECT_EQ(count_lines(lines_of(a), "connection-lost"), 1) << ::testing::PrintToString(lines_of(a));
}

TEST(metaserver_peers, a_stranger_sending_garbage_leaves_the_players_served)
{
    finder_run run;
    run.start({"--rooms", "1"});
    ASSERT_EQ(run.room_ports.size(), 1u);
    process a = run.peer("ottilie", {"--run-ms", PEER_LIMIT_MS});
    ASSERT_TRUE(wait_line(a, "logged-in"));
    const std::vector<u8> gigabyte_length = {0xDE, 0xAD, 0, 200, 0x40, 0, 0, 0};
    const std::vector<u8> short_length = {0xDE, 0xAD, 0, 203, 0, 0, 0, 3, 1, 2, 3};
    std::vector<u8> garbage(3000);
    // A fixed pattern, the same in each run: the values start 11, 48, 85 and wrap at 256, so index
    // 7 gives 270 - 256 = 14.
    for (std::size_t index = 0; index < garbage.size(); index++) garbage[index] = u8(index * 37 + 11);
    // Three messages to two ports make six connections, one message on each, all while A is logged
    // in.
    for (u16 port : {run.port, run.room_ports[0]})
        for (const std::vector<u8> *bytes : std::vector<const std::vector<u8> *>{&gigabyte_length, &short_length, &garbage})
            send_raw(port, *bytes);
    // B speaks once two players are present, so its line shows that a new login works after the
    // garbage and that A still receives chat.
    process b = run.peer("bram", {"--say", "still here", "--say-after-players", "2", "--run-ms", PEER_LIMIT_MS});
    for (const process *peer : {&a, &b}) wait_line(*peer, "room-chat from=2 name=bram text=still here");
    stop_peer(b);
    stop_peer(a);
    EXPECT_EQ(finish(b), 0);
    EXPECT_EQ(finish(a), 0);
    EXPECT_EQ(count_lines(lines_of(a), "room-chat from=2 name=bram text=still here"), 1)
        << ::testing::PrintToString(lines_of(a));
    EXPECT_EQ(count_lines(lines_of(b), "room-chat from=2 name=bram text=still here"), 1);
    EXPECT_EQ(count_lines(lines_of(a), "connection-lost"), 0);
}
