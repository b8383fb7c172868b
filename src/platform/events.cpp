#include "platform/events.h"

#include <SDL.h>

#include "platform/input_devices.h"
#include "platform/window.h"

#include <atomic>

// Only the main thread pumps, but a test may clear it from elsewhere.
static std::atomic<bool> close_requested{false};
// Input or a window event came since the shell last drew; loops of their own
// pump too, so it stays set until a frame takes it.
static bool frame_wanting_event = false;

static system_press_handler press_handler = nullptr;

void set_system_press_handler(system_press_handler handler)
{
    press_handler = handler;
}

// While a video plays, presses may skip it; they still reach the game's input.
static void hand_press(const SDL_Event &event)
{
    if (!press_handler) return;
    if (event.type == SDL_KEYDOWN && !event.key.repeat) {
        press_handler(system_press_key);
    } else if (event.type == SDL_MOUSEBUTTONDOWN &&
               (event.button.button == SDL_BUTTON_LEFT || event.button.button == SDL_BUTTON_RIGHT ||
                event.button.button == SDL_BUTTON_MIDDLE)) {
        press_handler(system_press_button);
    }
}

system_event_handling classify_system_event(const SDL_Event &event)
{
    switch (event.type) {
    case SDL_QUIT:
    case SDL_APP_TERMINATING:
        return system_event_quit;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: return system_event_quit;
        case SDL_WINDOWEVENT_FOCUS_GAINED: return system_event_activation;
        default: return system_event_other;
        }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return system_event_to_input;
    default:
        return system_event_other;
    }
}

i32 pump_system_events()
{
    i32 count = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        count++;
        switch (classify_system_event(event)) {
        case system_event_to_input:
            hand_press(event);
            input_devices_handle_event(event);
            frame_wanting_event = true;
            break;
        case system_event_activation:
            set_system_arrow_cursor();
            input_devices_handle_event(event);
            frame_wanting_event = true;
            break;
        case system_event_quit:
            // The window stays until the shell has ended the game through its own exit path.
            close_requested.store(true, std::memory_order_relaxed);
            break;
        case system_event_dropped:
            break;
        case system_event_other:
            input_devices_handle_event(event);
            // Shown, exposed, resized, moved, focus lost: the window is drawn again.
            if (event.type == SDL_WINDOWEVENT) frame_wanting_event = true;
            break;
        }
    }
    input_devices_publish_snapshot();
    return count;
}

bool take_frame_wanting_events()
{
    const bool wanted = frame_wanting_event;
    frame_wanting_event = false;
    return wanted;
}

bool window_close_requested()
{
    return close_requested.load(std::memory_order_relaxed);
}

void clear_window_close_request()
{
    close_requested.store(false, std::memory_order_relaxed);
}

bool system_events_pending()
{
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_PumpEvents();
    return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}
