/*
 * Owns the game's single SDL window, its OpenGL context and the count of video starts that keeps
 * SDL running beneath them. Video comes up first, then the window, then the context, and they go
 * down in the reverse order; the window takes a start of its own, and the display questions hold
 * another. Display code reaches the window through the table from sdl_display_system, while the
 * context, swap and cursor calls work on the same static window directly. A handler registered at
 * the first start takes down whatever is still up at exit.
 */
#include "platform/window.h"

#include "platform/desktop.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>

#include <unistd.h>

static SDL_Window *game_window = nullptr;
static SDL_GLContext game_context = nullptr;
static SDL_Cursor *arrow_cursor = nullptr;
static i32 video_starts = 0;
static bool gl_library_held = false;
static bool cursor_hidden = false;
static bool hints_set = false;
static bool exit_handler_registered = false;
// The display code's own hold on video, taken at its first question.
static bool displays_hold_video = false;

static void destroy_game_window();

static void set_hints()
{
    if (hints_set) return;
    // These have to be in place before the first SDL_InitSubSystem, as SDL reads the signal hint
    // when its event system starts.
    hints_set = true;
    // The pump ignores SDL_QUIT, so SDL must not turn a terminal's Ctrl-C into one.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A game in full screen that loses focus must not drop back to the desktop mode.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
}

static void apply_cursor_visibility()
{
    if (video_starts > 0) SDL_ShowCursor(cursor_hidden ? SDL_DISABLE : SDL_ENABLE);
}

// Leaves the desktop as it was however the program ends.
static void close_video_at_exit()
{
    if (video_starts <= 0) return;
    // The window goes first, because its context and window calls need running video; this also
    // gives back the window's own start, and the loop then drops the rest.
    destroy_game_window();
    displays_hold_video = false;
    while (video_starts > 0) stop_video();
    SDL_Quit();
}

bool start_video()
{
    set_hints();
    // A failed start is not counted, so it must not be paired with a stop.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // The OpenGL library is held while video runs: otherwise the start-up's
    // trial window, the last OpenGL window when it closes, unloads it and the
    // screen's window loads and starts the whole driver again.
    if (video_starts++ == 0) gl_library_held = SDL_GL_LoadLibrary(nullptr) == 0;
    if (!exit_handler_registered) {
        exit_handler_registered = true;
        std::atexit(close_video_at_exit);
        // A program with video has SDL's message boxes, screen saver and cursor.
        install_video_desktop();
    }
    apply_cursor_visibility();
    return true;
}

void stop_video()
{
    if (video_starts <= 0) return;
    // Freed before the count drops, while SDL video still runs; later the pointer would name a
    // cursor that SDL had already torn down.
    if (video_starts == 1 && arrow_cursor) {
        SDL_FreeCursor(arrow_cursor);
        arrow_cursor = nullptr;
    }
    video_starts--;
    if (video_starts == 0 && gl_library_held) {
        SDL_GL_UnloadLibrary();
        gl_library_held = false;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

const char *get_video_error()
{
    return SDL_GetError();
}

// ---------------------------------------------------------------- displays

static bool video_for_displays()
{
    // A failure leaves the flag false, so the next question tries again. After a success this one
    // start is kept until close_video_at_exit.
    if (!displays_hold_video) displays_hold_video = start_video();
    return displays_hold_video;
}

static i32 sdl_display_count()
{
    if (!video_for_displays()) return 0;
    i32 count = SDL_GetNumVideoDisplays();
    return count > 0 ? count : 0;
}

static platform_display_mode describe_mode(const SDL_DisplayMode &mode)
{
    platform_display_mode result = {};
    result.width = mode.w;
    result.height = mode.h;
    result.bits_per_pixel = i32(SDL_BITSPERPIXEL(mode.format));
    result.bytes_per_pixel = i32(SDL_BYTESPERPIXEL(mode.format));
    result.refresh = mode.refresh_rate > 0 ? mode.refresh_rate : 0;
    return result;
}

static bool sdl_describe_display(i32 index, platform_display *display)
{
    if (!display || !video_for_displays() || index < 0 || index >= SDL_GetNumVideoDisplays()) return false;
    // Zeroed first, so that bounds or a desktop mode SDL cannot give read as 0 and
    // has_desktop_mode stays false.
    std::memset(display, 0, sizeof(*display));
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *name = SDL_GetDisplayName(index);
    std::snprintf(display->name, sizeof(display->name), "%s - %s", driver ? driver : "", name ? name : "");
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(index, &bounds) == 0) {
        display->x = bounds.x;
        display->y = bounds.y;
    }
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(index, &mode) == 0) {
        display->has_desktop_mode = true;
        display->desktop = describe_mode(mode);
    }
    i32 count = SDL_GetNumDisplayModes(index);
    // Modes past the array's size are left out. mode_count grows only when a mode could be read,
    // so a failed one leaves no gap.
    for (i32 i = 0; i < count && display->mode_count < MAXIMUM_PLATFORM_DISPLAY_MODES; i++) {
        if (SDL_GetDisplayMode(index, i, &mode) == 0) display->modes[display->mode_count++] = describe_mode(mode);
    }
    return true;
}

