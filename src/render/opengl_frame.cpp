#include "render/opengl_frame.h"

#include "render/main_window.h"

// Least behaviour until the module is built.
void opengl_begin_overlay(i16, i16) {}
void opengl_end_overlay() {}
void opengl_end_frame()
{
    swap_screen_buffers();
}
bitmap *opengl_describe_screen_bitmap(const screen_state_data *) { return nullptr; }
