#include "interface/input_devices.h"

#include <array>
#include <atomic>

#include "foundation/errors.h"
#include "interface/keyboard_configurations.h"
#include "platform/input_devices.h"

namespace {

constexpr u16 NO_SCANCODE = 0xFFFF;

// Scancodes (USB HID usages) of the game keys 0-99.
constexpr std::array<u16, NUMBER_OF_GAME_KEYS> key_scancodes = {
    41,                                     // 0 Escape
    58, 59, 60, 61, 62, 63, 64, 65, 66, 67, // 1-10 F1-F10
    68, 69, 104, 105, 106,                  // 11-15 F11-F15
    53,                                     // 16 grave accent
    30, 31, 32, 33, 34, 35, 36, 37, 38,     // 17-25 1-9
    39,                                     // 26 0
    45, 46,                                 // 27, 28 minus, equals
    42, 43,                                 // 29, 30 Backspace, Tab
    20, 26, 8, 21, 23, 28, 24, 12, 18, 19,  // 31-40 Q W E R T Y U I O P
    47, 48, 49,                             // 41-43 [ ] backslash
    57,                                     // 44 Caps Lock
    4, 22, 7, 9, 10, 11, 13, 14, 15,        // 45-53 A S D F G H J K L
    51, 52,                                 // 54, 55 semicolon, apostrophe
    40,                                     // 56 Return
    225,                                    // 57 Shift (left)
    29, 27, 6, 25, 5, 17, 16,               // 58-64 Z X C V B N M
    54, 55, 56,                             // 65-67 comma, full stop, slash
    224, 227, 226,                          // 68-70 Control, Windows, Alt (left)
    44,                                     // 71 Space
    82, 81, 80, 79,                         // 72-75 Up, Down, Left, Right
    73, 74, 75, 76, 77, 78,                 // 76-81 Insert .. Page Down
    83,                                     // 82 Num Lock
    NO_SCANCODE,                            // 83 keypad equals
    84, 85,                                 // 84, 85 keypad slash, asterisk
    98, 89, 90, 91, 92, 93, 94, 95, 96, 97, // 86-95 keypad 0-9
    86, 87,                                 // 96, 97 keypad minus, plus
    88,                                     // 98 keypad Enter
    99,                                     // 99 keypad decimal
};

// The modifiers also answer for their right-hand key.
u16 twin_scancode(u16 key)
{
    switch (key) {
    case 57: return 229; // right Shift
    case 68: return 228; // right Control
    case 69: return 231; // right Windows
    case 70: return 230; // right Alt
    default: return NO_SCANCODE;
    }
}

// SDL cannot count them; the buttons and the wheel are taken to be there.
constexpr i16 MOUSE_BUTTON_COUNT = 3;
constexpr i16 MOUSE_AXIS_COUNT = 3;

enum : u32 {
    KEYBOARD_READY = 0x01,
    MOUSE_READY = 0x02,
};

std::atomic<u32> device_flags{0};

// The last poll, read by the input thread and by the main thread's key tests.
std::atomic<u32> polled_keys[INPUT_KEY_WORDS];
std::atomic<u32> polled_buttons{0};
i32 polled_wheel = 0;       // input thread only
i32 wheel_pulse_counter = 0; // input thread only

bool scancode_down(u16 scancode)
{
    if (scancode >= INPUT_SCANCODE_COUNT) return false;
    return (polled_keys[scancode >> 5].load(std::memory_order_relaxed) >> (scancode & 31)) & 1;
}

bool button_down(u32 sdl_button)
{
    return (polled_buttons.load(std::memory_order_relaxed) >> (sdl_button - 1)) & 1;
}

// The wheel's mode decides what it means this sample.
bool wheel_down(i16 *action)
{
    const mouse_controls *controls = get_current_mouse_controls();
    if (!action || !controls || MOUSE_AXIS_COUNT <= 2) return false;
    if (controls->flags & MOUSE_WHEEL_ZOOMS) {
        // One notch holds the zoom for 10 samples.
        i32 value;
        if (polled_wheel < 0) {
            wheel_pulse_counter = 10;
            value = 10;
        } else if (polled_wheel > 0) {
            wheel_pulse_counter = -10;
            value = -10;
        } else {
            value = wheel_pulse_counter;
        }
        if (value == 0) return false;
        wheel_pulse_counter += wheel_pulse_counter > 0 ? -1 : 1;
        *action = value < 0 ? 8 : 9; // zoom_in : zoom_out
        return true;
    }
    if (controls->flags & MOUSE_WHEEL_AS_KEYS) {
        if (polled_wheel == 0) return false;
        *action = polled_wheel < 0 ? 56 : 57; // wheel_back : wheel_forward
        return true;
    }
    return false;
}

} // namespace

void create_direct_input()
{
    device_flags.store(0);
    for (auto &word : polled_keys) word.store(0);
    polled_buttons.store(0);
    polled_wheel = 0;
    wheel_pulse_counter = 0;

    if (!input_devices_open()) {
        log_message(nullptr, 0, "%s", input_devices_error());
        log_message(nullptr, 0, "%s",
            "We need both a mouse and keyboard to play, but we couldn't successfully initialize them.");
        end_program(-1);
    }
    log_message(nullptr, 0, "Mouse appears to have %d buttons and %d axes.", MOUSE_BUTTON_COUNT,
        MOUSE_AXIS_COUNT);
    device_flags.store(KEYBOARD_READY | MOUSE_READY);
}

void release_direct_input()
{
    if (!device_flags.exchange(0)) return;
    input_devices_close();
}

void poll_input_devices()
{
    if (!device_flags.load(std::memory_order_relaxed)) return;
    input_device_sample sample;
    input_devices_poll(&sample);
    for (i32 i = 0; i < INPUT_KEY_WORDS; i++) polled_keys[i].store(sample.keys[i], std::memory_order_relaxed);
    polled_buttons.store(sample.buttons, std::memory_order_relaxed);
    polled_wheel = sample.wheel;
}

bool is_input_down(input_code input, i16 *action)
{
    u32 flags = device_flags.load(std::memory_order_relaxed);
    switch (input.device) {
    case 1:
        // Codes past the key table (100-111, an unassigned 0xFFFF) are never down.
        if (!(flags & KEYBOARD_READY) || input.code >= NUMBER_OF_GAME_KEYS) return false;
        return scancode_down(key_scancodes[input.code]) || scancode_down(twin_scancode(input.code));
    case 2:
        if (!(flags & MOUSE_READY)) return false;
        switch (input.code) {
        case MOUSE_CODE_WHEEL: return wheel_down(action);
        case MOUSE_CODE_BUTTON_1: return button_down(1);
        case MOUSE_CODE_BUTTON_2: return button_down(3);
        case MOUSE_CODE_BUTTON_3: return MOUSE_BUTTON_COUNT > 2 && button_down(2);
        default: return false;
        }
    default:
        return false;
    }
}

void get_cursor_position(u16 *x, u16 *y)
{
    input_devices_cursor(x, y);
}

i16 get_mouse_button_count()
{
    return MOUSE_BUTTON_COUNT;
}

bool is_keyboard_key_down(u16 key)
{
    return is_input_down({1, key});
}

void get_mouse_position(u16 *x, u16 *y)
{
    get_cursor_position(x, y);
}
