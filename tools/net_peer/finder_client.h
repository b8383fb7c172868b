// The game-finder client both finder modes use: logging in, the lobby's
// tables logged as they change, and room chat.
#pragma once

#include "platform/basic_types.h"

#include <string>
#include <vector>

struct network_player_data;

namespace net_peer {

// The room chat lines heard so far, for a seat that answers one.
extern std::vector<std::string> heard_room_chat;

// Logs in and enters the first room: 0 when logged in, else the exit status.
i32 finder_log_in(const std::string &server, const std::string &user, const std::string &password,
    network_player_data *player);
// What the lobby's tables show, logged when it changes.
void report_lobby_changes();
// A line of room chat under the user's name; true once sent.
bool say_in_room(const std::string &user, const std::string &text);
// The options both finder modes take to log in and speak in the room; true when the option was one of them.
bool take_login_option(const std::string &option, const char *value, std::string &server, std::string &user,
    std::string &password, std::string &say, i32 &say_after);

}  // namespace net_peer
