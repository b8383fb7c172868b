// The mouse cursor.
#pragma once

#include "foundation/basic_types.h"

void show_software_cursor();
void draw_mouse_cursor();
