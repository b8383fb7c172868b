// Real network peers for the network tests and benchmarks: kest_net_peer and
// kest_lossy_relay processes with their logs, and a hand-made joiner on a raw
// stream that sends whatever bytes a test wants. Loopback only.
#pragma once

#include "platform/basic_types.h"
#include "platform/sockets.h"
#include "support/program_runner.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

std::string peer_program();

struct peer_process {
    pid_t pid = -1;
    std::string log_path;
    int exit_status = -1;
};

peer_process start_peer(const std::string &folder, const std::string &label, std::vector<std::string> arguments);
peer_process start_peer_in_mode(const std::string &folder, const std::string &label, const std::string &mode,
                                std::vector<std::string> arguments);
peer_process start_relay(const std::string &folder, const std::string &label, u16 target,
                         std::vector<std::string> arguments);
// Peers leave by themselves; a stuck one is ended after a bounded wait.
void wait_peer(peer_process &peer, int seconds = 30);
std::vector<std::string> log_lines(const peer_process &peer);
// The peer's whole log, for a failure's message.
inline std::string log_text(const peer_process &peer)
{
    std::string text;
    for (const std::string &line : log_lines(peer)) text += line + "\n";
    return text;
}

std::vector<std::string> lines_starting(const std::vector<std::string> &lines, const std::string &prefix);
u16 wait_for_port(const std::string &path);
// Waits (at most a minute) for a line containing text in the peer's log.
bool wait_for_line(const peer_process &peer, const std::string &text);

// Probes 127.0.0.1:port from the datagram socket as a browser does, again
// every half second, until a datagram comes back (earlier ones are dropped
// first): its bytes and sending port, or false when none came within limit_ms
// (a loaded machine runs a sanitized peer slowly).
bool probe_until_answered(i32 prober, u16 port, u32 limit_ms, std::vector<u8> *reply, u16 *from_port);
// Whether a game hosted on 127.0.0.1:port answers a probe within limit_ms:
// a sanitized peer's first passes are slow on a loaded machine, and a test
// that times a browser waits for this first.
bool host_answers_probes(u16 port, u32 limit_ms);

// Runs the built tool of that name (kest_net_peer, kest_finder, ...) with the
// arguments, its output in log_path.
peer_process start_tool(const std::string &program, std::vector<std::string> arguments, const std::string &log_path);

// ---- the game-finder server, the kest_finder program
// Runs kest_finder with the arguments, its output in log_path.
peer_process start_finder_program(std::vector<std::string> arguments, const std::string &log_path);
// Its "ready <port>" line's port, waited for at most a minute; 0 when it never came.
u16 wait_finder_ready(const peer_process &finder);
// Waits for a program that ends by itself: its exit status.
int finish_program(peer_process &program);

// A kest_finder on 127.0.0.1 with its accounts store in a temporary folder,
// stopped (SIGTERM) and the folder removed at the end.
struct finder_program {
    std::string folder = make_temporary_folder("kest_finder");
    std::string store = folder + "/finder.db";
    peer_process server;
    u16 port = 0;
    i32 starts = 0;

    // Adds an account by the program's command line: its exit status.
    int add_account(const std::string &name, const std::string &password);
    // Starts the server ("--port 0", the store and the options): false when it
    // never said it was ready.
    bool start(const std::vector<std::string> &options = {});
    // Adds the users (password "secret") and starts the server.
    bool launch(const std::vector<std::string> &users, const std::vector<std::string> &options = {});
    // Sends the signal and waits: the server's exit status.
    int stop(int signal = SIGTERM);
    ~finder_program();
};

struct peer_game_folder {
    std::string path = make_temporary_folder("kest_net_library");
    ~peer_game_folder() { remove_folder(path); }
};

// A hand-made joiner on a raw stream: the datagram port, then whatever bytes the test wants.
struct raw_joiner {
    i32 stream = -1, datagram = -1;
    explicit raw_joiner(u16 port)
    {
        datagram = socket_open(SOCKET_DATAGRAM);
        socket_bind(datagram, 0x7F000001, 0);
        stream = socket_open(SOCKET_STREAM);
        socket_connect(stream, 0x7F000001, port);
        socket_wait_writable(stream, 2000);
        u16 datagram_port = 0;
        socket_local_address(datagram, nullptr, &datagram_port);
        u8 bytes[2] = {u8(datagram_port >> 8), u8(datagram_port)};
        send(bytes, 2);
    }
    ~raw_joiner()
    {
        socket_close(stream, true);
        socket_close(datagram, false);
    }
    void send(const void *data, i32 length)
    {
        for (int pass = 0; pass < 100 && length > 0; pass++) {
            i32 sent = socket_send(stream, data, length);
            if (sent < 0) return;
            data = static_cast<const u8 *>(data) + sent;
            length -= sent;
            if (length) socket_wait_writable(stream, 50);
        }
    }
    void send_packet(u16 type, u8 destination, const std::vector<u8> &payload, i32 length_word = -1)
    {
        std::vector<u8> packet(8 + payload.size());
        u16 length = u16(length_word >= 0 ? length_word : i32(packet.size()));
        packet[0] = u8(type >> 8); packet[1] = u8(type);
        packet[2] = u8(length >> 8); packet[3] = u8(length);
        packet[4] = destination;
        std::copy(payload.begin(), payload.end(), packet.begin() + 8);
        send(packet.data(), i32(packet.size()));
    }
    // The join request as the library sends it: a keep-alive ahead of it, and
    // (complete) the keep-alive that says the acceptance was taken, which the
    // host reads after the request. Without it the joiner is never introduced.
    void join(const char *name, bool complete = true, const std::vector<u8> &player_data = {})
    {
        keep_alive(false);
        join_request_only(name, player_data);
        if (complete) keep_alive(true);
    }
    void join_request_only(const char *name, const std::vector<u8> &player_data = {})
    {
        std::vector<u8> payload(name, name + std::strlen(name) + 1);
        payload.push_back(0);  // no password
        std::vector<u8> data = player_data;
        data.resize(172, 0);
        payload.insert(payload.end(), data.begin(), data.end());
        send_packet(0x8000, 0xFE, payload);
    }
    void keep_alive(bool join_complete) { send_packet(0x8008, 0xFE, {0, u8(join_complete ? 1 : 0)}); }
};
