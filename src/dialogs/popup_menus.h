// The text pop-up menu ('popu'): a one-line field that opens downward into a
// scrolling list of entries while the button is held.
#pragma once

#include "foundation/basic_types.h"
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
