// The key binding editor: a modal dialog over the five binding sets, and its
// two controls, 'keyb' (a field that takes the next key pressed) and 'kbls'
// (a list of bindings that takes a key for its selected row).
#pragma once

#include "platform/basic_types.h"
#include "interface/keyboard_configurations.h"

#include <cstdint>

struct dialog;

// Runs the editor; true when the player left with OK (the sets were written
// and the chosen set made current).
bool edit_keyboard_preferences();

uintptr_t key_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t key_bindings_list_proc(i16 message, dialog *window, i16 item, void *data);
// Lets the edit and list accessors answer for 'keyb' and 'kbls' items.
void register_key_binding_controls();

// The editor's items.
enum : i16 {
    KEY_EDITOR_OK_ITEM = 1,
    KEY_EDITOR_CANCEL_ITEM = 2,
    KEY_EDITOR_MESSAGE_ITEM = 3,
    KEY_EDITOR_SETS_ITEM = 5,
    KEY_EDITOR_DEFAULTS_ITEM = 6,
    KEY_EDITOR_OPTION_4_ITEM = 7,
    KEY_EDITOR_OPTION_8_ITEM = 8,
    KEY_EDITOR_INVERT_LOOK_ITEM = 9,
    KEY_EDITOR_EDGE_SCROLLING_ITEM = 10,
    KEY_EDITOR_SET_OPTION_ITEM = 13,
    KEY_EDITOR_FIRST_NAME_ITEM = 14,  // shown binding i: name 2i + 14, key field 2i + 15
};

// A 'kbls' row: the binding, the text shown for it, its key's name and where
// the key column starts (pixels from the row's left).
constexpr i32 KEY_BINDINGS_TEXT_SIZE = 64;
struct key_bindings_list_row {
    key_binding binding;
    i16 key_column;
    char text[KEY_BINDINGS_TEXT_SIZE];
    char key_name[KEY_BINDINGS_TEXT_SIZE];
};
// The row's index, or -1. The key name comes from 'inkn' ("Unassigned" for a
// code it does not name).
i32 add_key_bindings_list_row(dialog *window, i16 item, const key_binding *binding, const char *text, i16 key_column,
                               bool selectable);
bool get_key_bindings_list_row(dialog *window, i16 item, i32 row, key_bindings_list_row *out);
