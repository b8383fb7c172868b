// The text pop-up menu ('popu'): a one-line field that opens downward into a
// scrolling list of entries while the button is held.
#pragma once

#include "platform/basic_types.h"
#include "dialogs/rectangles.h"

#include <cstdint>

struct bitmap;
struct dialog;

enum : u16 {
    POPUP_ENTRY_HIGHLIGHTED = 0x1,
    POPUP_ENTRY_SELECTED = 0x2,
};
constexpr i32 POPUP_VISIBLE_ROWS = 5;
constexpr i32 POPUP_LABEL_SIZE = 256;

struct popup_menu_entry {
    const char *text;
    u32 value;
};

typedef void (*popup_draw_proc)(bitmap *target, const rectangle *area, const char *text, void *unused, i16 font,
                                u16 flags);

// The record the owning screen fills: it grows the entries and sets the count
// and selection itself. The count is read as at most the capacity.
struct popup_menu {
    u32 signature;  // 'popu'
    popup_draw_proc draw;
    i32 entry_count;
    i32 selected;     // -1 none
    i32 highlighted;  // -1 none
    i32 visible_rows;
    i32 first_visible, last_visible;
    i32 line_height;
    i16 font;
    bool open;
    rectangle closed;
    popup_menu_entry *entries;  // allocate_pointer; the screen may resize it
    i32 entry_capacity;
    char label[POPUP_LABEL_SIZE];
};

uintptr_t popup_menu_control_proc(i16 message, dialog *window, i16 item, void *data);
// Both do nothing (none) for an item that is not a pop-up menu.
void set_popup_menu_draw_proc(dialog *window, i16 item, popup_draw_proc draw);
const popup_menu_entry *get_popup_menu_entry(dialog *window, i16 item, i32 n);
// The record, for the screen that fills it; none for another kind of item.
popup_menu *get_popup_menu(dialog *window, i16 item);
void draw_popup_menu_entry(bitmap *target, const rectangle *area, const char *text, void *unused, i16 font, u16 flags);

// The icon pop-up ('ipop'): a grid of the frames of a collection sequence from
// which one frame is picked.
constexpr i32 ICON_POPUP_MOST_COLUMNS = 8;
constexpr i32 ICON_POPUP_SPACING = 2;
constexpr i16 ICON_POPUP_FRAME_SEQUENCE = 6;
constexpr i16 ICON_POPUP_HIGHLIGHT_SEQUENCE = 7;

typedef void (*icon_popup_hook_proc)(dialog *window, i16 item);
typedef void (*icon_popup_draw_proc)(bitmap *target, const rectangle *cell, i16 collection, i16 sequence, i16 frame,
                                     bool dimmed);
typedef bool (*icon_popup_available_proc)(i16 frame);

struct icon_popup {
    u16 zero[2];
    u16 marks[2];  // 21777, 9024
    i16 frame_collection;  // 'baie'
    i16 collection, sequence, alternate_sequence;
    i16 *entries;  // frames, ascending
    i32 entry_count, frame_count;
    i32 selected;     // entry index, -1 none
    i32 highlighted;  // cell index, -1 none
    i32 columns, rows, most_rows;
    i16 cell_width, cell_height;
    bool open;
    rectangle closed;
    icon_popup_hook_proc hook;
    icon_popup_draw_proc draw;
    icon_popup_available_proc available;
};

uintptr_t icon_popup_control_proc(i16 message, dialog *window, i16 item, void *data);
// Every frame of the sequence becomes an entry; false (the old picture kept)
// for a sequence without frames.
bool set_icon_popup_picture(dialog *window, i16 item, i16 collection, i16 sequence, i16 alternate_sequence,
                            i16 unused, i32 selected_entry);
i32 get_icon_popup_frame_count(dialog *window, i16 item);
void set_icon_popup_columns(dialog *window, i16 item, i32 columns);
void set_icon_popup_rows(dialog *window, i16 item, i32 rows);
void set_icon_popup_hook(dialog *window, i16 item, icon_popup_hook_proc hook);
// The selected entry's frame, -1 none.
i32 get_icon_popup_selection(dialog *window, i16 item);
void select_icon_popup_frame(dialog *window, i16 item, i32 frame);
void set_icon_popup_frame_enabled(dialog *window, i16 item, i32 frame, bool on);
void set_icon_popup_draw_proc(dialog *window, i16 item, icon_popup_draw_proc draw);
void set_icon_popup_available_proc(dialog *window, i16 item, icon_popup_available_proc available);
icon_popup *get_icon_popup(dialog *window, i16 item);
