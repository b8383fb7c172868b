// The game finder's wire protocol, shared by the game's client and the
// kest_finder server: packet types, message codes and the fixed records that
// travel after the 8-byte header. Everything is big-endian on the wire and
// packed; each record here is its exact wire size.
#pragma once

#include "platform/basic_types.h"
#include "net/game_finder_chat.h"

enum : i32 {
    METASERVER_PORT = 6321,
    METASERVER_HEADER_SIZE = 8,
    // The receive and the send buffer: no packet on the wire is longer.
    METASERVER_BUFFER_SIZE = 16384,
    METASERVER_USER_DATA_SIZE = 128,
    METASERVER_ROOM_TOKEN_SIZE = 32,
    METASERVER_TEXT_SIZE = 32,  // product id, build date and time, user name
    METASERVER_CHALLENGE_SIZE = 16,
    METASERVER_PUBLIC_KEY_SIZE = 8,
    METASERVER_GAME_PORT = 3453,
    METASERVER_ROOM_SLOT_COUNT = 128,
    METASERVER_ORDER_MEMBER_LIMIT = 50,
    // The four texts of a player info update, characters and terminators together.
    METASERVER_PLAYER_INFO_TEXTS_LIMIT = 432,
};

constexpr u16 METASERVER_MAGIC = 0xDEAD;
constexpr char METASERVER_PRODUCT_ID[] = "KEST3";
constexpr u16 METASERVER_VERSION = 1;

// Packets the client sends.
enum : u16 {
    METASERVER_LOGIN = 100,
    METASERVER_ROOM_LOGIN = 101,
    METASERVER_SET_PLAYER_DATA = 103,
    METASERVER_CREATE_GAME = 104,  // also the update of a hosted game
    METASERVER_REMOVE_GAME = 105,
    METASERVER_PLAYER_STATE = 107,
    METASERVER_PASSWORD_RESPONSE = 109,
    METASERVER_LEAVE = 110,
    METASERVER_GAME_PLAYERS = 111,
    METASERVER_GAME_SCORE = 112,
    METASERVER_GAME_STARTED = 113,
    METASERVER_START_GAME = 114,
    METASERVER_VERSION_CONTROL_REQUEST = 115,
    METASERVER_GS_QUERY = 116,  // never sent; laid out only
    METASERVER_PLAYER_SEARCH = 117,
    METASERVER_VERSION_CONTROL_ACK = 118,
    METASERVER_ORDER_ACK = 119,
    METASERVER_BUDDY_LIST_UPDATE = 120,
    METASERVER_PLAYER_INFO_REQUEST = 121,
    METASERVER_PLAYER_INFO_UPDATE = 122,
};

// Packets the server sends.
enum : u16 {
    METASERVER_ROOM_LIST = 0,
    METASERVER_PLAYER_LIST = 1,
    METASERVER_GAME_LIST = 2,
    METASERVER_MESSAGE = 3,
    METASERVER_MESSAGE_OTHER = 4,
    METASERVER_DATA_CHUNK = 5,
    METASERVER_PASSWORD_CHALLENGE = 6,
    METASERVER_LOGIN_SUCCESSFUL = 7,
    METASERVER_PLAYER_DATA_FROM_SERVER = 8,
    METASERVER_ROOM_LOGIN_SUCCESSFUL = 9,
    METASERVER_CHAT_TEXT = 10,
    METASERVER_SERVER_NOTICE = 12,
    METASERVER_GAME_LIST_OTHER = 13,
    METASERVER_SEARCH_RESULTS = 14,
    METASERVER_BUDDY_LIST = 15,
    METASERVER_ORDER_LIST = 16,
    METASERVER_PLAYER_INFO = 17,
    METASERVER_UPDATE_INFO = 18,
    METASERVER_VERSION_CONTROL = 19,
    METASERVER_ORDER_MEMBERS = 20,
    METASERVER_SERVER_REQUEST = 21,
};

// Both directions.
enum : u16 {
    METASERVER_ROOM_DATA = 200,
    METASERVER_DIRECTED_DATA = 201,
    METASERVER_KEEP_ALIVE = 202,
    METASERVER_KEY_EXCHANGE = 203,
};

