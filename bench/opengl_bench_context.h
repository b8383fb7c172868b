// The offscreen OpenGL context the OpenGL benchmarks draw into, set up as the
// game sets up a new context.
#pragma once

#include <cstdlib>

#include "render/display_devices.h"
#include "render/main_window.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"

// The offscreen display's 640 x 480 mode, then the game's context creation.
inline bool make_bench_context()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (get_display_device_count() == 0) enumerate_display_devices();
    if (!main_window_exists()) set_display_mode(0, 0);
    create_opengl_context();
    return opengl_context_exists();
}

inline void dispose_bench_context()
{
    dispose_opengl_context();
}

constexpr double frame_seconds = 1.0 / 30.0;
