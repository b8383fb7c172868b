// The game finder's client connection: one stream to the login server, then
// one to the room server of the room entered. It logs in with the key
// exchange and the password challenge, takes the server's packets out of the
// incoming stream, turns them into numbered client events for the lobby, and
// builds and sends the player's requests.
#pragma once

#include "platform/basic_types.h"
#include "net/metaserver_protocol.h"

struct dialog;
struct game_setup;
struct network_game_record;
struct metaserver_status_block;

// ---- the login preference record "Orbhaven" (2608 bytes, big-endian on disk)
constexpr i32 ORBHAVEN_HOST_SIZE = 256;
constexpr i32 ORBHAVEN_LOGO_SIZE = 2048;
struct orbhaven_preferences {
    u32 player_id;  // 0xFFFFFFFF none
    u16 options;    // bit 1: log in with player id -1
    u16 room_index;
    u16 account_values[6];
    u16 front_end_side;
    u16 login_button;
    i16 logo_size;
    u16 zero_1[2];
    i16 logo_index;
    u16 zero_2[2];
    char first_name[32];
    char second_name[32];
    u8 zero_3[36];
    u8 first_colour[8];
    u8 second_colour[8];
    u8 logo_key[8];
    char host[ORBHAVEN_HOST_SIZE];
    char user_name[32];
    char password[16];
    char account_text_1[32];
    char account_text_2[64];
    u8 logo[ORBHAVEN_LOGO_SIZE];
};
static_assert(sizeof(orbhaven_preferences) == 2608);

void orbhaven_preferences_defaults(orbhaven_preferences *record);
// Brings a stored record within bounds; always accepted afterwards.
i32 validate_orbhaven_preferences(orbhaven_preferences *record);
// Reads the stored record again, dropping what was changed and not saved.
orbhaven_preferences *load_orbhaven_preferences();
// The record held in memory (read once, when first asked for): changes made
// through it, a name being typed, last until they are saved.
orbhaven_preferences *get_orbhaven_preferences();
void save_orbhaven_preferences_record();

// ---- connecting

// The lobby event a server packet raises and the bytes handed with it (the
// whole packet, its payload or its chat record); event -1 for the packets the
// connection answers or keeps itself. The packet has passed
// metaserver_server_packet_is_valid.
struct metaserver_raised_event {
    i32 event;
    const u8 *data;
    i32 length;
};
metaserver_raised_event metaserver_packet_event(const u8 *packet);
struct metaserver_login_descriptor {
    char product_id[METASERVER_TEXT_SIZE];
    u16 version;
    char user_name[METASERVER_TEXT_SIZE];
    char password[16];  // at most 15 characters
    char build_date[METASERVER_TEXT_SIZE];
    char build_time[METASERVER_TEXT_SIZE];
    u32 game_record_size;
    u32 flags;
    u32 player_id;
    u8 user_data[METASERVER_USER_DATA_SIZE];
    i32 user_data_length;
    u16 text_settings;
};

// The game finder's address: KEST_GAME_FINDER (host[:port]) or 127.0.0.1:6321.
void get_metaserver_address(char *host, i32 host_size, u16 *port);

// Fills the descriptor from the Orbhaven record and the given texts (the user
// name is stored back into the record and the record written). Player data
// longer than the user data is refused (false); a password is cut to 15.
bool build_metaserver_login_descriptor(metaserver_login_descriptor *descriptor, const u8 *user_data,
                                       i32 user_data_length, const char *user_name, const char *password,
                                       char *host, i32 host_size, u16 *room_index);

// The descriptor's fixed part and the given texts and data, without the record.
bool fill_metaserver_login_descriptor(metaserver_login_descriptor *descriptor, const u8 *user_data,
                                      i32 user_data_length, const char *user_name, const char *password);

typedef void (*metaserver_event_proc)(i32 event, const u8 *data, i16 length, void *user_value);

