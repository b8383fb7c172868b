// The mouse cursor: a 32 x 32 texture from the 'curs' texture stack, drawn
// last in every frame at the pointer. Without a usable 'curs' the system
// cursor shows instead.
#pragma once

#include "foundation/basic_types.h"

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

// Start-up, new map and end of map. Least behaviour until the cursor's shapes
// are built: nothing.
void initialize_mouse_cursor();
void reset_mouse_cursor();
void dispose_mouse_cursor();