// ---------------------------------------------------------------- window

static void set_context_attributes(i32 depth_bits)
{
    // SDL keeps these attributes for the whole process, so each attempt begins from the defaults.
    // They stay set after the window is made, and SDL_GL_CreateContext takes its version and
    // profile from them.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
}

// The pixel format is fixed when the window is made: the deepest depth buffer
// the system offers.
static SDL_Window *create_opengl_window(const char *title, i32 x, i32 y, i32 width, i32 height, u32 flags)
{
    static constexpr i32 depths[] = {32, 24, 16};
    for (i32 depth : depths) {
        set_context_attributes(depth);
        SDL_Window *window = SDL_CreateWindow(title, x, y, width, height, flags | SDL_WINDOW_OPENGL);
        if (window) return window;
    }
    return nullptr;
}

static bool place_fullscreen(const window_placement &placement)
{
    SDL_DisplayMode wanted = {};
    wanted.w = placement.mode.width;
    wanted.h = placement.mode.height;
    wanted.refresh_rate = placement.mode.refresh;
    wanted.format = placement.mode.bytes_per_pixel == 2 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
    SDL_DisplayMode mode;
    // SDL looks for a mode at least as large as the one wanted and returns null when there is
    // none.
    if (!SDL_GetClosestDisplayMode(placement.display, &wanted, &mode)) return false;
    // The window's mode is set before the switch, because SDL_WINDOW_FULLSCREEN takes up the mode
    // the window holds.
    return SDL_SetWindowDisplayMode(game_window, &mode) == 0 &&
           SDL_SetWindowFullscreen(game_window, SDL_WINDOW_FULLSCREEN) == 0;
}

static bool sdl_open_window(const window_placement &placement)
{
    if (placement.width <= 0 || placement.height <= 0) {
        SDL_SetError("a window of %d x %d", placement.width, placement.height);
        return false;
    }
    // A window made anew rather than resized: some drivers keep the first
    // surface's size for every later context.
    destroy_game_window();
    // The window holds video running for as long as it exists.
    if (!start_video()) return false;
    // Hidden until any mode switch has succeeded, so a failed one is not followed by showing the
    // window.
    game_window = create_opengl_window("KEST", placement.x, placement.y, placement.width, placement.height,
                                       SDL_WINDOW_HIDDEN);
    if (!game_window) {
        // No window took over the start made above, so it is given back here. Once game_window is
        // set, destroy_game_window does this instead.
        stop_video();
        return false;
    }
    if (placement.fullscreen && !place_fullscreen(placement)) {
        destroy_game_window();
        return false;
    }
    SDL_ShowWindow(game_window);
    SDL_RaiseWindow(game_window);
    // Depths refused on the way can leave error text behind, which could otherwise be taken for a
    // failure of this call.
    SDL_ClearError();
    return true;
}

static void destroy_game_window()
{
    // The context goes before its window, since it is released through game_window. With no window
    // nothing is stopped, so repeated calls keep the count right.
    delete_window_context();
    if (game_window) {
        SDL_DestroyWindow(game_window);
        game_window = nullptr;
        stop_video();
    }
}

static bool sdl_read_gamma(u16 *ramp)
{
    return game_window && SDL_GetWindowGammaRamp(game_window, ramp, ramp + 256, ramp + 512) == 0;
}

static bool sdl_write_gamma(const u16 *ramp)
{
    return game_window && SDL_SetWindowGammaRamp(game_window, ramp, ramp + 256, ramp + 512) == 0;
}

static void sdl_leave_fullscreen()
{
    if (game_window) SDL_SetWindowFullscreen(game_window, 0);
}

const display_system *sdl_display_system()
{
    // Filled by position, so the functions must stand in the order of display_system's fields.
    static const display_system system = {sdl_display_count, sdl_describe_display, sdl_open_window,
        destroy_game_window, sdl_read_gamma, sdl_write_gamma, sdl_leave_fullscreen};
    return &system;
}

SDL_Window *get_game_window()
{
    return game_window;
}

bool get_game_window_size(i32 *width, i32 *height)
{
    if (!game_window) return false;
    SDL_GetWindowSize(game_window, width, height);
    return true;
}

// ---------------------------------------------------------------- context

static bool legacy_calls_work()
{
    // A core-profile context would refuse these; the game's drawing needs them.
    while (glGetError() != GL_NO_ERROR) {}
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return glGetError() == GL_NO_ERROR;
}

static SDL_GLContext make_current_context(SDL_Window *window)
{
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) return nullptr;
    if (SDL_GL_MakeCurrent(window, context) != 0) {
        SDL_GL_DeleteContext(context);
        return nullptr;
    }
    if (!legacy_calls_work()) {
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
        // Set after the clean-up, as the SDL calls above may write an error text of their own.
        SDL_SetError("the OpenGL context refuses fixed-function calls");
        return nullptr;
    }
    return context;
}

