/*
 * Turns SDL events into a keyboard and mouse state that another thread can poll without a lock.
 * Events change a plain pending state; a publish copies what is held into atomics and adds
 * presses, wheel and motion to what has not been read yet; a poll takes those sums and leaves
 * zero. In relative mode the cursor is made from a centre plus motion instead of the pointer's
 * position. The pending state is unprotected, so event, publish, warp and mode calls belong on one
 * thread.
 */
#include "platform/input_devices.h"

#include <SDL.h>

#include <atomic>

namespace {

// Main-thread state, built from the events of one pump.
struct pending_state {
    u32 keys_down[INPUT_KEY_WORDS];
    u32 keys_pressed[INPUT_KEY_WORDS]; // went down since the last publish
    u32 buttons_down;
    u32 buttons_pressed;
    i32 wheel;
    u32 cursor;
    i32 motion_x, motion_y; // relative mode's motion since the last publish
    bool cleared; // focus was lost: drop what the input thread has not read
};
pending_state pending = {};

// What the input thread reads. A press is latched until a poll has taken it,
// so a tap that ends within one pump or between two polls is still seen.
std::atomic<u32> published_keys[INPUT_KEY_WORDS];
std::atomic<u32> latched_keys[INPUT_KEY_WORDS];
std::atomic<u32> published_buttons{0};
std::atomic<u32> latched_buttons{0};
std::atomic<i32> published_wheel{0};
std::atomic<u32> published_cursor{0}; // x in the high half, y in the low
// Relative mode: motion published and not yet taken by a poll, and the cursor
// the last poll made of it.
std::atomic<bool> relative_mode{false};
std::atomic<u32> relative_centre{0};
std::atomic<i32> published_motion_x{0}, published_motion_y{0};
std::atomic<u32> polled_relative_cursor{0};

bool events_open = false;

// Keeps a coordinate within 15 bits, so it fits its half of the packed cursor word and is not
// negative when read as a signed 16-bit value.
u16 clamp_coordinate(i64 value)
{
    if (value < 0) return 0;
    if (value > 32767) return 32767;
    return u16(value);
}

// Window coordinates to drawn pixels (they differ on high-density displays).
u32 cursor_word(u32 window_id, i32 x, i32 y)
{
    i64 px = x, py = y;
    if (SDL_Window *window = SDL_GetWindowFromID(window_id)) {
        int width = 0, height = 0, drawn_width = 0, drawn_height = 0;
        SDL_GetWindowSize(window, &width, &height);
        // Only an OpenGL window is asked for its drawn size. For others the zeros stay, the test
        // below fails and the coordinates pass unscaled.
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) {
            SDL_GL_GetDrawableSize(window, &drawn_width, &drawn_height);
        }
        if (width > 0 && height > 0 && drawn_width > 0 && drawn_height > 0) {
            // Multiplying before dividing keeps the precision, and 64 bits hold the product. In a
            // window 800 wide with 1600 drawn pixels, x 300 becomes 600.
            px = px * drawn_width / width;
            py = py * drawn_height / height;
        }
    }
    return (u32(clamp_coordinate(px)) << 16) | clamp_coordinate(py);
}

void set_key(SDL_Scancode scancode, bool down)
{
    if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= INPUT_SCANCODE_COUNT) return;
    // Each word holds 32 keys: scancode 44 is bit 12 of word 1.
    u32 word = u32(scancode) >> 5, bit = 1u << (u32(scancode) & 31);
    if (down) {
        pending.keys_down[word] |= bit;
        pending.keys_pressed[word] |= bit;
    } else {
        // The pressed bit stays set, so a key that goes down and up within one pump still reaches
        // the latch.
        pending.keys_down[word] &= ~bit;
    }
}

void set_button(u8 button, bool down)
{
    if (button < 1 || button > 32) return;
    // SDL numbers buttons from 1, so the left button is bit 0 and the right one, number 3, is bit
    // 2.
    u32 bit = 1u << (button - 1);
    if (down) {
        pending.buttons_down |= bit;
        pending.buttons_pressed |= bit;
    } else {
        pending.buttons_down &= ~bit;
    }
}

// Forgets held and newly pressed input on this side at once; the flag leaves the atomics to the
// next publish.
void release_everything()
{
    for (i32 i = 0; i < INPUT_KEY_WORDS; i++) pending.keys_down[i] = pending.keys_pressed[i] = 0;
    pending.buttons_down = pending.buttons_pressed = 0;
    pending.cleared = true;
}

} // namespace

