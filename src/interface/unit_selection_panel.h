// The unit selection panel: before a trading game starts, the captain of the
// local team chooses how many units of each tradeable type the team fields,
// within the points its present units cost. Only the captain's machine opens
// it; what it chooses reaches the game through the unit placement command.
// Beside it, the 'STAT' dialog control's procedure.
#pragma once

#include <cstdint>
#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"
#include "platform/basic_types.h"

struct dialog;

// New map: opens the panel when this machine's player captains a team of a
// trading game in its pre-game.
void open_unit_selection_panel();
// Sends the counts and closes, when open (the accept button and the end of
// the pre-game countdown).
void commit_unit_selection_panel();
// End of map, after sending, or item 2: closes without sending, showing the
// interface bars again as they were.
void close_unit_selection_panel();
// 1 while open, copying the dialog's rectangle when asked.
i16 get_unit_selection_panel_bounds(rectangle *bounds);

void send_unit_selection();
void unit_selection_panel_item_hit(dialog *window, i16 item);
void reset_unit_selection_counts();
// The count of each entry, in entry order; the number of entries.
i16 get_unit_selection_counts(u16 *counts);
void update_unit_selection_limits();
// The open panel's dialog, none while closed (tests).
dialog *get_unit_selection_panel_dialog();

// The text of item 44: the format from the data when it takes exactly one
// integer, else the text, a space and the number.
void format_points_left(const char *format, i32 left, char *out, i32 out_size);

// The private record of a 'STAT' item.
struct stat_control_record {
    char title[256];
    char subtitle[256];
    i16 second_row_count;
    i16 first_row_count;
    i16 row_selector;       // -1: no icon rows
    i16 first_number;
    i16 first_collection;   // -1 none
    i16 first_sequence;
    i16 second_collection;  // -1 none
    i16 second_sequence;
    i16 second_number;
    i16 first_frame;
    i16 icon_collection;
    rgb_color text_color;
};

uintptr_t stat_control_proc(i16 message, dialog *window, i16 item, void *data);
void draw_stat_control(dialog *window, i16 item, bitmap *target);
