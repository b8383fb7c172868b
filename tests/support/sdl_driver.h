// Drives the game as a player does: key presses, mouse motion and clicks go
// onto SDL's queue as real events, and the frame is read back from the
// OpenGL screen. Header-only and free of the test framework, so that the
// screenshot program drives the game the same way the tests do.
#pragma once

#include <SDL.h>
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "dialogs/dialogs.h"
#include "render/screen.h"

inline bool push_sdl_event(SDL_Event event)
{
    return SDL_PushEvent(&event) == 1;
}

// Events as SDL makes them for a real key, button or movement.
inline SDL_Event key_event(SDL_Scancode scancode, bool down)
{
    SDL_Event event = {};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    return event;
}

inline SDL_Event button_event(SDL_Point at, bool down, u8 button = SDL_BUTTON_LEFT)
{
    SDL_Event event = {};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.x = at.x;
    event.button.y = at.y;
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    return event;
}

inline SDL_Event motion_event(SDL_Point at)
{
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = at.x;
    event.motion.y = at.y;
    return event;
}

inline bool push_key(SDL_Scancode scancode, bool down)
{
    return push_sdl_event(key_event(scancode, down));
}

inline bool push_motion(SDL_Point at)
{
    return push_sdl_event(motion_event(at));
}

inline bool push_button(SDL_Point at, bool down, u8 button = SDL_BUTTON_LEFT)
{
    return push_sdl_event(button_event(at, down, button));
}

// A point of a dialog item in screen pixels: `across` and `down` are shares of its width and height.
inline SDL_Point dialog_item_point(dialog *window, i16 item, float across = 0.5f, float down = 0.5f)
{
    rectangle bounds = {}, view = {};
    if (!window || !get_dialog_item_rectangle(window, item, &bounds)) return {-1, -1};
    get_screen_view_rectangle(&view);
    return {i32(bounds.left + window->bounds.left + view.left + (bounds.right - bounds.left) * across),
        i32(bounds.top + window->bounds.top + view.top + (bounds.bottom - bounds.top) * down)};
}

// The newest open dialog (the one built last).
inline dialog *newest_dialog()
{
    dialog *last = nullptr;
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted) last = window;
    return last;
}

// The open dialog that has an item of this id, newest first.
inline dialog *dialog_with_item(i16 item)
{
    dialog *found = nullptr;
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && find_dialog_item(window, item)) found = window;
    return found;
}

// Shown, faded in, and nothing else animating.
inline bool dialog_settled(dialog *window)
{
    return window && (window->state_flags & DIALOG_STATE_SHOWN) && window->opacity >= window->maximum_opacity &&
           !dialogs_are_animating();
}

// The screen as it was last drawn, as RGB rows from the top.
struct screen_pixels {
    i32 width = 0, height = 0;
    std::vector<u8> rgb;

    u32 at(i32 x, i32 y) const
    {
        const u8 *p = pixel(x, y);
        return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
    }
    // The pixel's red, green and blue.
    const u8 *pixel(i32 x, i32 y) const { return &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3]; }
};

// The WCAG contrast of two 0xRRGGBB colours, from 1:1 to 21:1; text a player
// must read stands at 4.5:1 or more against what lies behind it.
inline double contrast_ratio(u32 a, u32 b)
{
    const auto luminance = [](u32 rgb) {
        const auto linear = [](u32 channel) {
            const double c = channel / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(rgb >> 16 & 0xFF) + 0.7152 * linear(rgb >> 8 & 0xFF) + 0.0722 * linear(rgb & 0xFF);
    };
    double la = luminance(a), lb = luminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

inline screen_pixels read_screen_pixels()
{
    screen_pixels frame;
    frame.width = get_screen_width();
    frame.height = get_screen_height();
    if (frame.width <= 0 || frame.height <= 0) return frame;
    const std::size_t row = std::size_t(frame.width) * 3;
    std::vector<u8> bottom_up(row * std::size_t(frame.height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, frame.width, frame.height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    frame.rgb.resize(bottom_up.size());
    for (i32 y = 0; y < frame.height; y++)
        std::copy_n(&bottom_up[std::size_t(frame.height - 1 - y) * row], row, &frame.rgb[std::size_t(y) * row]);
    return frame;
}
