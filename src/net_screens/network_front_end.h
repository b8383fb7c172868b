// The multiplayer front end: the screens between the main menu and a network
// game, and between one network game and the next. A screen machine of
// numbered screens and change handlers, the mode and flag words every screen
// reads, the backdrop and top bar, and the protocol configuration text.
#pragma once

#include "platform/basic_types.h"

struct game_setup;
struct dialog;
struct network_game_record;
struct orbhaven_preferences;

// 1 back to the main menu, 2 start the game the setup describes.
i16 run_multiplayer_front_end(game_setup *setup, const game_setup *previous);
// The game core's call after every network game, with how the level ended
// and whether it was abandoned: the end barrier, the next map, then back to
// the gathering or the game finder; true when a further network game is set up.
bool return_from_network_game(game_setup *setup, i16 level_end, bool abandoned);
bool check_networking_available(char *message, i32 size);
void open_network_player_list_panel();
bool network_main_menu_rebuild_requested();
// A network game whose map did not load: the players are told, by a message
// shown when the main menu opens again, rather than dropped there silently.
void report_network_game_failed(tag map);
// The message of a failed start, once; nothing when none is waiting.
void show_network_game_failure();

// Back into the gathering after a game; true when a new game was set up there.
bool return_to_network_gathering(game_setup *setup, bool still_open);
// Back to the game finder after a game; true when a new game was set up there.
bool return_to_game_finder(game_setup *setup);

// The front end's shared state.
constexpr i32 LOBBY_DIALOG_SLOTS = 11;
i16 get_front_end_mode();
void set_front_end_mode(i16 mode);
u32 get_front_end_flags();
void set_front_end_flags(u32 flags);
dialog *get_lobby_dialog(i32 slot);
void set_lobby_dialog(i32 slot, dialog *owner);

// Mode word.
enum : i16 {
    FRONT_END_MODE_GAME_FINDER = 0,
    FRONT_END_MODE_LOCAL_NETWORK = 1,
    FRONT_END_MODE_LOCAL_GAME = 2,
    FRONT_END_MODE_LOBBY = 3,
    FRONT_END_MODE_FINDER_GAME = 5,
};

// Flag word bits.
enum : u32 {
    FRONT_END_PLAYERS_PANE = 1u << 0,
    FRONT_END_BUDDIES_PANE = 1u << 1,
    FRONT_END_ORDER_PANE = 1u << 2,
    FRONT_END_ROOMS_PANE = 1u << 3,
    FRONT_END_GAMES_PANE = 1u << 4,
    FRONT_END_HOST_SETUP_PANE = 1u << 6,
    FRONT_END_GASA_PANE = 1u << 7,
    FRONT_END_GARE_PANE = 1u << 8,
    FRONT_END_HOSTING = 1u << 9,
    FRONT_END_IN_GATHERING = 1u << 10,
    FRONT_END_BACK_AFTER_GAME = 1u << 11,
    FRONT_END_SESSION_WAS_OPEN = 1u << 12,
};

// Screens.
enum : i16 {
    SCREEN_LOCAL_NETWORK = 1,
    SCREEN_LOGIN = 2,
    SCREEN_ACCOUNT = 3,
    SCREEN_NICKNAME = 4,
    SCREEN_CONNECTING = 5,
    SCREEN_RETURN_TO_GATHERING = 6,
    SCREEN_RETURN_TO_LOBBY = 7,
    SCREEN_HOST_SETUP = 8,
    SCREEN_PLAYERS = 9,
    SCREEN_BUDDIES = 10,
    SCREEN_ORDER = 11,
    SCREEN_ROOMS = 12,
    SCREEN_GAMES = 13,
    SCREEN_LOG_IN = 14,
    SCREEN_ENTER_STORED_ROOM = 15,
    SCREEN_LEAVE_GAME_FINDER = 16,
    SCREEN_GASA = 18,
    SCREEN_GARE = 19,
    SCREEN_NONE = 21,
};

