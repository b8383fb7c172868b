/*
 * Runs the network test programs as child processes and follows them through the files they write
 * and the datagrams they answer. Each start function puts its program path and fixed arguments in
 * front of the caller's and goes through one spawn, which sends the child's output to a log. Tests
 * then poll the log, a port file or a socket within a time limit, and finally reap the child for
 * its exit status. The finder_program methods build on these to keep a server with its accounts in
 * one folder.
 */
#include "support/net_peers.h"

#include "net/inet_module.h"
#include "support/waiting.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string peer_program() { return std::string(KEST_TOOLS_DIR) + "/kest_net_peer"; }

peer_process start_peer(const std::string &folder, const std::string &label, std::vector<std::string> arguments)
{
    return start_peer_in_mode(folder, label, "library", std::move(arguments));
}

namespace {

// Forks and runs the program (arguments[0]) with its output in log_path.
peer_process spawn(std::vector<std::string> arguments, const std::string &log_path)
{
    peer_process child;
    child.log_path = log_path;
    // The parent goes on at once, so the log may not exist yet when it is first read; log_lines
    // then gives no lines and the pollers try again.
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        // Errors share the log with ordinary output, so sanitizer reports and failure messages
        // land there too.
        dup2(out, 2);
        // execv wants a null-terminated array of writable pointers. These point into the argument
        // strings, which live until the program is replaced.
        std::vector<char *> argv;
        for (std::string &argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves without running the test program's own exit
        // handlers in the forked copy, and 127 is the status a shell gives for a command it cannot
        // find.
        _exit(127);
    }
    child.pid = pid;
    return child;
}

}  // namespace

peer_process start_peer_in_mode(const std::string &folder, const std::string &label, const std::string &mode,
                                std::vector<std::string> arguments)
{
    // Mode gather sits in the gathering screen: the peer that links the screens.
    arguments.insert(arguments.begin(), {mode == "gather" ? peer_program() + "_screens" : peer_program(), mode});
    return spawn(std::move(arguments), folder + "/" + label + ".log");
}

