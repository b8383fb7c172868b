// The OpenGL frame: the 2D overlay pass and the end of each frame.
#pragma once

#include "foundation/basic_types.h"

void opengl_begin_overlay(i16 width, i16 height);
void opengl_end_overlay();
void opengl_end_frame();
// Displayed frames so far; the texture cache ages its records by it.
u32 opengl_get_frame_counter();
