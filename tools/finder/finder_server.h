// kest_finder: the game-finder server. One login port hands out the room
// list; each room has its own port where players meet, chat, list, search
// and publish games. Everything runs in one poll loop over the platform's
// sockets. A client that breaks the framing, a packet's length or the
// encryption, that stops reading (256 KiB queued for it) or that sends no
// whole packet for 200 s is dropped alone; its games leave with it.
// A connection that is not in a room 30 s after it was accepted is dropped
// (the game's client is in within seconds or has given up), and the
// connections still on their way in are held to a number: past it, or at
// the limit of connections, the oldest of them from the address holding the
// most makes room for the newcomer; one address holds a number of its own.
// In a room every request that the server sends on to others or that costs it
// a scan or the store draws on a budget of the account's: a burst of 30, then
// 5 a second. Past it the request is dropped (and logged when the player
// leaves); an account that keeps at it (some 200 refused beyond one forgiven
// a second) is cut off.
#pragma once

#include <string>
#include <vector>

#include "platform/basic_types.h"

struct finder_options {
    u16 port = 6321;      // 0 picks a free one
    i32 rooms = 1;        // 1..128
    i32 room_limit = 200; // players in a room, 1..200
    std::string store;    // SQLite file; "" keeps accounts in memory
    u32 address = 0;      // where to listen; 0 every interface
    // Connections not yet in a room, at most: room for the players of a busy
    // evening arriving at once (a thousand in five seconds, each with a login
    // and a room connection that take seconds on a loaded machine).
    i32 waiting_limit = 2048;
    // Of those, from one address at most: several players behind one
    // router arriving together, not a flood that would push the others out.
    i32 waiting_per_address_limit = 64;
    // Connections at most; 0: as many as the descriptor limit leaves room for.
    i32 connection_limit = 0;
};

enum : i32 {
    FINDER_SEND_QUEUE_LIMIT = 256 * 1024,
    FINDER_KEEP_ALIVE_INTERVAL = 60 * 1000,
    FINDER_SILENCE_LIMIT = 200 * 1000,
    FINDER_ENTRY_TIME_LIMIT = 30 * 1000,
    FINDER_ROOM_PLAYER_MAXIMUM = 200,
    FINDER_ROOM_MAXIMUM = 128,
    FINDER_RELAY_BURST = 30,
    FINDER_RELAY_RATE = 5,  // a second
    FINDER_RELAY_ABUSE_LIMIT = 200,
    // Wrong passwords in a row before the first back-off: for one account
    // name from one address, from one address (which several players may
    // share), and for one name from every address, which slows a guesser
    // with many addresses and never refuses an address the owner came from.
    FINDER_LOGIN_FAILURES_PER_NAME_AT_ADDRESS = 5,
    FINDER_LOGIN_FAILURES_PER_ADDRESS = 20,
    FINDER_LOGIN_FAILURES_PER_ACCOUNT = 100,
    // The addresses an account last logged in from that its name's back-off lets in.
    FINDER_LOGIN_OWNER_ADDRESSES = 16,
    FINDER_LOGIN_BACK_OFF = 5 * 1000,  // the first; each next one twice as long
    FINDER_LOGIN_BACK_OFF_LIMIT = 320 * 1000,
    FINDER_LOGIN_FORGET_TIME = 600 * 1000,
};

struct finder_server;
struct finder_store;

// NULL, with a reason, when a port or the store cannot be opened.
finder_server *start_finder_server(const finder_options &options, std::string *error);
void stop_finder_server(finder_server *server);
finder_store *finder_server_store(finder_server *server);
u16 finder_login_port(const finder_server *server);
u16 finder_room_port(const finder_server *server, i32 room);
// Waits at most timeout_ms for socket events, handles them, then the clocks.
void run_finder_server_pass(finder_server *server, i32 timeout_ms);
i32 finder_client_count(const finder_server *server);

// Test seams. The millisecond clock (NULL: machine_tick_count) and the source
// of keys, challenges and room tokens (NULL: the system's random bytes).
void set_finder_clock(u32 (*now)());
void set_finder_random_source(bool (*fill)(void *buffer, i32 size));
// Where the server's log lines go (NULL: nowhere); each line without its newline.
void set_finder_log(void (*line)(const char *text));

struct finder_budget_counts {
    i64 refused = 0;  // requests dropped past their budget
    i64 cut_off = 0;  // clients dropped for keeping at it
    i64 wrong_passwords = 0;   // logins refused for a wrong password or an unknown name
    i64 refused_logins = 0;    // logins refused unlooked at, in a back-off
};
finder_budget_counts finder_budget_counts_of(const finder_server *server);

// A client without a socket, for fuzzing: the bytes it sends go in through
// feed; what the server sends it collects until taken. room -1 is the login port.
i32 add_finder_stream_client(finder_server *server, i32 room);
// False once the server has dropped the client.
bool feed_finder_stream_client(finder_server *server, i32 client, const u8 *bytes, i32 length);
std::vector<u8> take_finder_stream_output(finder_server *server, i32 client);
// Drops it as a closed connection would; the next pass forgets it.
void drop_finder_stream_client(finder_server *server, i32 client);