void wait_peer(peer_process &peer, int seconds)
{
    // Twenty passes of 50 ms make a second, so 3 seconds allow 60 passes. A child ended by a
    // signal reports 128 plus its number, as shells do: signal 9 gives 137.
    int status = 0;
    // Peers leave by themselves; a stuck one is ended after a bounded wait.
    for (int pass = 0; pass < seconds * 20; pass++) {
        if (waitpid(peer.pid, &status, WNOHANG) == peer.pid) {
            peer.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The kill is followed by a blocking waitpid so that no zombie is left; -2 marks a peer that
    // had to be ended, which no exit status above can equal.
    kill(peer.pid, SIGKILL);
    waitpid(peer.pid, &status, 0);
    peer.exit_status = -2;
}

std::vector<std::string> log_lines(const peer_process &peer)
{
    std::ifstream file(peer.log_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> lines_starting(const std::vector<std::string> &lines, const std::string &prefix)
{
    std::vector<std::string> result;
    // rfind from position 0 can match only at the start of the line, so a prefix found further
    // along does not count.
    for (const std::string &line : lines)
        if (line.rfind(prefix, 0) == 0) result.push_back(line);
    return result;
}

// A peer's start under the sanitizers on a busy machine can take seconds:
// the waits for what it writes are generous (a minute), and end as soon as it
// is there. The peers write their port files whole (a temporary renamed).
u16 wait_for_port(const std::string &path)
{
    unsigned port = 0;
    wait_until(
        [&] {
            // The file is opened anew on each pass, as it may appear only after several. A missing
            // file or a zero keeps the wait going, and zero is what the caller gets on a timeout.
            std::ifstream file(path);
            return file >> port && port;
        },
        std::chrono::minutes(1), std::chrono::milliseconds(25));
    return u16(port);
}

// Waits (at most a minute) for a line containing text in the peer's log.
bool wait_for_line(const peer_process &peer, const std::string &text)
{
    return wait_until(
        [&] {
            for (const std::string &line : log_lines(peer))
                if (line.find(text) != std::string::npos) return true;
            return false;
        },
        std::chrono::minutes(1), std::chrono::milliseconds(25));
}

bool probe_until_answered(i32 prober, u16 port, u32 limit_ms, std::vector<u8> *reply, u16 *from_port)
{
    u8 buffer[1024];
    // Replies left from earlier probes are read off first, so that an old answer is not taken for
    // a new one.
    while (socket_receive_from(prober, buffer, sizeof buffer, nullptr, nullptr) > 0) {}
    u8 probe[LAN_PROBE_SIZE];
    build_lan_probe(probe);
    // Set a second back so that the first pass sends at once. After that a probe goes out every
    // 500 ms at most, since a datagram can be lost, while the socket is read on every pass.
    auto last_probe = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    return wait_until(
        [&] {
            if (std::chrono::steady_clock::now() - last_probe >= std::chrono::milliseconds(500)) {
                socket_send_to(prober, probe, LAN_PROBE_SIZE, 0x7F000001, port);
                last_probe = std::chrono::steady_clock::now();
            }
            u32 from = 0;
            const i32 got = socket_receive_from(prober, buffer, sizeof buffer, &from, from_port);
            if (got <= 0) return false;
            reply->assign(buffer, buffer + got);
            return true;
        },
        std::chrono::milliseconds(limit_ms));
}

peer_process start_relay(const std::string &folder, const std::string &label, u16 target,
                         std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {std::string(KEST_TOOLS_DIR) + "/kest_lossy_relay", "--to",
                                         "127.0.0.1:" + std::to_string(target), "--port-file",
                                         folder + "/" + label + ".port"});
    return spawn(std::move(arguments), folder + "/" + label + ".log");
}

bool host_answers_probes(u16 port, u32 limit_ms)
{
    const i32 prober = socket_open(SOCKET_DATAGRAM);
    if (prober < 0) return false;
    std::vector<u8> reply;
    u16 from_port = 0;
    const bool answered = probe_until_answered(prober, port, limit_ms, &reply, &from_port);
    // The socket is closed whether or not an answer came; only a failed open returns earlier.
    socket_close(prober, false);
    return answered;
}

// ---- the game-finder server

peer_process start_tool(const std::string &program, std::vector<std::string> arguments, const std::string &log_path)
{
    arguments.insert(arguments.begin(), std::string(KEST_TOOLS_DIR) + "/" + program);
    return spawn(std::move(arguments), log_path);
}

peer_process start_finder_program(std::vector<std::string> arguments, const std::string &log_path)
{
    return start_tool("kest_finder", std::move(arguments), log_path);
}

u16 wait_finder_ready(const peer_process &finder)
{
    u16 port = 0;
    wait_until(
        [&] {
            // The number follows the six characters of "ready ". If there are several such lines
            // the last one counts, and zero means none came in time.
            for (const std::string &line : lines_starting(log_lines(finder), "ready "))
                port = u16(std::stoi(line.substr(6)));
            return port != 0;
        },
        std::chrono::minutes(1), std::chrono::milliseconds(25));
    return port;
}

int finish_program(peer_process &program)
{
    int status = 0;
    waitpid(program.pid, &status, 0);
    // The pid is forgotten once reaped, because the system may give the number to another process;
    // finder_program::stop relies on this to do nothing the second time.
    program.pid = -1;
    program.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return program.exit_status;
}

int finder_program::add_account(const std::string &name, const std::string &password)
{
    peer_process add = start_finder_program({"account", "add", name, password, "--store", store},
                                            folder + "/account.log");
    return finish_program(add);
}

bool finder_program::start(const std::vector<std::string> &options)
{
    std::vector<std::string> arguments = {"--port", "0", "--address", "127.0.0.1", "--store", store};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // The counter gives each start its own log (server0.log, server1.log), so a restart cannot
    // read the port from the ready line of the server before it.
    server = start_finder_program(arguments, folder + "/server" + std::to_string(starts++) + ".log");
    port = wait_finder_ready(server);
    return port != 0;
}

bool finder_program::launch(const std::vector<std::string> &users, const std::vector<std::string> &options)
{
    // The accounts go into the store before the server starts, and the first one that fails ends
    // the launch with no server running.
    for (const std::string &user : users)
        if (add_account(user, "secret") != 0) return false;
    return start(options);
}

int finder_program::stop(int signal)
{
    // Without this check kill would get 0 or -1, which address a whole process group or every
    // process that may be signalled.
    if (server.pid <= 0) return -1;
    kill(server.pid, signal);
    return finish_program(server);
}

finder_program::~finder_program()
{
    // The server is stopped and reaped before its folder goes, since its store and log are in use
    // until then.
    stop();
    remove_folder(folder);
}