// host is "name-or-address[:port]" (6321 when no port is given). Opens the
// stream and sends the key exchange; the login follows from the server's answers.
bool open_metaserver_client(const char *host, metaserver_event_proc callback,
                            const metaserver_login_descriptor &descriptor, void *user_value);
void close_metaserver_client();
void disconnect_metaserver();
// Status 0, client closed, room table freed.
void cancel_metaserver_connection();
// Leaves the current stream for the room server at address (host order) and
// port, and waits for its login: true when logged in to the room.
bool connect_to_room_server(u32 address, u16 port);
// Enters the first room that takes the user from slot on, deleting the rooms
// that do not: the slot entered or -1.
i32 connect_to_next_room(dialog *window, i16 item, i32 slot, i32 direction);

// The whole login through the connecting dialog: 1 logged in, 2 bad user or
// password, 3 cancelled, 4 already logged in, 0 otherwise. The password is the
// one typed for this login (NULL: the record's); it is never stored.
i32 connect_to_metaserver(u32 caller_value, struct network_player_data *player, const char *password = nullptr);

// Called every frame of a screen showing game-finder data: handles queued
// packets and reports a lost connection (event 13) once.
void idle_metaserver_client();
// The keep-alive while in a game-finder game.
void idle_metaserver_game();

// The status block handed to the lobby's event handler.
metaserver_status_block *get_metaserver_status_block();
bool is_metaserver_game();
bool metaserver_client_connected();
bool metaserver_logged_in();
bool metaserver_room_flag();
u32 get_metaserver_player_id();
i32 get_version_control_value(u32 identifier);
const metaserver_order_member *get_order_members(i32 *count);

// ---- requests; each is skipped while not connected and refused (false,
// traced) when it would not fit the send buffer.
bool send_metaserver_packet(u8 *packet);
bool send_room_data(const void *data, i32 length);
bool send_directed_data(u32 player_id, const void *data, i32 length);
bool create_metaserver_game(u16 port, u16 flag, const void *description, i32 length);
bool update_metaserver_game(u16 port, u16 flag, const void *description, i32 length);
bool remove_metaserver_game();
bool send_metaserver_game_started();
bool send_player_search(const char *text);
bool send_buddy_list_update(u32 player_id, bool add);
bool send_version_control_ack();
bool send_order_ack();
bool request_player_info(u32 player_id);
bool update_player_info(const char *const texts[4]);
bool send_game_players(u32 game_id, const u32 *player_ids, i32 count);
bool send_game_score(u32 game_id, const metaserver_game_result &result);
bool set_metaserver_player_data(const void *data, i32 length);
bool set_metaserver_player_state(bool on);
bool send_leave();
bool send_start_game(u32 game_id);
bool send_version_control(u32 a, u32 b);
bool metaserver_hosting();

// Publishes the game in the room entered: operation 0 creates it, 1 updates it,
// 2 removes it. An update of a game not yet created creates it.
bool publish_metaserver_game(i32 operation, network_game_record *record, u32 value);
// 113, 111 with the u32 at offset 24 of each 172-byte networked player record, 114.
void report_metaserver_game_start(u32 game_id, const u8 *player_records, i32 count);
// The game's result as the statistics built it, sent once per hosted or
// joined game; nothing for a game whose start failed.
struct game_result;
void build_metaserver_game_result(const game_result &from, metaserver_game_result *to);
void send_game_result_to_metaserver(u32 game_identifier, const game_setup *setup, i32 flag);

// ---- test seams
// What the client's waits call to let events in (the default pumps the
// window and then the sockets).
void set_metaserver_wait_pump(void (*pump)(i32 milliseconds));
// With a sender the client opens no stream: it is connected at once, what it
// sends goes to the sender, and feed_metaserver_client hands it bytes as the
// stream would. NULL goes back to real streams.
void set_metaserver_test_sender(bool (*sender)(const u8 *bytes, i32 length));
void feed_metaserver_client(const u8 *bytes, i32 length);
void set_metaserver_clock(u32 (*now)());

// The room flag as the room entered says.
void set_metaserver_room_flag(bool on);
