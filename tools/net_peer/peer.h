// What the network peer's modes share: the peer's own game code and player
// record size, the seat's record, the messages its library shows, the stop
// file, the hosting line and port file, and writing a film or setup.
#pragma once

#include "platform/basic_types.h"

#include <string>
#include <vector>

struct network_player_data;
struct networking_library;

namespace net_peer {

constexpr i32 PLAYER_DATA_SIZE = 172;
constexpr u32 PEER_GAME = 0x6B706565;  // 'kpee'

// Joiners build the demo data set before they join, each slower on a loaded
// machine: the limits on waiting for each other are generous.
constexpr u32 GATHERING_LIMIT_MS = 300000;

// The networking library's message texts, by index.
const char *message_text(i32 index);
// --stop-file: the test that runs the peer has seen what it waited for.
bool stop_file_exists(const std::string &path);
// An IPv4 address in dotted form.
std::string dotted(u32 address);
// Logs "failed: TEXT"; the exit status of a failure.
int play_failure(const char *text);
// The seat's record: its name and its own team.
network_player_data seat_record(i32 seat);
// A hosting seat says its port, and writes it whole into the port file when there is one.
void announce_hosting(u16 port, const std::string &port_file);
bool write_bytes(const std::string &path, const std::vector<u8> &bytes);
// The library's packet handler of modes library and finder: logs every
// packet and event, one line each (a clock host handles its packets first).
void log_packet(networking_library *library, const u8 *packet, i32 length);

// The modes, each given the whole command line.
int library_main(int argc, char **argv);
int finder_mode(int argc, char **argv);
int finder_play_main(int argc, char **argv);
int play_main(int argc, char **argv);
int gather_main(int argc, char **argv);

}  // namespace net_peer
