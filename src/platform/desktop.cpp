/*
 * Answers the system layer's desktop questions with SDL calls, gathered in one table of function
 * pointers that the install call hands over. Some of them can be asked before SDL's video has
 * started, so they check for that first.
 */
#include "platform/desktop.h"

#include "platform/platform_system.h"

#include <SDL.h>

#include <cstdlib>

static bool is_headless_driver(const char *driver)
{
    return driver && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0);
}

static bool sdl_display_available()
{
    // Once video runs, the driver in use decides; before that the environment has to tell.
    // DISPLAY=":0" counts as a display, while an unset or empty variable does not.
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return !is_headless_driver(SDL_GetCurrentVideoDriver());
    if (is_headless_driver(std::getenv("SDL_VIDEODRIVER")))
        return false;
    const char *x_display = std::getenv("DISPLAY");
    const char *wayland_display = std::getenv("WAYLAND_DISPLAY");
    return (x_display && x_display[0]) || (wayland_display && wayland_display[0]);
}

static bool sdl_show_message_box(const char *text)
{
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "", text, nullptr) == 0;
}

static bool sdl_screen_saver_enabled()
{
    return SDL_IsScreenSaverEnabled() == SDL_TRUE;
}

static void sdl_set_screen_saver_enabled(bool enabled)
{
    if (enabled)
        SDL_EnableScreenSaver();
    else
        SDL_DisableScreenSaver();
}

static void sdl_warp_cursor(i32 x, i32 y)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_WarpMouseGlobal(x, y);
}

void install_video_desktop()
{
    // Static, so the table's address stays valid after this function returns.
    static const platform_desktop sdl_desktop = {sdl_display_available, sdl_show_message_box,
        sdl_screen_saver_enabled, sdl_set_screen_saver_enabled, sdl_warp_cursor};
    platform_set_desktop(&sdl_desktop);
}
