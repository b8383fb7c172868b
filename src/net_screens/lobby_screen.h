// The game-finder lobby screen: the frame with the chat and the action
// buttons, eight tabs, a player pane (room players, buddies or order members)
// and a content pane (rooms, games or a set-up pane), kept in step with the
// lobby tables every pass of the front end.
#pragma once

#include "platform/basic_types.h"
#include "net_screens/network_front_end.h"

struct dialog;
struct network_game_record;
struct network_player_data;
struct room_row;

// Panes of the front end's flag word, by group: opening a pane clears the others of its group.
constexpr u32 LOBBY_PLAYER_PANES = FRONT_END_PLAYERS_PANE | FRONT_END_BUDDIES_PANE | FRONT_END_ORDER_PANE;
constexpr u32 LOBBY_CONTENT_PANES = FRONT_END_ROOMS_PANE | FRONT_END_GAMES_PANE | FRONT_END_HOST_SETUP_PANE |
                                    FRONT_END_GASA_PANE | FRONT_END_GARE_PANE;

// Dialog slots of the lobby.
enum : i32 {
    LOBBY_SLOT_FRAME = 0,
    LOBBY_SLOT_PLAYER_PANE = 9,
    LOBBY_SLOT_CONTENT_PANE = 10,
};

// Items of the lobby's dialogs.
enum : i16 {
    LOBBY_CHAT_EDIT = 2,
    LOBBY_LEAVE = 3,
    LOBBY_SEND = 4,
    LOBBY_MUTE = 5,
    LOBBY_PLAYER_INFO = 6,
    LOBBY_FIND = 7,
    LOBBY_BUDDY = 8,
    LOBBY_HOST = 9,
    LOBBY_JOIN = 10,
    LOBBY_START_GATHERED = 11,
    LOBBY_START = 200,
    LOBBY_PLAYER_LIST = 555,
    LOBBY_BUDDY_LIST = 556,
    LOBBY_ORDER_LIST = 557,
    LOBBY_ROOM_LIST = 777,
    LOBBY_GAME_LIST = 888,
    LOBBY_ROOM_TAB = 5000,
};

// The set-up pane's map button while the game has no map this machine knows: 'mulo' string.
constexpr i16 MULO_CHOOSE_A_MAP = 40;

constexpr i32 LOBBY_MUTED_LIMIT = 200;
constexpr i32 LOBBY_NAME_SIZE = 32;
constexpr i32 LOBBY_CHAT_TEXT_LIMIT = 1024;

// Creates the frame (slot 0) and the eight tab dialogs (slots 1-8); slots 9
// and 10 start empty. False when a dialog could not be made.
bool build_lobby_dialogs();
// Deletes the lobby's dialogs and empties the slots.
void delete_lobby_dialogs();

// Brings tab 1-8 to the front and requests its screen.
void show_tab_panel(i16 tab);
void show_players_pane();
void show_buddies_pane();
void show_order_pane();
void show_rooms_pane();
void show_games_pane();
void show_gasa_pane();
void show_gare_pane();
// Empties the games pane's list and adds a row per game of the lobby's copy.
void fill_games_pane();
// Opens a pane (flags 0x501, faded in) in slot 9 or 10, deleting the pane there.
dialog *open_lobby_pane(tag pane, i32 slot, void (*item_hit)(dialog *, i16));

// The item-hit handler of the frame, the tab dialogs and the player panes.
void handle_lobby_item(dialog *window, i16 item);
// Every pass of the front end: takes fresh copies of what changed and refills the panes shown.
void refresh_lobby();

// Enters a room (the next one that takes the user from slot on).
void enter_room(i32 slot);
// Enters the room kept in the login record.
void enter_stored_room();

// A line without sender in the lobby frame's chat.
void post_lobby_chat_line(const char *text);
void update_lobby_buttons();
// Fills the content pane with a game's map, type and difficulty.
void show_game_in_pane(const network_game_record *record);

// The lobby's copies.
i32 get_lobby_copy_player_count();
const network_player_data *get_lobby_copy_player(i32 index);
i32 get_lobby_copy_game_count();
const network_game_record *get_lobby_copy_game(i32 index);
i32 get_lobby_copy_room_count();
const room_row *get_lobby_copy_room(i32 index);
// The room row of a slot in the copy, or NULL.
const room_row *find_lobby_copy_room(i32 slot);
const char *get_current_room_name();

// Muted names: toggled by the mute button, emptied on entering a room.
i32 count_muted_names();
bool is_name_muted(const char *name);