// Message codes of type 3; metaserver_message_text gives the server's wording.
enum : u32 {
    METASERVER_SYNTAX_ERROR = 0,
    METASERVER_GAMES_NOT_ALLOWED = 1,
    METASERVER_INVALID_VERSION = 2,
    METASERVER_BAD_USER_OR_PASSWORD = 3,
    METASERVER_USER_NOT_LOGGED_IN = 4,
    METASERVER_BAD_SERVER_VERSION = 5,
    METASERVER_USER_ALREADY_LOGGED_IN = 6,
    METASERVER_UNKNOWN_GAME_TYPE = 7,
    METASERVER_LOGGED_IN = 8,
    METASERVER_LOGGED_OUT = 9,
    METASERVER_NOT_IN_A_ROOM = 10,
    METASERVER_ALREADY_CREATED_GAME = 11,
    METASERVER_ACCOUNT_ALREADY_LOGGED_IN = 12,
    METASERVER_ROOM_FULL = 13,
    METASERVER_ACCOUNT_LOCKED = 14,
    METASERVER_SERVICE_SHUT_DOWN = 15,
    METASERVER_MESSAGE_CODE_COUNT = 16,
};
// "" for a code outside the table.
const char *metaserver_message_text(u32 code);

// Entry kinds of the player, game and room-player lists.
enum : u16 { METASERVER_ENTRY_ADD = 0, METASERVER_ENTRY_REMOVE = 1, METASERVER_ENTRY_UPDATE = 2 };
// A player entry's status; any other value is online.
constexpr u16 METASERVER_PLAYER_OFFLINE = 2;
constexpr u16 METASERVER_ROOM_KIND = 2;
constexpr u16 METASERVER_SCRAMBLE_KIND = 1;

struct metaserver_packet_header {
    u16 magic;
    u16 type;
    u32 length;  // the whole packet, header included
};
static_assert(sizeof(metaserver_packet_header) == 8);

// Type 100's payload.
struct metaserver_login_payload {
    u16 zero;
    u16 version;
    u32 flags;
    u32 player_id;
    u16 one;
    u16 user_data_length;
    char product_id[METASERVER_TEXT_SIZE];
    char build_date[METASERVER_TEXT_SIZE];
    char build_time[METASERVER_TEXT_SIZE];
    char user_name[METASERVER_TEXT_SIZE];
    u8 user_data[METASERVER_USER_DATA_SIZE];
    u16 text_settings;
    u16 zero_2;
};
static_assert(sizeof(metaserver_login_payload) == 276);

// One room of type 0.
struct metaserver_room_entry {
    u16 room_slot;
    u16 players;
    u32 address;
    u16 port;
    u16 games;
    u16 kind;
    u16 unused[5];
};
static_assert(sizeof(metaserver_room_entry) == 24);

// Head of one player of types 1 and 8, and (after a u32 room id) of 14-16;
// data_length bytes of player data follow.
struct metaserver_player_entry_head {
    u16 kind;
    i16 room_slot;
    u32 player_id;
    u32 flags;
    u32 zero;
    u16 shown_value;
    u16 data_length;
    u16 status;
    u16 zero_2;
};
static_assert(sizeof(metaserver_player_entry_head) == 24);

// Head of one game of types 2 and 13; data_length bytes of game description follow.
struct metaserver_game_entry_head {
    u32 game_id;
    u32 host_address;
    u16 port;
    u8 kind;
    u8 zero;
    u32 host_player_id;
    i32 seconds_left;  // -1
    u16 data_length;
    u8 zero_2[10];
};
static_assert(sizeof(metaserver_game_entry_head) == 32);

// Type 6: the scramble kind and the challenge.
struct metaserver_password_challenge {
    u16 scramble_kind;
    u8 challenge[METASERVER_CHALLENGE_SIZE];
};
static_assert(sizeof(metaserver_password_challenge) == 18);

// Type 7.
struct metaserver_login_successful {
    u32 player_id;
    u16 extra;
    u16 zero;
    u8 room_token[METASERVER_ROOM_TOKEN_SIZE];
};
static_assert(sizeof(metaserver_login_successful) == 40);

