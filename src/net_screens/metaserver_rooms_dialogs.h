// The two list items that show the game finder's rooms: 'room', one row per
// slot of the room table, and 'roli', the rows the lobby hands it.
#pragma once

#include <cstdint>

#include "platform/basic_types.h"
#include "net/metaserver_rooms.h"

struct dialog;

// The 'room' item: a list whose row n stands for slot n.
uintptr_t room_control_proc(i16 message, dialog *window, i16 item, void *data);
// Refreshes the rows' enabled states from the table.
void refresh_room_control(dialog *window, i16 item);

// The 'roli' item.
struct room_list_row {
    char name[32];
    char level[32];
    u16 slot;
    i16 players;
    u32 games;
    u32 ranked;
    u32 pure_ranked;
};
static_assert(sizeof(room_list_row) == 80);
uintptr_t room_list_control_proc(i16 message, dialog *window, i16 item, void *data);
i32 add_room_row(dialog *window, i16 item, const room_list_row *row);
i32 find_room_row(dialog *window, i16 item, i32 slot);
i32 get_selected_room_slot(dialog *window, i16 item);
bool get_room_row(dialog *window, i16 item, i32 slot, room_list_row *row);
bool set_room_row(dialog *window, i16 item, i32 slot, const room_list_row *row);

// Registers 'room', 'roli' and 'logo' ahead of the registry's stand-ins.
void register_game_finder_control_types();