void input_devices_handle_event(const SDL_Event &event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
        // Repeats of a held key change nothing: the game makes its own.
        set_key(event.key.keysym.scancode, true);
        break;
    case SDL_KEYUP:
        set_key(event.key.keysym.scancode, false);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        set_button(event.button.button, event.type == SDL_MOUSEBUTTONDOWN);
        // A click brings its own position, so the cursor is right even when no motion event came
        // before it.
        pending.cursor = cursor_word(event.button.windowID, event.button.x, event.button.y);
        break;
    case SDL_MOUSEMOTION:
        if (relative_mode.load(std::memory_order_relaxed)) {
            pending.motion_x += event.motion.xrel;
            pending.motion_y += event.motion.yrel;
        } else {
            pending.cursor = cursor_word(event.motion.windowID, event.motion.x, event.motion.y);
        }
        break;
    case SDL_MOUSEWHEEL: {
        i32 notches = event.wheel.y;
        // A flipped wheel reports the opposite sign; negating it gives both settings the same
        // direction.
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        pending.wheel += notches;
        break;
    }
    case SDL_WINDOWEVENT:
        // Keys held while another window has the focus would otherwise stay down.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release_everything();
        break;
    default:
        break;
    }
}

void input_devices_publish_snapshot()
{
    // The clearing comes before the merging below, so a key pressed after the focus was lost, but
    // within the same pump, still gets through. Wheel and motion from that pump are dropped whole.
    if (pending.cleared) {
        for (i32 i = 0; i < INPUT_KEY_WORDS; i++) latched_keys[i].store(0, std::memory_order_relaxed);
        latched_buttons.store(0, std::memory_order_relaxed);
        published_wheel.store(0, std::memory_order_relaxed);
        pending.wheel = 0;
        published_motion_x.store(0, std::memory_order_relaxed);
        published_motion_y.store(0, std::memory_order_relaxed);
        pending.motion_x = pending.motion_y = 0;
        pending.cleared = false;
    }
    for (i32 i = 0; i < INPUT_KEY_WORDS; i++) {
        published_keys[i].store(pending.keys_down[i], std::memory_order_relaxed);
        // Merged rather than stored: a press from an earlier publish that no poll has taken yet
        // must survive this one.
        if (pending.keys_pressed[i]) latched_keys[i].fetch_or(pending.keys_pressed[i], std::memory_order_relaxed);
        pending.keys_pressed[i] = 0;
    }
    published_buttons.store(pending.buttons_down, std::memory_order_relaxed);
    if (pending.buttons_pressed) latched_buttons.fetch_or(pending.buttons_pressed, std::memory_order_relaxed);
    pending.buttons_pressed = 0;
    if (pending.wheel) published_wheel.fetch_add(pending.wheel, std::memory_order_relaxed);
    pending.wheel = 0;
    published_cursor.store(pending.cursor, std::memory_order_relaxed);
    if (pending.motion_x) published_motion_x.fetch_add(pending.motion_x, std::memory_order_relaxed);
    if (pending.motion_y) published_motion_y.fetch_add(pending.motion_y, std::memory_order_relaxed);
    pending.motion_x = pending.motion_y = 0;
}

bool input_devices_open()
{
    // Repeated opens start the subsystem once, so a single close balances them.
    if (events_open) return true;
    events_open = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
    return events_open;
}

void input_devices_close()
{
    if (!events_open) return;
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    events_open = false;
}

const char *input_devices_error()
{
    // SDL keeps only the latest message for each thread, so read it right after the failed open
    // and on the same thread.
    return SDL_GetError();
}

