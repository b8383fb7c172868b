#include "render/opengl_frame.h"

#include "render/main_window.h"

static u32 frame_counter = 0;

// Least behaviour until the world frame is built: one displayed frame, shown.
void opengl_begin_overlay(i16, i16) {}
void opengl_end_overlay() {}

void opengl_end_frame()
{
    frame_counter++;
    swap_screen_buffers();
}

u32 opengl_get_frame_counter()
{
    return frame_counter;
}

bitmap *opengl_describe_screen_bitmap(const screen_state_data *) { return nullptr; }

bool bitmap_mode_is_opengl(i16 mode)
{
    return mode >= 5 && mode <= 9;
}

void opengl_frame_set_up() {}
void opengl_draw_world_frame(const render_view *) {}
void opengl_free_map_textures() {}
