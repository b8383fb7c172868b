// The offscreen OpenGL context the OpenGL benchmarks draw into, set up as the
// game sets up a new context.
#pragma once

#include <cstdlib>

#include "platform/opengl_calls.h"
#include "platform/window.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"

inline bool make_bench_context()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (!create_game_window(640, 480)) return false;
    load_opengl_functions();
    opengl_initialize_textures(1024);
    opengl_probe_capabilities();
    opengl_reset_render_state();
    return true;
}

inline void dispose_bench_context()
{
    opengl_unload_all_textures();
    dispose_game_context();
}

constexpr double frame_seconds = 1.0 / 30.0;