// Presses, wheel and motion are used up by the poll that reads them, so two pollers would split
// the input between them.
void input_devices_poll(input_device_sample *sample)
{
    for (i32 i = 0; i < INPUT_KEY_WORDS; i++) {
        // The exchange reads and clears in one step, so a press published meanwhile lands in this
        // poll or the next. A key already released reads as down for one poll, then as up.
        u32 latched = latched_keys[i].exchange(0, std::memory_order_relaxed);
        sample->keys[i] = published_keys[i].load(std::memory_order_relaxed) | latched;
    }
    u32 latched = latched_buttons.exchange(0, std::memory_order_relaxed);
    sample->buttons = published_buttons.load(std::memory_order_relaxed) | latched;
    sample->wheel = published_wheel.exchange(0, std::memory_order_relaxed);
    if (relative_mode.load(std::memory_order_acquire)) {
        const u32 centre = relative_centre.load(std::memory_order_relaxed);
        // Each poll starts again from the centre, so the cursor shows the motion since the last
        // poll. With the centre at 320, a motion of -15 gives 305, and -400 is held at 0.
        const i64 x = i64(centre >> 16) + published_motion_x.exchange(0, std::memory_order_relaxed);
        const i64 y = i64(centre & 0xFFFF) + published_motion_y.exchange(0, std::memory_order_relaxed);
        polled_relative_cursor.store((u32(clamp_coordinate(x)) << 16) | clamp_coordinate(y), std::memory_order_relaxed);
    }
}

void input_devices_cursor(u16 *x, u16 *y)
{
    // In relative mode the position changes only when a poll runs, so reads between two polls
    // agree.
    u32 word = relative_mode.load(std::memory_order_acquire) ? polled_relative_cursor.load(std::memory_order_relaxed)
                                                               : published_cursor.load(std::memory_order_relaxed);
    if (x) *x = u16(word >> 16);
    if (y) *y = u16(word & 0xFFFF);
}

namespace {

// Drawn pixels to the focused window's coordinates; false without a focused window.
bool focused_window_point(i32 x, i32 y, SDL_Window **window, int *wx, int *wy)
{
    *window = SDL_GetKeyboardFocus();
    // The window under the pointer serves when none has the keyboard.
    if (!*window) *window = SDL_GetMouseFocus();
    if (!*window) return false;
    int width = 0, height = 0, drawn_width = 0, drawn_height = 0;
    SDL_GetWindowSize(*window, &width, &height);
    if (SDL_GetWindowFlags(*window) & SDL_WINDOW_OPENGL) SDL_GL_GetDrawableSize(*window, &drawn_width, &drawn_height);
    *wx = x;
    *wy = y;
    // The reverse of the scaling in cursor_word: drawn x 600 in a window 800 wide with 1600 drawn
    // pixels becomes 300.
    if (width > 0 && height > 0 && drawn_width > 0 && drawn_height > 0) {
        *wx = i32(i64(x) * width / drawn_width);
        *wy = i32(i64(y) * height / drawn_height);
    }
    return true;
}

} // namespace

void input_devices_set_relative_mode(bool on, i32 centre_x, i32 centre_y)
{
    const u32 centre = (u32(clamp_coordinate(centre_x)) << 16) | clamp_coordinate(centre_y);
    // Asking for the mode already set does nothing, and a new centre given with it is not taken.
    if (on == relative_mode.load()) return;
    if (on) {
        // The centre, the emptied motion and the starting cursor are stored before the flag's
        // release store, so a thread that sees the mode on through an acquire load sees them too.
        relative_centre.store(centre);
        published_motion_x.store(0);
        published_motion_y.store(0);
        pending.motion_x = pending.motion_y = 0;
        polled_relative_cursor.store(centre);
        relative_mode.store(true, std::memory_order_release);
        // Where the system has no relative mode, motion events still carry
        // their relative part; only the pointer may reach the screen's edge.
        SDL_SetRelativeMouseMode(SDL_TRUE);
    } else {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        // From here readers get the ordinary cursor again, and the warp moves it to the given
        // point. Without a focused window the warp does nothing and the last published position
        // stands.
        relative_mode.store(false, std::memory_order_release);
        input_devices_warp_cursor(centre_x, centre_y);
    }
}

bool input_devices_relative_mode()
{
    return relative_mode.load(std::memory_order_acquire);
}

void input_devices_warp_cursor(i32 x, i32 y)
{
    SDL_Window *window = nullptr;
    int wx = 0, wy = 0;
    if (!focused_window_point(x, y, &window, &wx, &wy)) return;
    SDL_WarpMouseInWindow(window, wx, wy);
    // Stored in drawn pixels, as given, and published at once, so a reader sees the new place
    // without waiting for the next pump.
    pending.cursor = (u32(clamp_coordinate(x)) << 16) | clamp_coordinate(y);
    published_cursor.store(pending.cursor, std::memory_order_relaxed);
}
