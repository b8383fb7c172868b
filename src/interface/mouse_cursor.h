// The mouse cursor. While a map is loaded it is a frame of sequence 3 of the
// interface collection, drawn after the dialogs with its hot spot at the
// pointer; otherwise a 32 x 32 texture from the 'curs' texture stack, drawn
// last in every frame. Without either the system cursor shows.
#pragma once

#include "platform/basic_types.h"

void show_software_cursor();
void hide_software_cursor();
// The cursor's texture, made with each OpenGL context and deleted with it.
void make_software_cursor_texture();
void delete_software_cursor_texture();
// From opengl_end_frame, before the swap.
void draw_software_cursor();
void draw_mouse_cursor();
// Whether a cursor texture was made (tests).
bool software_cursor_exists();

// The cursor record: the number asked for and the shape drawn (-1 none).
struct mouse_cursor_record {
    i16 number;
    i16 collection;
    i16 sequence;
    i16 color_table;
    i16 frame;
    i16 view;
};
static_assert(sizeof(mouse_cursor_record) == 12);
constexpr i16 MOUSE_CURSOR_SEQUENCE = 3;
constexpr i32 MOUSE_CURSOR_CONVERTED_SIZE = 16;

// Start-up (from initialize_interface): the record, no cursor, and the exit
// handler that gives the system cursor back.
void initialize_mouse_cursor();
// New map: cursor 1.
void reset_mouse_cursor();
// End of map: no cursor shape.
void dispose_mouse_cursor();
// Cursor n is frame n of sequence 3 of the interface collection (frame 1 when
// the sequence lacks frame n); asking for the current number again loads nothing.
void set_mouse_cursor(i16 n);
// Takes a frame as the cursor. A frame outside its sequence, or with a pixel
// outside the colour table, is refused and the record left as it was. A shape
// of at most 16 x 16 pixels is also kept converted to 16-bit pixels.
bool load_mouse_cursor_shape(i16 collection, i16 sequence, i16 color_table, i16 frame, i16 view);
// The record, none before start-up (tests).
const mouse_cursor_record *get_mouse_cursor_record();
// The 16 x 16 1-5-5-5 pixels of the last shape that fitted, none when the
// current shape did not (tests); the number of shapes loaded so far.
const u16 *get_converted_mouse_cursor();
i32 get_mouse_cursor_load_count();
