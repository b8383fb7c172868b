// The game's one window and its OpenGL compatibility context, on SDL2 video:
// the displays and their modes, the window, the context, the swap and the
// gamma ramp. Nothing else in the game calls SDL's display functions.
#pragma once

#include "platform/basic_types.h"

struct SDL_Window;

// SDL video is reference counted: every successful start needs one stop.
bool start_video();
void stop_video();

// Why the last video or context call failed (SDL's own text).
const char *get_video_error();

// ---------------------------------------------------------------- displays

struct platform_display_mode {
    i32 width, height;
    i32 bits_per_pixel;   // as the system names the format (24 for XRGB8888)
    i32 bytes_per_pixel;  // what a pixel takes in memory (4 for XRGB8888)
    i32 refresh;          // Hz, 0 when unknown
};

constexpr i32 PLATFORM_DISPLAY_NAME_SIZE = 260;
constexpr i32 MAXIMUM_PLATFORM_DISPLAY_MODES = 256;

struct platform_display {
    char name[PLATFORM_DISPLAY_NAME_SIZE];  // video driver, " - ", display name
    i32 x, y;                               // the display's origin on the desktop
    bool has_desktop_mode;
    platform_display_mode desktop;
    i32 mode_count;
    platform_display_mode modes[MAXIMUM_PLATFORM_DISPLAY_MODES];
};

// What the window needs to stand on a display: a listed mode in full screen,
// or a window of that client size at a position.
struct window_placement {
    i32 display;
    i32 x, y;
    i32 width, height;
    bool fullscreen;
    platform_display_mode mode;  // the full-screen mode
};

constexpr i32 GAMMA_RAMP_ENTRIES = 3 * 256;  // red, green, blue

// The display system the display code drives: SDL's, or a test's fake.
struct display_system {
    i32 (*display_count)();
    bool (*describe_display)(i32 index, platform_display *display);
    // Makes the window anew (the one there was goes, context and all) and shows it.
    bool (*open_window)(const window_placement &placement);
    void (*close_window)();
    bool (*read_gamma)(u16 *ramp);
    bool (*write_gamma)(const u16 *ramp);
    // Gives the desktop back its own mode.
    void (*leave_fullscreen)();
};

const display_system *sdl_display_system();

// ---------------------------------------------------------------- window and context

SDL_Window *get_game_window();
// The window's client size in pixels; false without a window.
bool get_game_window_size(i32 *width, i32 *height);

// A compatibility context on the window (double buffer, 8-8-8 colour, no
// alpha, the deepest of 32, 24 and 16 depth bits), made current and cleared
// to black. False, with nothing left over, when it cannot be made.
bool create_window_context();
void delete_window_context();
bool window_context_current();
// False when the driver refuses it.
bool set_window_swap_interval(i32 interval);
// Clears colour and depth to black.
void clear_window_buffers();
// Waits for the drawing to finish, then shows the back buffer.
void swap_window_buffers();

// The platform probe's trial: a hidden window with a context, both gone before
// it returns. False, with the reason in get_video_error, when either fails.
bool probe_window_and_context();

// The system cursor: the game draws its own, so it stays hidden. A request made
// before video has started takes effect when it starts.
void hide_system_cursor();
void show_system_cursor();
bool system_cursor_hidden();
void warp_system_cursor(i32 x, i32 y);
void set_system_arrow_cursor();
