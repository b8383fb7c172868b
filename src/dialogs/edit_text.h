// The editable one-line text field: a text buffer that applies keys and draws
// itself, and the 'edit' control around it (pointer selection, focus, caret).
#pragma once

#include "platform/basic_types.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/rectangles.h"

#include <cstdint>

struct action_queue_record;
struct dialog;

constexpr i32 TEXT_BUFFER_SIZE = 256;

enum : u32 {
    TEXT_BUFFER_NO_CURSOR_KEYS = 0x1,
    TEXT_BUFFER_NO_HIGHLIGHT = 0x2,
    TEXT_BUFFER_CARET_SHOWN = 0x4,
    TEXT_BUFFER_HIDDEN = 0x8,
    TEXT_BUFFER_NO_FRAME = 0x10,
    TEXT_BUFFER_IN_DIALOG = 0x20,
    TEXT_BUFFER_DIGITS_ONLY = 0x40,
    TEXT_BUFFER_MAY_OVERFLOW = 0x80,
};

struct text_buffer {
    u32 signature;  // 'edit'; 'bad ' once freed
    char text[TEXT_BUFFER_SIZE];
    rgb_color color;
    i32 font;  // interface font class
    u32 drawing_flags;
    u32 options;
    u16 length_limit;  // 2..256
    i16 cursor;         // selection start
    i16 selection_end;  // the cursor when nothing is selected
    i16 anchor;
    rectangle bounds;
    u32 key_time;
    u16 active;  // 2 while the pointer drags a selection
};

text_buffer *new_text_buffer(const rectangle *bounds, u32 options);
void delete_text_buffer(text_buffer *buffer);
// Keeps at most 255 bytes, never half a two-byte character; cursor and selection to 0.
void set_text_buffer_text(text_buffer *buffer, const char *text);
const char *get_text_buffer_text(const text_buffer *buffer);
void set_text_buffer_cursor(text_buffer *buffer, i32 position);
// Both ends clamped to the text, then ordered; the end that results.
i32 set_text_buffer_selection(text_buffer *buffer, i32 start, i32 end);
void get_text_buffer_selection(const text_buffer *buffer, i16 *start, i16 *end);
// Clamped to 2..256.
void set_text_buffer_max_length(text_buffer *buffer, i32 limit);
void set_text_buffer_flags(text_buffer *buffer, u32 bits, bool on);
bool test_text_buffer_flags(const text_buffer *buffer, u32 bits);
void set_text_buffer_active(text_buffer *buffer, u16 active);
u16 get_text_buffer_active(const text_buffer *buffer);
void set_text_buffer_key_time(text_buffer *buffer, u32 time);
u32 get_text_buffer_key_time(const text_buffer *buffer);
void delete_text_buffer_selection(text_buffer *buffer);
// 1 when the key was used.
i32 text_buffer_handle_key(text_buffer *buffer, const action_queue_record *record);
void draw_text_buffer(text_buffer *buffer, bitmap *target, bool focused);

uintptr_t edit_text_control_proc(i16 message, dialog *window, i16 item, void *data);
// A control that passes its messages to edit_text_control_proc: its items
// answer the edit accessors below as 'edit' items do. 0 when the table is full.
bool register_edit_based_control(control_proc procedure);

text_buffer *get_edit_text_buffer(dialog *window, i16 item);
void set_edit_text(dialog *window, i16 item, const char *text);
void get_edit_text(dialog *window, i16 item, char *text, i32 size);
void set_edit_text_selection(dialog *window, i16 item, i32 start, i32 end);
void set_edit_text_justification(dialog *window, i16 item, u32 bits, bool on);
void set_edit_text_flags(dialog *window, i16 item, u32 bits, bool on);
void set_edit_text_style(dialog *window, i16 item, i32 font, const rgb_color *color, i32 options);

// Test seam: the clock of the caret and key times (milliseconds).
extern u32 (*edit_text_clock)();
