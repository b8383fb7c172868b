// Replays drawn as a player sees them: after each update the world is drawn
// the way the shell draws it, into the offscreen screen. Header-only and free
// of the test framework: the replay program includes it too.
#pragma once

#include "game/shell.h"
#include "dialogs/dialogs.h"
#include "interface/game_interface.h"
#include "interface/observer.h"
#include "render/display_devices.h"
#include "render/frame.h"
#include "render/main_window.h"
#include "render/opengl_frame.h"
#include "render/screen.h"
#include "support/sdl_driver.h"

// Whether frames can be drawn: a context and a screen to aim the view at.
inline bool can_draw_world_frames()
{
    return opengl_context_exists() && get_screen_bitmap() != nullptr;
}

// The offscreen display's mode of that size, made current with a new context.
inline bool use_screen_size(i16 width, i16 height)
{
    const i16 device = get_current_display_device() == NONE ? 0 : get_current_display_device();
    for (i16 mode = 0;; mode++) {
        const display_mode *entry = get_display_mode_entry(device, mode);
        if (!entry) return false;
        if (entry->width != width || entry->height != height) continue;
        set_screen_mode(device, mode);
        create_opengl_context();
        setup_render_for_map();
        return can_draw_world_frames() && get_screen_width() == width && get_screen_height() == height;
    }
}

// One frame of the world for the observer's view, then the end of the frame.
// True when the world itself was drawn (the frame renderer kept its view).
// The frame covers `ticks` of game time: with none, particles stand still.
inline bool draw_world_frame_as_the_shell_does(i16 ticks = 1)
{
    static render_view view;
    build_observer_view(&view, ticks);
    render_frame(&view);
    const bool drawn = render_get_view() != nullptr;
    opengl_end_frame();
    return drawn;
}

// The world frame once the view has settled, read back: the first frames
// after a game starts or the camera moves can still be fading in or filling
// in the ground's textures, so frames covering no game time are drawn until
// two read back alike. `drawn` is whether the world itself was drawn every time.
inline screen_pixels draw_settled_world_frame(bool *drawn)
{
    *drawn = draw_world_frame_as_the_shell_does(0);
    screen_pixels frame = read_screen_pixels();
    for (i32 tries = 0; tries < 8; tries++) {
        *drawn = draw_world_frame_as_the_shell_does(0) && *drawn;
        screen_pixels again = read_screen_pixels();
        if (again.rgb == frame.rgb) break;
        frame = std::move(again);
    }
    return frame;
}

// The same frame with the interface over it, as a player sees a game: the
// overhead map inside the world frame, then the bars, the console and every
// dialog over it. True when the world was drawn.
inline bool draw_world_and_interface_as_the_shell_does()
{
    static render_view view;
    build_observer_view(&view, 1);
    render_frame(&view);
    const bool drawn = render_get_view() != nullptr;
    shell_draw_interface_frame();
    return drawn;
}

// Whether the in-game bars were up in the last frame (the map's data has them).
inline bool game_interface_bars_shown()
{
    const dialog *top = get_game_interface_dialog(bar_top);
    return top && (top->state_flags & DIALOG_STATE_SHOWN) && top->opacity > 0.0f;
}
