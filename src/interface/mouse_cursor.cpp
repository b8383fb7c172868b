#include "interface/mouse_cursor.h"

#include "foundation/errors.h"
#include "foundation/system.h"
#include "interface/input_devices.h"
#include "platform/opengl_calls.h"
#include "platform/window.h"
#include "render/main_window.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "render/screen.h"
#include "render/texture_stacks.h"

namespace {

constexpr i32 CURSOR_SIZE = 32;

struct {
    bool visible;
    opengl_texture *texture;
    u8 pixels[CURSOR_SIZE * CURSOR_SIZE * 4];
} cursor;

void upload_cursor(opengl_texture *texture)
{
    opengl_upload_texture(texture, cursor.pixels, CURSOR_SIZE, CURSOR_SIZE, GL_RGBA8, 4, 4, false, false, false, true, 0);
}

// Only a 32 x 32 texture holding both planes makes a cursor.
bool read_cursor_pixels()
{
    u32 size = 0;
    void *data = load_texture_stack_data('curs', false, &size);
    if (!data) {
        clear_error();
        return false;
    }
    texture_header header;
    const u8 *planes = find_stack_texture(data, size, 0, 0, &header);
    constexpr u32 pixels = CURSOR_SIZE * CURSOR_SIZE;
    bool usable = planes && header.width == CURSOR_SIZE && header.height == CURSOR_SIZE &&
                  header.encoding == TEXTURE_ENCODING_RAW && header.size >= pixels * 4;
    if (usable) {
        for (u32 i = 0; i < pixels; i++) {
            cursor.pixels[4 * i] = planes[3 * i];
            cursor.pixels[4 * i + 1] = planes[3 * i + 1];
            cursor.pixels[4 * i + 2] = planes[3 * i + 2];
            cursor.pixels[4 * i + 3] = planes[3 * pixels + i];
        }
    } else {
        log_message(__FILE__, __LINE__, "The cursor 'curs' is not a 32 x 32 texture of colour and alpha");
    }
    dispose_pointer(data);
    return usable;
}

void apply_system_cursor()
{
    // The game draws its own only when it has one.
    if (cursor.texture) hide_system_cursor();
    else show_system_cursor();
}

}  // namespace

void show_software_cursor()
{
    cursor.visible = true;
    // The context may have come before the tag files that hold the cursor.
    if (!cursor.texture && opengl_context_exists()) make_software_cursor_texture();
    apply_system_cursor();
}

void hide_software_cursor()
{
    cursor.visible = false;
}

void make_software_cursor_texture()
{
    delete_software_cursor_texture();
    if (!read_cursor_pixels()) {
        apply_system_cursor();
        return;
    }
    cursor.texture = opengl_new_texture(CURSOR_SIZE, CURSOR_SIZE, &cursor, upload_cursor, nullptr);
    if (cursor.visible) apply_system_cursor();
}

void delete_software_cursor_texture()
{
    if (cursor.texture) opengl_delete_texture(cursor.texture);
    cursor.texture = nullptr;
}

bool software_cursor_exists()
{
    return cursor.texture != nullptr;
}

void draw_software_cursor()
{
    if (!cursor.visible || !cursor.texture) return;
    u16 x = 0, y = 0;
    get_mouse_position(&x, &y);
    opengl_set_depth(0, GL_ALWAYS);
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_alpha_test(GL_GREATER, 0);
    opengl_set_cull(-1);
    opengl_clear_normal_array();
    opengl_clear_color_array();
    opengl_set_texture(0, cursor.texture);
    opengl_set_texture_env(0, GL_REPLACE);
    opengl_set_texture(1, nullptr);
    opengl_clear_texcoord_array(1);
    gl.matrix_mode(GL_PROJECTION);
    gl.push_matrix();
    gl.load_identity();
    gl.ortho(0, get_screen_width(), get_screen_height(), 0, -1, 1);
    gl.matrix_mode(GL_MODELVIEW);
    gl.push_matrix();
    gl.load_identity();
    const float left = x, top = y, right = left + CURSOR_SIZE, bottom = top + CURSOR_SIZE;
    const float positions[8] = {left, top, right, top, right, bottom, left, bottom};
    const float texcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    static const u16 indices[6] = {0, 1, 2, 0, 2, 3};
    opengl_set_vertex_array(2, GL_FLOAT, 0, positions);
    opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, texcoords);
    opengl_draw_elements(GL_TRIANGLES, 0, 3, 6, GL_UNSIGNED_SHORT, indices);
    opengl_unlock_arrays();
    opengl_clear_vertex_array();
    opengl_clear_texcoord_array(0);
    gl.matrix_mode(GL_PROJECTION);
    gl.pop_matrix();
    gl.matrix_mode(GL_MODELVIEW);
    gl.pop_matrix();
}

// The software cursor draws at the end of the frame.
void draw_mouse_cursor() {}

void initialize_mouse_cursor() {}
void reset_mouse_cursor() {}
void dispose_mouse_cursor() {}
