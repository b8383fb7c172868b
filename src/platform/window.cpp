#include "platform/window.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <cstdlib>

static SDL_Window *game_window = nullptr;
static SDL_GLContext game_context = nullptr;
static SDL_Cursor *arrow_cursor = nullptr;
static i32 video_starts = 0;
static bool cursor_hidden = false;
static bool hints_set = false;
static bool exit_handler_registered = false;

static void set_hints()
{
    if (hints_set) return;
    hints_set = true;
    // The pump ignores SDL_QUIT, so SDL must not turn a terminal's Ctrl-C into one.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

static void apply_cursor_visibility()
{
    if (video_starts > 0) SDL_ShowCursor(cursor_hidden ? SDL_DISABLE : SDL_ENABLE);
}

// Leaves the desktop as it was however the program ends.
static void close_video_at_exit()
{
    if (video_starts <= 0) return;
    destroy_game_window();
    while (video_starts > 0) stop_video();
    SDL_Quit();
}

bool start_video()
{
    set_hints();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    video_starts++;
    if (!exit_handler_registered) {
        exit_handler_registered = true;
        std::atexit(close_video_at_exit);
    }
    apply_cursor_visibility();
    return true;
}

void stop_video()
{
    if (video_starts <= 0) return;
    if (video_starts == 1 && arrow_cursor) {
        SDL_FreeCursor(arrow_cursor);
        arrow_cursor = nullptr;
    }
    video_starts--;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

const char *get_video_error()
{
    return SDL_GetError();
}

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

bool create_game_window(i32 width, i32 height)
{
    if (game_window && game_context) return true;
    if (!game_window) {
        // The window holds video running for as long as it exists.
        if (!start_video()) return false;
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        game_window = SDL_CreateWindow("KEST", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!game_window) {
            stop_video();
            return false;
        }
    }
    game_context = SDL_GL_CreateContext(game_window);
    if (!game_context || SDL_GL_MakeCurrent(game_window, game_context) != 0 || !legacy_calls_work()) {
        if (game_context) SDL_SetError("the OpenGL context refuses fixed-function calls");
        destroy_game_window();
        return false;
    }
    return true;
}

void dispose_game_context()
{
    if (!game_context) return;
    SDL_GL_MakeCurrent(game_window, nullptr);
    SDL_GL_DeleteContext(game_context);
    game_context = nullptr;
}

void destroy_game_window()
{
    dispose_game_context();
    if (game_window) {
        SDL_DestroyWindow(game_window);
        game_window = nullptr;
        stop_video();
    }
}

SDL_Window *get_game_window()
{
    return game_window;
}

bool game_window_has_context()
{
    return game_context != nullptr;
}

void swap_game_window()
{
    if (game_window && game_context) SDL_GL_SwapWindow(game_window);
}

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
