/*
 * Stateless helpers for the peer's modes. In play mode, a seat builds its player record here
 * before gathering, a host announces its port once its own join has succeeded, and the film's
 * bytes are written after the game. Failure texts pass through one function, whose result the mode
 * returns as its exit status.
 */
#include "net_peer/peer.h"

#include "net/game_records.h"

#include <cstdio>
#include <cstring>

namespace net_peer {

const char *message_text(i32 index)
{
    static const char *texts[] = {
        "Joining the game...", "Cancelled.", "The host did not answer.", "Couldn't reach the host (error",
        "Couldn't host the game (error", "Out of memory for a player's queue.", "Out of memory for the host.",
        "Couldn't leave the game.", "Couldn't leave the game.", "This game needs a password.",
        "The password is wrong.",
    };
    // An index outside the table, negative included, gives an empty string, never null.
    return index >= 0 && index < i32(sizeof texts / sizeof texts[0]) ? texts[index] : "";
}

// --stop-file: the test that runs the peer has seen what it waited for.
bool stop_file_exists(const std::string &path)
{
    if (path.empty()) return false;
    FILE *file = std::fopen(path.c_str(), "r");
    if (file) std::fclose(file);
    return file != nullptr;
}

std::string dotted(u32 address)
{
    // The highest byte comes first: 0x7F000001 gives 127.0.0.1.
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24 & 255, address >> 16 & 255, address >> 8 & 255,
                  address & 255);
    return text;
}

int play_failure(const char *text)
{
    std::printf("failed: %s\n", text);
    std::fflush(stdout);
    return 1;
}

// The seat's record: its name and its own team.
network_player_data seat_record(i32 seat)
{
    network_player_data record = {};
    record.requested_team = -1;
    record.captain_identifier = NO_CAPTAIN_IDENTIFIER;
    std::snprintf(record.appearance.player_name, sizeof record.appearance.player_name, "Seat %d", seat + 1);
    std::snprintf(record.appearance.team_name, sizeof record.appearance.team_name, "Team %d", seat + 1);
    // Seats step three palette entries apart, wrapping at the end: seat 0 takes entries 0 and 1,
    // seat 1 takes 3 and 4.
    std::memcpy(record.appearance.primary_colour, team_colour_palette[(3 * seat) % TEAM_COLOUR_COUNT],
        sizeof record.appearance.primary_colour);
    std::memcpy(record.appearance.secondary_colour, team_colour_palette[(3 * seat + 1) % TEAM_COLOUR_COUNT],
        sizeof record.appearance.secondary_colour);
    return record;
}

// A hosting seat says its port, and writes it whole into the port file when there is one.
void announce_hosting(u16 port, const std::string &port_file)
{
    std::printf("hosting port=%u\n", port);
    std::fflush(stdout);
    if (port_file.empty()) return;
    // Renamed only after closing, so whoever waits for the port file never reads it half written.
    std::string temporary = port_file + ".part";
    if (FILE *file = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(file, "%u\n", port);
        std::fclose(file);
        std::rename(temporary.c_str(), port_file.c_str());
    }
}

bool write_bytes(const std::string &path, const std::vector<u8> &bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // An empty vector's data may be null, so nothing is written and the empty file counts as
    // success.
    size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Closing comes first in the test, so the file is closed even after a short write, and a
    // failed final flush is reported too.
    return std::fclose(file) == 0 && written == bytes.size();
}

}  // namespace net_peer