bool create_window_context()
{
    delete_window_context();
    if (!game_window) {
        SDL_SetError("no window");
        return false;
    }
    game_context = make_current_context(game_window);
    if (!game_context) return false;
    // This works only once game_context is assigned, because clear_window_buffers does nothing
    // unless that context is current.
    clear_window_buffers();
    return true;
}

void delete_window_context()
{
    if (!game_context) return;
    SDL_GL_MakeCurrent(game_window, nullptr);
    SDL_GL_DeleteContext(game_context);
    game_context = nullptr;
}

bool window_context_current()
{
    // Without the null test, no context on either side would compare equal and count as current.
    return game_context != nullptr && SDL_GL_GetCurrentContext() == game_context;
}

bool set_window_swap_interval(i32 interval)
{
    return game_context && SDL_GL_SetSwapInterval(interval) == 0;
}

void clear_window_buffers()
{
    if (!window_context_current()) return;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // glClear obeys the scissor box and write masks in force, so a caller that has narrowed either
    // clears less.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// KEST_STARTUP_REPORT=n has the game say on its standard error how long it
// took from its start to the first frame it showed, and its resident memory
// then and at the n-th frame, after which it ends: the start-up's measure.
static void report_startup_frame()
{
    static const char *setting = std::getenv("KEST_STARTUP_REPORT");
    static i64 frames = 0;
    if (!setting) return;
    // A setting of 0 or one that is not a number becomes 1, which reports the first frame and ends
    // there. A setting of 100 reports frames 1 and 100.
    const i64 last = std::max<i64>(1, std::atoll(setting));
    frames++;
    if (frames != 1 && frames != last) return;
    // The kernel's start time and uptime, both since boot, in clock ticks and seconds.
    double started = -1, now = -1;
    if (std::FILE *stat = std::fopen("/proc/self/stat", "r")) {
        char text[1024] = "";
        const size_t n = std::fread(text, 1, sizeof(text) - 1, stat);
        text[n] = 0;
        std::fclose(stat);
        // Fields after the command's closing parenthesis: the 22nd is the start.
        if (const char *p = std::strrchr(text, ')')) {
            unsigned long long ticks = 0;
            // p + 2 skips the parenthesis and the space to reach field 3; the 19 skipped values
            // are fields 3 to 21. With 100 ticks a second, 123456 ticks are 1234.56 s after boot,
            // and at an uptime of 1235.00 s the report gives 440 ms.
            if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                            &ticks) == 1)
                started = double(ticks) / double(sysconf(_SC_CLK_TCK));
        }
    }
    timespec boot = {};
    // CLOCK_BOOTTIME goes on counting through suspend, as the kernel's start time does, so the two
    // can be subtracted.
    if (clock_gettime(CLOCK_BOOTTIME, &boot) == 0) now = double(boot.tv_sec) + double(boot.tv_nsec) * 1e-9;
    long resident_kb = -1;
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), status))
            if (std::sscanf(line, "VmRSS: %ld kB", &resident_kb) == 1) break;
        std::fclose(status);
    }
    std::fprintf(stderr, "kest startup: frame %lld at %.0f ms after the start, resident %ld kB\n", (long long)frames,
                 started >= 0 && now >= 0 ? (now - started) * 1000.0 : -1.0, resident_kb);
    std::fflush(stderr);
    if (frames == last) _exit(0);
}

void swap_window_buffers()
{
    if (!game_window || !window_context_current()) return;
    glFinish();
    SDL_GL_SwapWindow(game_window);
    // Counted after the swap, so that the first frame's time includes showing it.
    report_startup_frame();
}

bool probe_window_and_context()
{
    if (!start_video()) return false;
    SDL_Window *window = create_opengl_window("KEST", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                              SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? make_current_context(window) : nullptr;
    // The trial uses its own window and context and leaves game_window and game_context alone. Its
    // parts go in the order context, window, video start; afterwards the pointer only tells
    // whether the context was made.
    if (context) {
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
    }
    if (window) SDL_DestroyWindow(window);
    stop_video();
    return context != nullptr;
}

// ---------------------------------------------------------------- cursor

void hide_system_cursor()
{
    cursor_hidden = true;
    apply_cursor_visibility();
}

void show_system_cursor()
{
    cursor_hidden = false;
    apply_cursor_visibility();
}

bool system_cursor_hidden()
{
    return cursor_hidden;
}

void warp_system_cursor(i32 x, i32 y)
{
    // The coordinates count from the window's corner when there is one, and from the desktop's
    // otherwise.
    if (game_window) {
        SDL_WarpMouseInWindow(game_window, x, y);
    } else if (video_starts > 0) {
        SDL_WarpMouseGlobal(x, y);
    }
}

void set_system_arrow_cursor()
{
    if (video_starts <= 0) return;
    if (!arrow_cursor) arrow_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (arrow_cursor) SDL_SetCursor(arrow_cursor);
    apply_cursor_visibility();
}
