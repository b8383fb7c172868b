#pragma once

// Typing into an edit item as a player does, a key at a time, checked as it goes.

#include <SDL.h>

#include <chrono>
#include <string>

#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "support/sdl_driver.h"

inline SDL_Scancode scancode_of(char c)
{
    if (c >= 'a' && c <= 'z') return SDL_Scancode(SDL_SCANCODE_A + (c - 'a'));
    if (c >= '1' && c <= '9') return SDL_Scancode(SDL_SCANCODE_1 + (c - '1'));
    if (c == '0') return SDL_SCANCODE_0;
    if (c == '.') return SDL_SCANCODE_PERIOD;
    return SDL_SCANCODE_SPACE;
}

inline std::string edit_text_of(dialog *window, i16 item)
{
    char text[256] = {};
    if (window) get_edit_text(window, item, text, sizeof text);
    return text;
}

// Types a text of lower-case letters, digits, stops and spaces into an edit item,
// a key at a time, each held over a pass and at least 50 ms (one sample of
// the input thread). When the item has not the focus it is clicked first (and
// after two clicks that did not take, Tab moves the focus on). A pass that
// stalls with a key down makes the key repeat: what is in the item is
// compared with the text after every key, and a wrong character is taken
// back. Called on every pass; true once the item holds the text.
struct typist {
    using clock = std::chrono::steady_clock;
    SDL_Event held = {};
    bool holding = false;
    bool waiting_for_character = false;
    std::string before;
    clock::time_point since;
    i32 clicks = 0;

    void press(const SDL_Event &down, const SDL_Event &up)
    {
        SDL_Event event = down;
        SDL_PushEvent(&event);
        held = up;
        holding = true;
        since = clock::now();
    }

    // One key pressed and released; true once it is released.
    bool tap(SDL_Scancode key)
    {
        if (holding) {
            if (clock::now() - since < std::chrono::milliseconds(50)) return false;
            SDL_PushEvent(&held);
            holding = false;
            return true;
        }
        const SDL_Event down = key_event(key, true), up = key_event(key, false);
        press(down, up);
        return false;
    }

    bool type(dialog *window, i16 item, const std::string &text)
    {
        if (!window) return false;
        const clock::time_point now = clock::now();
        if (holding) {
            if (now - since < std::chrono::milliseconds(50)) return false;
            SDL_PushEvent(&held);
            holding = false;
            since = now;
            return false;
        }
        if (now - since < std::chrono::milliseconds(50)) return false;
        const std::string current = edit_text_of(window, item);
        // The last key's character is taken in on a later pass.
        if (waiting_for_character && current == before && now - since < std::chrono::milliseconds(400)) return false;
        waiting_for_character = false;
        if (current == text) {
            clicks = 0;
            return true;
        }
        if (get_dialog_focus(window) != item) {
            if (now - since < std::chrono::milliseconds(300)) return false;
            SDL_Event down = {}, up = {};
            if (clicks++ < 2) {
                const SDL_Point at = dialog_item_point(window, item, 0.3f);
                push_motion(at);
                down = button_event(at, true);
                up = button_event(at, false);
            } else {
                down = key_event(SDL_SCANCODE_TAB, true);
                up = key_event(SDL_SCANCODE_TAB, false);
            }
            press(down, up);
            return false;
        }
        const bool on_the_way = current.size() < text.size() && text.compare(0, current.size(), current) == 0;
        const SDL_Scancode key = on_the_way ? scancode_of(text[current.size()]) : SDL_SCANCODE_BACKSPACE;
        const SDL_Event down = key_event(key, true), up = key_event(key, false);
        before = current;
        waiting_for_character = true;
        press(down, up);
        return false;
    }
};
