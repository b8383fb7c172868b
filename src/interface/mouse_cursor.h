// The mouse cursor.
#pragma once

#include "foundation/basic_types.h"

void show_software_cursor();
// The cursor's texture, made with each OpenGL context and deleted with it.
void make_software_cursor_texture();
void delete_software_cursor_texture();
void draw_mouse_cursor();