// Type 9.
struct metaserver_room_login_successful {
    u32 value;  // the room's slot from kest_finder
    u16 player_limit;
    u16 zero;
};
static_assert(sizeof(metaserver_room_login_successful) == 8);

// Type 17: this fixed part, then six NUL-terminated texts: the player's name,
// the account name, then the four info texts.
struct metaserver_player_info_score {
    u16 values[4];
    u32 words[2];
    u16 more_values[6];
    u32 last_word;
    u8 raw[16];
};
static_assert(sizeof(metaserver_player_info_score) == 48);
struct metaserver_player_info_order {
    char name[32];
    u32 values[10];
};
static_assert(sizeof(metaserver_player_info_order) == 72);
constexpr u32 METASERVER_PLAYER_INFO_ORDER_MEMBER = 0x1;  // flags: orders[0] is the player's order
struct metaserver_player_info {
    u32 player_id;
    u32 flags;
    u16 values[2];
    u16 colours[8];  // first colour r, g, b, flags; second colour r, g, b, flags
    metaserver_player_info_score scores[36];
    u32 order_words[2];
    metaserver_player_info_order orders[36];
};
static_assert(sizeof(metaserver_player_info) == 4356);

// Type 18.
struct metaserver_update_info {
    u32 value;
    u32 address;
    u16 port;
    u16 zero;
};
static_assert(sizeof(metaserver_update_info) == 12);

// Type 19: eight of these.
struct metaserver_version_control_entry {
    u32 identifier;
    i8 value;
    u8 raw[3];
};
static_assert(sizeof(metaserver_version_control_entry) == 8);

// Type 20: a u32 count, then count of these.
struct metaserver_order_member {
    u32 player_id;
    u32 value;
};
static_assert(sizeof(metaserver_order_member) == 8);

// Type 104's head; the game description follows.
struct metaserver_create_game_head {
    u16 port;
    u16 flag;
};
static_assert(sizeof(metaserver_create_game_head) == 4);

// Type 201's head in both directions; a chat record follows. The client puts
// the target's id first, the server the sender's.
struct metaserver_directed_head {
    u32 player_id;
    u32 one;
};
static_assert(sizeof(metaserver_directed_head) == 8);

// Type 120.
struct metaserver_buddy_update {
    u32 player_id;
    u32 add;  // 1 add, 0 remove
};
static_assert(sizeof(metaserver_buddy_update) == 8);

// Type 114.
struct metaserver_start_game {
    u32 game_id;
    u8 zero[8];
};
static_assert(sizeof(metaserver_start_game) == 12);

// Type 115.
struct metaserver_version_control_request {
    u32 values[4];
};
static_assert(sizeof(metaserver_version_control_request) == 16);

// Type 116, never sent.
struct metaserver_gs_query {
    u32 value;
    u16 values[8];
};
static_assert(sizeof(metaserver_gs_query) == 20);

// Type 112's record after the u32 game id: how a game ended, its teams
// indexed by team and its players indexed by player.
struct metaserver_game_result_team {
    i16 place;  // 0 first
    i16 captain;
    u16 present;
    u16 eliminated;
    u32 team_word;
};
static_assert(sizeof(metaserver_game_result_team) == 12);
struct metaserver_game_result_player {
    i16 team;
    u16 playing;
    u32 player_word;
    u32 kills;
    u32 units_lost;
    u32 net_damage;  // / 256
    u32 value_lost;
    u32 external_identifier;  // the player's game-finder id
};
static_assert(sizeof(metaserver_game_result_player) == 28);
struct metaserver_game_result {
    u16 result_code;
    u16 network_game_type;
    u32 version;
    u32 time_limit;
    u32 game_time;
    u32 external_identifier;
    i16 player_count;
    i16 team_count;
    metaserver_game_result_team teams[16];
    metaserver_game_result_player players[16];
};
static_assert(sizeof(metaserver_game_result) == 664);

// Offsets into a chat record that the server writes.
enum : i32 {
    METASERVER_CHAT_SENDER_OFFSET = 16,
    METASERVER_CHAT_FLAGS_OFFSET = 20,
    METASERVER_CHAT_RECORD_HEAD_SIZE = i32(sizeof(game_finder_chat_record)),
};
