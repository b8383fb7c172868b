// The game finder's lobby: the event handler the client connection calls
// while the player is in the game finder, the tables it fills (room players,
// games, buddies, order members, search results, player info), the player
// data block that describes a player to the service, and the game description
// that describes a hosted game.
#pragma once

#include "platform/basic_types.h"
#include "net/game_records.h"
#include "net/metaserver_protocol.h"

struct dialog;
struct metaserver_game_entry_head;

// Login status values kept in the status block's first word.
enum : u16 {
    METASERVER_STATUS_NONE = 0,
    METASERVER_STATUS_CONNECTING = 1,
    METASERVER_STATUS_LOGGED_IN = 2,
    METASERVER_STATUS_BAD_USER_OR_PASSWORD = 3,
    METASERVER_STATUS_WRONG_VERSION = 4,
    METASERVER_STATUS_GAMES_NOT_ALLOWED = 5,
    METASERVER_STATUS_CANCELLED = 6,
    METASERVER_STATUS_CONNECTION_FAILED = 7,
    METASERVER_STATUS_NO_ROOM = 8,
    METASERVER_STATUS_ALREADY_LOGGED_IN = 9,
    METASERVER_STATUS_CONNECTION_LOST = 11,
    METASERVER_STATUS_UPDATE_REQUIRED = 13,
    METASERVER_STATUS_ACCOUNT_LOCKED = 14,
    METASERVER_STATUS_SERVICE_SHUT_DOWN = 15,
};

// The user value handed to the client connection: read and written by the
// connecting loop and by handle_metaserver_event.
struct metaserver_status_block {
    u16 login_status;
    u32 zero;
    u32 caller_value;
    network_player_data *player;  // the user's own record
    u32 room_login_value;         // from the room-login-successful packet
    i16 minus_one;                // -1
    u16 current_room_slot;        // starts as the record's room index
};

// Client events (the first argument of the event callback).
enum : i32 {
    METASERVER_EVENT_LOGGED_IN = 0,
    METASERVER_EVENT_WRONG_VERSION = 1,
    METASERVER_EVENT_GAMES_NOT_ALLOWED = 2,
    METASERVER_EVENT_BAD_USER_OR_PASSWORD = 3,
    METASERVER_EVENT_ALREADY_LOGGED_IN = 4,
    METASERVER_EVENT_ROOM_FULL = 5,
    METASERVER_EVENT_ACCOUNT_LOCKED = 6,
    METASERVER_EVENT_SERVICE_SHUT_DOWN = 7,
    METASERVER_EVENT_DATA_CHUNK = 11,
    METASERVER_EVENT_CONNECTION_LOST = 13,
    METASERVER_EVENT_ROOM_DATA = 14,
    METASERVER_EVENT_DIRECTED_DATA = 15,
    METASERVER_EVENT_PLAYER_LIST = 16,
    METASERVER_EVENT_ROOM_LIST = 17,
    METASERVER_EVENT_GAME_LIST = 18,
    METASERVER_EVENT_PLAYER_DATA = 19,
    METASERVER_EVENT_ROOM_LOGIN_SUCCESSFUL = 20,
    METASERVER_EVENT_OTHER_MESSAGE = 21,
    METASERVER_EVENT_CHAT_TEXT = 22,
    METASERVER_EVENT_SERVER_NOTICE = 24,
    METASERVER_EVENT_GAME_LIST_OTHER = 25,
    METASERVER_EVENT_SEARCH_RESULTS = 26,
    METASERVER_EVENT_BUDDY_LIST = 27,
    METASERVER_EVENT_ORDER_LIST = 28,
    METASERVER_EVENT_PLAYER_INFO = 29,
    METASERVER_EVENT_UPDATE_INFO = 30,
    METASERVER_EVENT_VERSION_CONTROL = 31,
    METASERVER_EVENT_ORDER_MEMBERS = 32,
    METASERVER_EVENT_SERVER_REQUEST = 33,
};

// The event callback given to the client connection; status_block is a
// metaserver_status_block. Every length and count is checked against the
// data handed in, so any bytes are safe here.
void handle_metaserver_event(i32 event, const u8 *data, i16 length, void *status_block);

// What the handler needs from the client connection. Either may be NULL: a
// request is then not sent, and no other room can be entered.
struct metaserver_lobby_hooks {
    // Sends a request built in host order; false when it was not sent.
    bool (*send)(u8 *packet);
    // Enters the first room that takes the user, from slot in direction
    // (1 upwards); the slot entered or -1.
    i32 (*connect_to_next_room)(dialog *window, i16 item, i32 slot, i32 direction);
};
void set_metaserver_lobby_hooks(const metaserver_lobby_hooks &hooks);
// While the connection waits for a room login, a full room (event 5) only
// marks the room refused: entering another room from inside that wait would
// nest connections. The wait asks take_metaserver_room_refused.
void set_metaserver_room_connection_active(bool active);
bool take_metaserver_room_refused();

