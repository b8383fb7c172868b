#include "support/net_peers.h"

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

peer_process start_peer_in_mode(const std::string &folder, const std::string &label, const std::string &mode,
                                std::vector<std::string> arguments)
{
    peer_process peer;
    peer.log_path = folder + "/" + label + ".log";
    arguments.insert(arguments.begin(), {peer_program(), mode});
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(peer.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char *> argv;
        for (std::string &argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    peer.pid = pid;
    return peer;
}

void wait_peer(peer_process &peer, int seconds)
{
    int status = 0;
    // Peers leave by themselves; a stuck one is ended after a bounded wait.
    for (int pass = 0; pass < seconds * 20; pass++) {
        if (waitpid(peer.pid, &status, WNOHANG) == peer.pid) {
            peer.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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
    for (const std::string &line : lines)
        if (line.rfind(prefix, 0) == 0) result.push_back(line);
    return result;
}

// A peer's start under the sanitizers on a busy machine can take seconds:
// the waits for what it writes are generous (a minute), and end as soon as it is there.
u16 wait_for_port(const std::string &path)
{
    for (int pass = 0; pass < 2400; pass++) {
        std::ifstream file(path);
        unsigned port = 0;
        if (file >> port && port) return u16(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return 0;
}

// Waits (at most a minute) for a line containing text in the peer's log.
bool wait_for_line(const peer_process &peer, const std::string &text)
{
    for (int pass = 0; pass < 2400; pass++) {
        for (const std::string &line : log_lines(peer))
            if (line.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

peer_process start_relay(const std::string &folder, const std::string &label, u16 target,
                         std::vector<std::string> arguments)
{
    peer_process relay;
    relay.log_path = folder + "/" + label + ".log";
    arguments.insert(arguments.begin(), {std::string(KEST_TOOLS_DIR) + "/kest_lossy_relay", "--to",
                                         "127.0.0.1:" + std::to_string(target), "--port-file",
                                         folder + "/" + label + ".port"});
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(relay.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char *> argv;
        for (std::string &argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    relay.pid = pid;
    return relay;
}
