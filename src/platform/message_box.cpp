/*
 * Writes the message to standard error before trying the box, so it is not lost when there is no
 * display.
 */
#include "platform/message_box.h"

#include "platform/platform_system.h"

#include <SDL.h>
#include <cstdio>

bool platform_show_stop_message_box(const char *caption, const char *text)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    if (!platform_display_available()) return false;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) == 0;
}
