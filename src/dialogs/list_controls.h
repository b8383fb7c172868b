// Three controls built on the list box: the string-list box ('slst'), the tag
// list ('lstg') and the keyed text list ('lstp'). Each passes its messages to
// the list and only brings its own rows, row drawing, order and list flags.
#pragma once

#include "platform/basic_types.h"
#include "dialogs/bitmaps.h"
#include "foundation/strings.h"  // copy_text_whole_characters, which the lists' callers use
#include "foundation/tag_file_formats.h"

#include <cstddef>
#include <cstdint>

struct dialog;

constexpr i32 STRING_LIST_TEXT_SIZE = 256;
struct string_list_row {
    u32 value;
    u32 colors;  // handle of the owner's colours in this module's table, 0 none
    char text[STRING_LIST_TEXT_SIZE];
};
static_assert(sizeof(string_list_row) == 264);
static_assert(offsetof(string_list_row, text) == 8);

constexpr i32 TAG_LIST_NAME_SIZE = 32;
struct tag_list_row {
    tag group_tag;
    tag identifier;
    char name[TAG_LIST_NAME_SIZE];
};
static_assert(sizeof(tag_list_row) == 40);
static_assert(offsetof(tag_list_row, name) == 8);

constexpr i32 TAG_LIST_MAXIMUM_ROWS = 500;
// A keyed text list's row: the key, then the text (rows of any size the
// screens give; the text is read within the row).
struct keyed_text_row {
    i16 key;
    char text[STRING_LIST_TEXT_SIZE];
};

// Lets the list accessors answer for the three controls' items.
void register_list_based_controls();

uintptr_t string_list_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t tag_list_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t keyed_text_list_control_proc(i16 message, dialog *window, i16 item, void *data);

// String-list box. Every call does nothing (and answers 0, -1 or false) for
// an item that is not a string-list box.
void fill_string_list_control(dialog *window, i16 item, i16 string_list, u32 mask, bool add_all);
i32 add_string_list_row(dialog *window, i16 item, const char *text, u32 value, bool selectable);
i32 get_string_list_selection(dialog *window, i16 item);
// text: at least STRING_LIST_TEXT_SIZE bytes.
bool get_string_list_row_text(dialog *window, i16 item, i32 row, char *text);
bool select_string_list_value(dialog *window, i16 item, u32 value);
bool get_next_selected_string_list_text(dialog *window, i16 item, char *text, i32 *row);
void delete_string_list_value(dialog *window, i16 item, u32 value);
// A colour given as none keeps the interface colour 0, 4 or 7.
void set_string_list_colors(dialog *window, i16 item, const rgb_color *normal, const rgb_color *unselectable,
                            const rgb_color *selected);

// Tag list.
typedef bool (*tag_list_filter_proc)(tag_handle handle, void *data);
void fill_tag_list(dialog *window, i16 item, tag group_tag, tag_list_filter_proc filter, void *data, bool selectable);
tag_handle get_tag_list_selection(dialog *window, i16 item);
bool tag_list_contains_name(dialog *window, i16 item, const char *name);

// The text colour that reads on a row's background: `wanted` when it stands
// at 4.5:1 or more against it, else black or white, whichever stands further.
rgb_color readable_text_color(const rgb_color *background, const rgb_color *wanted);

// How far two colours stand apart, 1:1 (alike) to 21:1 (black and white),
// from their relative luminances.
double color_contrast(const rgb_color *a, const rgb_color *b);