// ---- the lobby tables. A free entry has 0xFFFE in its second u16 (players)
// or its first (games).
constexpr i32 LOBBY_PLAYER_LIMIT = 200;
constexpr i32 LOBBY_GAME_LIMIT = 50;
constexpr i32 LOBBY_BUDDY_LIMIT = 50;
constexpr i32 LOBBY_ORDER_MEMBER_LIMIT = 50;
constexpr i32 LOBBY_SEARCH_RESULT_LIMIT = 50;
constexpr u16 LOBBY_FREE_ENTRY = 0xFFFE;

struct lobby_game_entry {
    u16 state;  // 0 used, LOBBY_FREE_ENTRY free
    u16 zero;
    network_game_record record;
};

// Frees every entry and marks the player, game, buddy and order tables
// changed, so that what shows them empties too; the lobby calls it when it
// opens and when it comes back from a game.
void clear_metaserver_lobby_tables();
// NULL for a free entry or an index outside the table.
const network_player_data *get_lobby_player(i32 index);
const lobby_game_entry *get_lobby_game(i32 index);
const network_player_data *get_lobby_buddy(i32 index);
const network_player_data *get_lobby_order_member(i32 index);
i32 count_lobby_players();
i32 count_lobby_games();
// The room player with that game-finder id, or NULL.
const network_player_data *find_lobby_player(u32 player_id);
// "name (room)" rows of the last search; NULL past the count.
const char *get_lobby_search_result(i32 index);

// Each returns its flag and clears it.
bool take_lobby_players_changed();
bool take_lobby_games_changed();
bool take_lobby_buddies_changed();
bool take_lobby_order_members_changed();
bool take_lobby_search_results_changed();
bool take_lobby_player_info_arrived();
bool take_metaserver_update_required(u32 *address, u16 *port);

// A buddy's offline byte and an order member's mark.
constexpr i32 PLAYER_OFFLINE_BYTE = 33;
constexpr u16 ORDER_MEMBER_MARKED = 1;  // in word_6

// The player info of event 29 is kept only while someone waits for it (the
// player info dialog): the name asked for is what the arrival is tested by.
void expect_lobby_player_info(const char *name);
void stop_expecting_lobby_player_info();
// The kept record (fixed part, then six texts), or NULL when none arrived.
const metaserver_player_info *get_lobby_player_info();
// Text 0..5 of the kept record: names, then the four info texts; "" when missing.
const char *get_lobby_player_info_text(i32 index);

// Where room chat is shown: a dialog with a chat item 444; NULL none.
constexpr i16 LOBBY_CHAT_ITEM = 444;
void set_lobby_chat_dialog(dialog *window);

// ---- the player data block: a 38-byte big-endian head, the player's name and
// team name. Its length, at most METASERVER_USER_DATA_SIZE; out must hold that much.
constexpr i32 PLAYER_DATA_HEAD_SIZE = 38;
i32 build_metaserver_player_data(u8 *out, const network_player_data &player, u16 logo_index);
// Reads a block back into record (zeroed first) and logo_index (may be NULL):
// false when it is shorter than its head, longer than the user data, or a
// text does not end inside it.
bool read_metaserver_player_data(const u8 *block, i32 length, network_player_data *record, u16 *logo_index);

// ---- the game description: 556 bytes of game parameters, four big-endian
// fields, the game's name and its second text.
constexpr i32 GAME_DESCRIPTION_HEAD_SIZE = 568;
constexpr i32 GAME_DESCRIPTION_PARAMETERS_SIZE = 556;
constexpr u32 GAME_DESCRIPTION_VERSION = 3110;
// out holds GAME_DESCRIPTION_HEAD_SIZE + 128 bytes; the record's version
// field is set first. The length.
i32 encode_game_description(u8 *out, network_game_record *record);
// False when shorter than its head or a text does not end inside it; names
// are cut to 31 characters. The entry head, when given, supplies the game's
// id, host and port. Bit 2 of the flags is set when the game's map is not
// installed or its plugins are not the local ones.
bool decode_game_description(const u8 *data, i32 length, network_game_record *record,
    const metaserver_game_entry_head *head);

// ---- the login record's lobby fields
struct orbhaven_account_fields {
    u16 values[6];
    char text_1[32];
    char text_2[64];
};
// Stores the room index (0xFFFF keeps the stored one), the host (none keeps
// it) and the account fields (none keeps them) into the "Orbhaven" record with
// the user's own game-finder id (0xFFFFFFFF while the record logs in without
// one), and writes the record.
void save_orbhaven_preferences(u16 room_index, const char *host, const orbhaven_account_fields *account);

// ---- what the lobby's windows (net_screens/lobby_dialogs) share with the handler
// The player search window the results' rows go to as they arrive; NULL none.
void set_lobby_search_dialog(dialog *window);
void clear_lobby_search_results();
// The finder's connection was lost while the lobby ran.
bool lobby_connection_lost();
// The user's own game-finder id, from the login.
u32 get_lobby_user_id();
// Sends a request built in host order through the client connection; false
// when it was not sent (no connection, or an empty request).
bool send_lobby_request(u8 *packet, i32 length);

// ---- the game table as the local-network browser fills it
// The 50 entries, written in place by the browser; it marks what it changed.
lobby_game_entry *get_lobby_game_table();
void mark_lobby_games_changed();
// A room change empties the room's players and the games.
void clear_lobby_players();
void clear_lobby_games();
