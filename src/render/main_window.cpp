/*
 * Puts the game's window on a display and one OpenGL context on that window, and tracks the two
 * with window_open and context_made. The context depends on the window: none is made without an
 * open window, tearing down goes context first, and swapping buffers needs both. Remaking the
 * context disposes of the old one, then loads the OpenGL functions before the textures and state
 * that are set up with them. A separate flag carries redraw requests, and a new context raises it
 * too.
 */
#include "render/main_window.h"
#include "render/opengl_frame.h"

#include "foundation/errors.h"
#include "interface/mouse_cursor.h"
#include "platform/opengl_calls.h"
#include "platform/window.h"
#include "render/display_devices.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"

constexpr i32 WINDOW_OFFSET = 20;
constexpr i32 OPENGL_TEXTURE_RECORDS = 1024;

static bool window_open = false;
static bool context_made = false;
static bool swap_interval_refusal_logged = false;
static bool frame_requested = false;

void request_frame()
{
    frame_requested = true;
}

// Taking clears the request, so several requests between two takes give one frame.
bool take_frame_request()
{
    const bool requested = frame_requested;
    frame_requested = false;
    return requested;
}

bool create_main_window(i16 width, i16 height, i16 device, i16 mode)
{
    const display_device *record = get_display_device(device);
    const display_mode *entry = get_display_mode_entry(device, mode);
    window_placement placement = {};
    placement.display = record ? record->display : 0;
    placement.width = width;
    placement.height = height;
    placement.fullscreen = entry && !(entry->flags & DISPLAY_MODE_WINDOWED);
    if (placement.fullscreen) {
        placement.x = record->x;
        placement.y = record->y;
        placement.mode = {entry->width, entry->height, entry->depth, entry->depth / 8, entry->refresh};
    } else {
        // Without a display record the corner counts as 0, 0, and the window opens at 20, 20.
        placement.x = (record ? record->x : 0) + WINDOW_OFFSET;
        placement.y = (record ? record->y : 0) + WINDOW_OFFSET;
    }
    window_open = get_display_system()->open_window(placement);
    if (!window_open)
        log_message(nullptr, 0, "Couldn't open the window of %d x %d on %s: %s", width, height,
            record ? record->name : "<no display>", get_video_error());
    return window_open;
}

void destroy_main_window()
{
    // Must come while window_open is still set, as the cursor texture is deleted only then.
    dispose_opengl_context();
    if (window_open) get_display_system()->close_window();
    window_open = false;
}

bool main_window_exists()
{
    return window_open;
}

void create_opengl_context()
{
    dispose_opengl_context();
    if (get_current_display_device() == NONE) set_display_mode(0, 0);
    if (!window_open) return;
    if (!create_window_context()) {
        log_message(nullptr, 0, "Couldn't make the OpenGL context: %s", get_video_error());
        return;
    }
    context_made = true;
    load_opengl_functions();
    opengl_initialize_textures(OPENGL_TEXTURE_RECORDS);
    opengl_probe_capabilities();
    opengl_reset_render_state();
    opengl_frame_set_up();
    // A refusal does not stop the set-up; it is logged once, however often the context is remade.
    if (!set_window_swap_interval(1) && !swap_interval_refusal_logged) {
        swap_interval_refusal_logged = true;
        log_message(nullptr, 0, "The display refuses to wait for the vertical blank: %s", get_video_error());
    }
    make_software_cursor_texture();
    // A new context (a new mode, a new window) has nothing on its screen yet.
    request_frame();
}

void dispose_opengl_context()
{
    // With no context there is nothing to free, so create_opengl_context can call this before the
    // first one is made.
    if (!context_made) return;
    // Every texture is uploaded again through its callback when next bound.
    opengl_unload_all_textures();
    context_made = false;
    if (window_open) delete_software_cursor_texture();
    delete_window_context();
}

bool opengl_context_exists()
{
    return context_made;
}

void swap_screen_buffers()
{
    if (window_open && context_made) swap_window_buffers();
}
