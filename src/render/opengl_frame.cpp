#include "render/opengl_frame.h"

#include "render/main_window.h"
#include "render/skelmodel_instances.h"
#include "interface/mouse_cursor.h"
#include "render/dialog_textures.h"
#include "platform/opengl_calls.h"

static u32 frame_counter = 0;

static bool overlay_open = false;

// The 2D overlay draws in screen pixels, y downwards.
void opengl_begin_overlay(i16 width, i16 height)
{
    if (!opengl_context_exists() || overlay_open) return;
    overlay_open = true;
    gl.matrix_mode(GL_PROJECTION);
    gl.push_matrix();
    gl.load_identity();
    gl.ortho(0, width, height, 0, -1, 1);
    gl.matrix_mode(GL_MODELVIEW);
    gl.push_matrix();
    gl.load_identity();
}

void opengl_end_overlay()
{
    if (!overlay_open) return;
    overlay_open = false;
    gl.matrix_mode(GL_PROJECTION);
    gl.pop_matrix();
    gl.matrix_mode(GL_MODELVIEW);
    gl.pop_matrix();
}

void opengl_end_frame()
{
    frame_counter++;
    if (opengl_context_exists()) draw_software_cursor();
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

void opengl_frame_set_up() { opengl_clear_bitmap_textures(); }
void opengl_draw_world_frame(const render_view *) {}
void queue_skelmodel(i16 instance, bool, u8 opacity)
{
    if (instance < 0 || instance >= MAXIMUM_SKELMODELS || !skelmodel_data_array.elements ||
        instance >= skelmodel_data_array.high_index)
        return;
    if (auto *model = static_cast<skelmodel *>(get_data_array_element(&skelmodel_data_array, instance)))
        model->opacity = opacity;
}

i32 get_queued_skelmodels(const skelmodel_draw_item **items)
{
    *items = nullptr;
    return 0;
}

void opengl_free_map_textures() { opengl_clear_bitmap_textures(); }
