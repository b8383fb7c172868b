// The game networking layer: hosting, joining and the exchange of commands
// between the machines of a network game (game kind 1).
//
// Until sockets exist this machine hosts alone through a loopback: each frame
// its own orders are stamped with the network clock (the real-time counter
// since the game began) and delivered back to it, after the orders that tests
// relay for other players once the clock has reached their stamps.
#pragma once

#include "platform/basic_types.h"

// Per-frame service: exchanges commands, passes them to `receive_command` and
// `record_command` and raises game_data's command time.
void update_network_game();
// Whether this machine hosts the network game (0 without one).
bool is_network_host();
// Starts the network game once its map has loaded.
bool start_network_game();
// String of the networking string list; 34 is shown to a team captain at game time 1.
const char *get_networking_string(i16 index);
// Its string that tells a joiner the host is gone.
constexpr i16 NETWORKING_DISCONNECTED = 20;

// Loopback: queues bytes received from another machine, as they are (any
// stamp, any player, even a malformed size). `update_network_game` delivers
// them in stamp order once the network clock has reached their stamp.
// Refused (0) when the relay queue has no room for them.
bool relay_network_command(const void *bytes, u32 size);

// The option flags of the network settings (0x80: show the elimination message).
u32 get_network_option_flags();

// ---- the session: one networking library at a time, a state word and the player table
struct networking_library;
struct game_setup;
struct network_player_data;
struct network_game_record;

enum : i16 {
    NETWORK_STATE_NONE = 0,
    NETWORK_STATE_CONNECTED = 1,
    NETWORK_STATE_GATHERING = 2,
    NETWORK_STATE_IN_PROGRESS = 3,
    NETWORK_STATE_CLOSING = 4,
    NETWORK_STATE_NEXT_GAME_SET_UP = 6,
};

constexpr u32 NETWORK_PROTOCOL_LOCAL = 0x74656E20;  // 'ten ': one machine, the loopback plays
constexpr u32 NETWORK_PROTOCOL_INET = 0x496E6574;   // 'Inet'
constexpr i32 NETWORK_PLAYER_DATA_SIZE = 172;
constexpr u32 NETWORK_OPTION_ELIMINATION = 0x80;

i16 *get_network_game_data();
i16 get_network_state();
// Also reports a game-finder game to the game finder.
void set_network_state(i16 state);

// Creates the library for protocol (kind 1 for 'ten ', else kind 0) and clears the session. false when it cannot.
bool create_network_game(u32 protocol);
// Unless the state is 6 and not forced: closes the session.
void dispose_network_game(bool force);
networking_library *get_network_library();

// The library's join check: the player data must be one 172-byte record (else networking string 30).
i32 check_network_join(const char *name, const u8 *player_data, i32 size, char *reason, i32 reason_size);
// The library's game packet callback: game packets (memory order) and library events.
void dispatch_network_packet(networking_library *library, const u8 *packet, i32 length);

// The player table, in the host's introduction order.
i16 get_network_player_count();
network_player_data *get_network_player(i16 index);
i16 find_network_player(u32 identifier);  // table index or -1
// Whether the host holds the player's barrier data.
bool network_player_data_stored(i16 index);
// Adds a record to the table (a joining machine's own record, tests); false when full.
bool add_network_player(const network_player_data *record, u32 identifier);

// The game description last received (the host's editable copy on the host).
network_game_record *get_current_network_game_record();
void set_network_gathering_flag(bool on);
// What the gathering does with the packets that reach it while it runs: its
// screen shows the players, the start item and the chat; the host answers
// team requests and departures and describes the game to a newcomer. The
// gathering registers these as it opens; an empty entry does nothing, and an
// empty description sends the current record as it is.
struct network_gathering_hooks {
    void (*players_changed)();
    void (*start_item_changed)();
    void (*chat_arrived)(const char *sender, const u16 colour[3], u16 kind, const char *text);
    void (*team_requested)(u8 player, i32 team);
    void (*player_left)(u32 identifier);
    void (*send_description)();
    // A joiner's record was replaced by the host's description.
    void (*description_arrived)();
};
void set_network_gathering_hooks(const network_gathering_hooks &hooks);
bool get_network_failed_start();
// A joiner whose connection to its host ended (the host left, or dropped it).
bool get_network_host_lost();

typedef void (*network_player_data_callback)(u8 sender, const void *data, i32 length);
void set_network_player_data_callback(network_player_data_callback callback);

// ---- senders
// A built game packet (memory order), through the layer's observer.
void send_network_game_packet(u8 *packet, i32 length);
void send_network_chat(const char *name, u16 colour_flags, u16 kind, u16 target, const char *text);
void send_network_configuration(bool request, u16 setting, u32 value);
void send_network_clock_control(u16 value);
void send_network_player_information(const network_player_data *record, u8 destination);
void send_network_player_data(u8 destination, u16 player, u16 flags, const void *data, i32 size);
void send_network_go();
void send_network_game_description(const network_game_record *record, u8 destination);
void send_network_logo_request(u8 player, const u8 key[8]);
// Tests and tools watch every game packet this layer sends (memory order).
void set_network_send_observer(void (*observer)(const u8 *packet, i32 length));

// ---- barriers: limits in milliseconds, in one table tools may scale down
struct network_barrier_limits {
    u32 go;
    u32 collect;
    u32 relayed_on_joiner;
    u32 relayed_on_host;
};
extern network_barrier_limits network_start_barrier_limits;
extern network_barrier_limits network_end_barrier_limits;
bool start_network_game_sync();
bool end_network_game_sync();

// After every network game, the network's half: false when no network game
// goes on (there was none, or it was abandoned and is disposed of); otherwise
// the game's end is synchronised, the record names the next map, and
// still_open says whether the session stays open for the gathering. The front
// end then takes the players back to the gathering or the game finder.
bool finish_network_game(game_setup *setup, i16 level_end, bool abandoned, bool *still_open);
// Turns the current game record and the player table into a game setup; false for a setup that cannot start.
bool setup_game_from_network_game(game_setup *setup);
void report_network_game();

// Test seam: the failed-start flag as a start barrier leaves it.
void set_network_failed_start(bool failed);

struct dialog;
// The deferred hit: a screen request noted by packet handlers and taken by the screen's loop.
struct screen_request {
    dialog *owner;  // none: NULL
    i16 item;       // none: -1
};
void remember_screen_request(dialog *owner, i16 item);
// The pending request, reset to none.
screen_request take_screen_request();
void clear_screen_request();