// Request flags.
enum : u32 {
    SCREEN_FADE_IN = 1u << 31,
    SCREEN_DRAW_BEFORE = 1u << 23,
    SCREEN_DRAW_AFTER = 1u << 22,
    SCREEN_LEAVE_GAME_FINDER_A = 1u << 24,
    SCREEN_LEAVE_GAME_FINDER_B = 1u << 20,
    SCREEN_LAN_BROWSING_OFF = 1u << 25,
    SCREEN_LAN_BROWSING_ON = 1u << 21,
};

// Screen requests: the last request before the next pass wins.
void request_screen(i16 screen, u32 flags);
// Performs requests until none is pending; a handler's request is performed by the same call.
void run_multiplayer_screens();
// One pass of the front end.
void idle_lobby();

typedef void (*screen_change_proc)(i16 from, i16 to, u32 flags);
struct screen_change_handler {
    i16 from;  // -1 any
    i16 to;    // -1 any
    screen_change_proc handler;
    screen_change_handler *next;
};
// Every handler whose from and to match gets (current, to, flags), in list
// order; then to becomes the current screen unless it is -1.
void call_screen_change_handlers(i16 to, u32 flags);
// The record is kept (not copied) at the head of the list.
void add_screen_change_handler(screen_change_handler *record);
void clear_screen_change_handlers();
i16 get_current_screen();

// The top bar's item hits: 1 the game finder, 2 the local network, 3 leave.
void handle_top_bar_item(dialog *window, i16 item);
// Side 1 shows the local-network button on, side 0 the game finder's.
void set_side_buttons(i16 side);

// The configuration text of a protocol module, with the game's port for 'Inet'.
// False, text empty, when the module refuses a configuration.
bool configure_protocol(tag module, const network_game_record *record, char *text, i32 size);
// Replaces the key's fields of a TAB-separated text by key=value in place.
// False (traced, text unchanged) when the rebuilt text does not fit size bytes.
bool set_protocol_config_value(char *text, i32 size, const char *key, const char *value);

// Publish or withdraw the current game on the game finder, only while logged in to it.
void publish_current_game();
void withdraw_current_game();
// Withdraws the hosted game, then disposes of the network game; 1.
i32 withdraw_and_dispose_network_game();
// Closes the front end's dialogs and builds the lobby's.
void close_front_end_dialogs();
// Leave request, connection cancelled, lobby tables cleared.
void leave_game_finder();

// Front-end records the screens share.
network_game_record *get_front_end_current_game();
network_game_record *get_front_end_selected_game();
// The password typed at login or given when joining.
char *get_front_end_password_text();
constexpr i32 FRONT_END_PASSWORD_SIZE = 256;
game_setup *get_front_end_game_setup();
dialog *get_join_dialog();
void set_join_dialog(dialog *window);
dialog *get_login_dialog();
void set_login_dialog(dialog *window);
// The login record as the front end loaded it, with the screens' changes not yet written.
orbhaven_preferences *get_front_end_login_record();
// The name of the room entered (char[32]).
char *get_front_end_room_name();
struct network_player_data;
// The local player as the login and set-up screens describe it.
network_player_data *get_front_end_local_player();
// The login record's appearance (player and team names, colours, logo key)
// into the local player, as the networking layer and the game finder get it.
void copy_appearance_from_record();
// The host's editable copy of the game record: NULL until hosting starts.
network_game_record *get_host_game_copy();
void set_host_game_copy(network_game_record *copy);
// The screen requested since the last pass (-1 none) and its flags; the request is dropped.
i16 take_pending_screen_request(u32 *flags);
i32 get_front_end_exit_word();
void set_front_end_exit_word(i32 word);

// The multiplayer dialogs' fields and lists have a light frame just outside
// them, and a field a darker well inside, painted into the dialog's own
// background: an empty name or password field, or a list with no rows yet,
// still shows where it is. Every edit field, password field and list of the
// dialog gets one (hidden items none), and the text typed into a field the
// labels' colour.
void draw_field_wells(dialog *window);
// A light frame around the dialog's edge, so that a pane stands apart from
// the frame of the same colour behind it.
void draw_dialog_edge(dialog *window);

// Test seam: called once per pass of the front end's loop, before the pass.
extern void (*front_end_pass_observer)();
