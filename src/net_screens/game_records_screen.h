// The items that show network game records: the game list ('gaml'), one
// row per game, and the details of one game ('game').
#pragma once

#include <cstdint>

#include "platform/basic_types.h"
#include "dialogs/rectangles.h"
#include "net/game_records.h"

// The texts of one row of the game list, as it draws them.
struct game_row_texts {
    char version[32];
    char title[32];
    char state[128];  // empty when the row has no state column
    char body[1024];  // name, then type, map and the details line
};
void describe_game_row(const network_game_record *record, game_row_texts *texts);

// Where a row of the game list draws its parts, side by side from the left:
// the game's picture, the heading (version above, title below) and the
// columns of the game's name and details.
struct game_row_layout {
    rectangle picture, heading, version, columns;
};
game_row_layout lay_out_game_row(const rectangle *row, const network_game_record *record,
    const game_row_texts *texts);

struct dialog;
// The 'gaml' item: one row per game, sorted by compare_game_rows, pinged and
// counting down the time left while the list idles.
uintptr_t game_list_control_proc(i16 message, dialog *window, i16 item, void *data);
// The new row's index, or -1. Rows of games under way or not joinable are not selectable.
i32 add_game_row(dialog *window, i16 item, const network_game_record *record);
bool get_selected_game(dialog *window, i16 item, network_game_record *record);
bool get_game_row(dialog *window, i16 item, i32 index, network_game_record *record);
// The first row with that host address, or -1.
i32 find_game_row(dialog *window, i16 item, u32 host_address);
void select_game_row(dialog *window, i16 item, u32 host_address);
// Also clears the ping table.
void clear_game_list(dialog *window, i16 item);
// The clock the list's pings and count-downs read (milliseconds); NULL: the machine's.
typedef u32 (*game_list_clock_proc)();
void set_game_list_clock(game_list_clock_proc clock);

// The 'game' item: the details of one game.
uintptr_t game_info_control_proc(i16 message, dialog *window, i16 item, void *data);
// Shows the record in a 'game' item; plugin_index -1 takes the plugin the
// record's plugin list names.
void set_game_info(dialog *owner, i16 item, const network_game_record *record, i16 plugin_index = -1);
// The record a 'game' item shows; none when the item is not one.
const network_game_record *get_game_info_record(dialog *owner, i16 item);
// The texts the 'game' item draws under its picture.
void describe_game_info(const network_game_record *record, i16 map_value, char *text, i32 size, char *options,
    i32 options_size);

// Registers 'gaml' and 'game' ahead of the registry's stand-ins.
void register_game_record_controls();
