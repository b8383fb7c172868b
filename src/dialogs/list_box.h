// The list box: scrolling, selectable rows of caller data, drawn by the
// owner's procedure, with a scroll bar from interface art; and the 'list'
// control around it.
#pragma once

#include "platform/basic_types.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/rectangles.h"

#include <cstdint>

struct action_queue_record;
struct dialog;

enum : u16 {
    LIST_SCROLL_BAR_SHOWN = 0x1,
    LIST_TAKES_FOCUS = 0x2,
    LIST_FROM_BOTTOM = 0x4,
    LIST_KEEP_SELECTION = 0x8,
    LIST_SCROLL_TO_NEW = 0x10,
    LIST_BACKDROP = 0x20,
    LIST_CLICK_DESELECTS = 0x80,
    LIST_FOCUS_FRAME = 0x100,
    LIST_EXTENDING = 0x200,
    LIST_ALL_SELECTABLE = 0x400,
    LIST_OWN_HEIGHTS = 0x800,
    LIST_IGNORES_POINTER = 0x1000,
    LIST_QUIET_REPLACE = 0x2000,
    LIST_NO_SCROLL_BAR = 0x8000,
};
enum : u16 {
    ROW_SELECTED = 0x1,
    ROW_SELECTABLE = 0x2,
    ROW_OWN_HEIGHT = 0x4,
};
enum : i16 {
    LIST_TRACK_NONE = -1,
    LIST_PART_UP = 0,
    LIST_PART_DOWN = 1,
    LIST_PART_THUMB = 2,
    LIST_PART_PAGE_UP = 3,
    LIST_PART_PAGE_DOWN = 4,
    LIST_TRACK_DESELECTED = 5,
    LIST_TRACK_SELECTED = 6,
};
constexpr i16 LIST_MAXIMUM_ROWS_AT_START = 100;
constexpr i32 LIST_TYPE_AHEAD_SIZE = 31;

typedef void (*list_draw_proc)(bitmap *target, const rectangle *row_area, const rectangle *list_area,
                               const void *data, u16 size, i16 font, u16 row_flags);
typedef i32 (*list_compare_proc)(const void *a, u16 size_a, const void *b, u16 size_b);

struct list_row {
    void *data;
    u16 height;
    i32 top;  // in the content, 32 bits so tall lists do not wrap
    u16 size;
    u16 flags;
};

struct list_box {
    u32 signature;  // 'list'
    rectangle bounds;
    u16 flags;
    i16 font;
    i16 row_count, row_capacity;
    i16 maximum_rows;  // 0 or below: no limit
    i32 scroll;        // pixels of content scrolled away
    i16 last_clicked_row;
    u32 last_click_time;
    list_row *rows;
    list_draw_proc draw;
    list_compare_proc compare;
    i16 tracking;
    i16 double_click_item;
    i16 horizontal_margin, vertical_margin;
    i16 step;
    i16 page_divisor;
    i16 scroll_bar_width;
    i16 text_offset;  // where a row's text starts in its data
    i16 default_row_height;
    bitmap *pictures[6];
    i32 drag_offset;
};

