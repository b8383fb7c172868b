// What the dialog benchmarks share: the modules dialogs draw with, started
// over the mounted folder on the offscreen OpenGL context; one frame drawn as
// the game draws its dialogs; and the frame rate against 30 frames a second.
#pragma once

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <chrono>

#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "world/collections.h"
#include "render/opengl_frame.h"
#include "render/screen.h"

inline void start_dialog_modules()
{
    choose_screen_mode(NONE, NONE);
    initialize_definitions();
    initialize_shapes();
    initialize_string_lists();
    initialize_shapes_for_new_map(false);
    register_custom_control_types();
}

inline void stop_dialog_modules()
{
    dispose_all_dialogs();
    clear_control_types();
    dispose_string_lists();
    dispose_shapes();
}

// Cleared, the dialogs idled, the changed ones redrawn and all of them drawn
// over the frame; finished, so that the time counts the drawing.
inline void draw_dialog_frame()
{
    glClear(GL_COLOR_BUFFER_BIT);
    idle_dialogs();
    redraw_dirty_dialogs();
    opengl_begin_overlay(get_screen_width(), get_screen_height());
    draw_dialog_bitmaps();
    opengl_end_overlay();
    glFinish();
}

// "frames_per_33ms": how many of the timed frames fit in one frame's time.
inline void report_frames_per_33ms(benchmark::State &state, std::chrono::steady_clock::time_point start)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double per_frame = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["frames_per_33ms"] = per_frame > 0 ? (1.0 / 30.0) / per_frame : 0;
}
