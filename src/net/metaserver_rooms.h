// The game finder's rooms: the table of the room list the login server sends
// (128 slots), their names and pictures, the rows handed to the screens, and
// the two list items that show rooms ('room' and 'roli').
#pragma once

#include "platform/basic_types.h"


struct dialog;

constexpr i32 ROOM_SLOT_COUNT = 128;
constexpr i32 NAMED_ROOM_COUNT = 53;  // slots with a name of their own
constexpr i32 ROOM_NAME_SIZE = 64;

struct room_record {
    u32 address;
    u16 port;
    u16 players;
    u16 games;
    u16 kind;
    u8 unused[4];
};
static_assert(sizeof(room_record) == 16);

// One row of get_room_list.
struct room_row {
    u16 slot;
    u16 players;
    u32 address;
    u16 port;
    u16 games;
    u16 kind;
    u8 unused[10];
    char name[ROOM_NAME_SIZE];
    u32 kind_1;  // 1 when the kind is 1
    u32 kind_2;  // 1 when the kind is 2
};
static_assert(sizeof(room_row) == 96);

// Makes the table when missing and empties it; free_room_table frees it all.
void reset_room_table();
void free_room_table();
// A slot outside 0..127 is ignored (false). Replaces the slot's record or
// makes one; sets the rooms-changed flag.
bool add_room(i32 slot, u16 players, u16 games, u32 address, u16 port, u16 kind);
void delete_room(i32 slot);
// Any out pointer may be NULL; false for an empty or bad slot.
bool get_room(i32 slot, u16 *players, u16 *games, u32 *address, u16 *port, u16 *kind);
bool room_exists(i32 slot);
i32 count_rooms();
i32 get_room_slot_count();
bool take_rooms_changed();
// Only during a game-finder login.
bool rooms_changed();

// The first present slot after (direction 1) or before (direction 0) slot,
// wrapping; -1 counts as 0 and so does any slot outside the table. -1 when no
// room is present.
i32 next_room_slot(i32 slot, i32 direction);

// NULL outside 0..127; slots 53 and up are "Room <slot>".
const char *get_room_name(i32 slot);
// The first named slot (0..52) whose name occurs in text, or -1.
i32 find_room_by_name(const char *text);
// The picture collection of a named slot, -1 otherwise.
i32 get_room_picture_collection(i32 slot);

// One row per present slot, in slot order, into rows (room for 128): the
// count. get_room_list gives nothing outside a game-finder login.
i32 fill_room_rows(room_row *rows);
void get_room_list(i32 *count, room_row *rows);

// The room the client entered, and the player limit its login gave.
i32 get_current_room_slot();
void set_current_room_slot(i32 slot);
u16 get_room_player_limit();
void set_room_player_limit(u16 limit);
// Present and, once a room login gave a limit, below it.
bool room_available(i32 slot);

// Enters a room from a dialog (the client connection's connect_to_next_room);
// the 'room' item calls it. Returns the slot entered or -1.
typedef i32 (*enter_room_proc)(dialog *window, i16 item, i32 slot, i32 direction);
void set_enter_room_proc(enter_room_proc procedure);
// Called after a room was entered from the 'room' item: the lobby refreshes.
typedef void (*rooms_refresh_proc)();
void set_rooms_refresh_proc(rooms_refresh_proc procedure);
// What the 'room' item calls (NULL when none is set).
enter_room_proc get_enter_room_proc();
rooms_refresh_proc get_rooms_refresh_proc();