list_box *new_list_box(const rectangle *bounds, u16 flags);
void delete_list_box(list_box *list);
// The new row's index, or -1 (out of memory, or 32767 rows already).
i32 add_list_row(const void *data, u16 size, list_box *list, u16 height, bool selectable);
void delete_list_row(i32 index, list_box *list);
void delete_list_rows(i32 count, i32 first, list_box *list);
bool get_list_row(const list_box *list, i32 index, const void **data, u16 *size);
void set_list_row(list_box *list, i32 index, const void *data);
bool find_list_row(const void *data, u16 size, list_compare_proc compare, i32 *index, const list_box *list);
bool select_list_row(bool on, i32 index, list_box *list);
void deselect_list_rows(list_box *list);
// The first selected row from *index (after it when from_next); -1 when none.
bool find_selected_row(bool from_next, i32 *index, const list_box *list);
void set_list_font(list_box *list, i16 font);
void set_list_row_heights(list_box *list, u16 height);
void sort_list(list_box *list);
void scroll_list_to(list_box *list, i32 pixels);
void scroll_list_to_row(i32 index, list_box *list);
void scroll_list_step(list_box *list, i16 step);
// 1 for a double click on the row clicked last.
i32 handle_list_click(list_box *list, const point2d *where, u16 modifiers, bool pressed, bool double_click);
// Keys: whether the key was used.
bool handle_list_key(list_box *list, const action_queue_record *record);
void draw_list_box(bitmap *target, list_box *list, bool enabled, bool large_font);
i32 get_list_content_height(const list_box *list);
i32 get_list_view_height(const list_box *list);
// The nearest selectable row above / below index, or index itself.
i32 previous_selectable_row(const list_box *list, i32 index);
i32 next_selectable_row(const list_box *list, i32 index);
// The lists' default order: the rows' texts (from the list's text offset,
// within each row's size) compared ignoring case.
i32 compare_list_row_texts(const void *a, u16 size_a, const void *b, u16 size_b);

uintptr_t list_control_proc(i16 message, dialog *window, i16 item, void *data);
// A control that passes its messages to list_control_proc: its items answer
// the list accessors below as 'list' items do. 0 when the table is full.
bool register_list_based_control(control_proc procedure);

struct list_item {
    list_box *list;
    void *owner_data;
    char type_ahead[LIST_TYPE_AHEAD_SIZE + 1];
    u32 last_type_time;
};
list_box *get_list_item_box(dialog *window, i16 item);
void set_list_item_owner_data(dialog *window, i16 item, void *data);
void *get_list_item_owner_data(dialog *window, i16 item);
i32 get_list_item_selection(dialog *window, i16 item);
bool get_list_item_row(dialog *window, i16 item, i32 index, const void **data, u16 *size);
void set_list_item_row(dialog *window, i16 item, i32 index, const void *data);
void set_list_item_double_click_item(dialog *window, i16 item, i16 target);
void select_list_item_row(dialog *window, i16 item, i32 index);
void deselect_list_item_rows(dialog *window, i16 item);
i32 add_list_item_row(dialog *window, i16 item, const void *data, u16 size, u16 height, bool selectable);
void delete_list_item_row(dialog *window, i16 item, i32 index);
void delete_list_item_rows(dialog *window, i16 item, i32 count, i32 first);
i32 get_list_item_row_count(dialog *window, i16 item);
void set_list_item_maximum_rows(dialog *window, i16 item, i16 maximum);
u16 get_list_item_flags(dialog *window, i16 item);
void set_list_item_flags(dialog *window, i16 item, u16 mask, bool on);
void set_list_item_draw_proc(dialog *window, i16 item, list_draw_proc draw);
void set_list_item_compare_proc(dialog *window, i16 item, list_compare_proc compare);
void sort_list_item(dialog *window, i16 item);
i32 get_list_item_scroll_position(dialog *window, i16 item);
void set_list_item_scroll_position(dialog *window, i16 item, i32 pixels);

bool is_list_item_row_selectable(dialog *window, i16 item, i32 index);
i32 get_list_item_width(dialog *window, i16 item);
// The first row's height, 0 without rows.
i32 get_list_item_row_height(dialog *window, i16 item);
void set_list_item_row_height(dialog *window, i16 item, u16 height);
// 65535 keeps a margin.
void set_list_item_margins(dialog *window, i16 item, u16 horizontal, u16 vertical);
i32 get_list_item_scroll_bar_width(dialog *window, i16 item);
// Drops the cached scroll bar pictures.
void set_list_item_scroll_bar_width(dialog *window, i16 item, i16 pixels);
i16 get_list_item_font(dialog *window, i16 item);
// The rows go first: their heights came from the old font.
void set_list_item_font(dialog *window, i16 item, i16 font);

// Test seam: the clock of double clicks and type-ahead (milliseconds).
extern u32 (*list_box_clock)();
