/*
 * Checks that keyboard, mouse button, cursor and wheel events end up as the right polled input
 * state. Events go into the SDL queue or through the input script, are handed over by
 * process_system_events or script_publish, and become visible to the queries only after
 * poll_input_devices. The devices are created once for the fixture's suite, so held keys would
 * carry over between tests; each test therefore begins with a focus loss, which releases them. The
 * last test stands outside the fixture because it needs the devices to be gone.
 */
#include "interface/input_devices.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "game/main.h"
#include "interface/action_queue.h"
#include "interface/keyboard_configurations.h"
#include "support/input_script.h"

namespace {

class input_devices_test : public ::testing::Test {
protected:
    // The keyboard configurations are initialized first, and SetUp then loads the defaults before
    // each test.
    static void SetUpTestSuite()
    {
        initialize_keyboard_configurations();
        create_direct_input();
    }
    static void TearDownTestSuite() { release_direct_input(); }

    void SetUp() override
    {
        // Restores the bindings and mouse flags that an earlier test may have changed, such as the
        // wheel setting.
        keyboard_set_defaults(get_current_input_definition(), get_current_mouse_controls(), 0);
        push_focus_lost();
        pump_and_poll();
    }

    static void push(const SDL_Event &event)
    {
        // SDL_PushEvent takes a non-const pointer, hence the copy. It returns 1 when the event was
        // queued, 0 when it was filtered out and a negative value on error, so only 1 will do.
        SDL_Event copy = event;
        ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
    }
    static void push_key(u16 scancode, bool down)
    {
        SDL_Event event = {};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = SDL_Scancode(scancode);
        push(event);
    }
    static void push_button(u8 button, bool down)
    {
        SDL_Event event = {};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = button;
        push(event);
    }
    static void push_focus_lost()
    {
        SDL_Event event = {};
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        push(event);
    }
    // The main thread's pump, then the input thread's poll.
    static void pump_and_poll()
    {
        process_system_events();
        poll_input_devices();
    }
};

TEST_F(input_devices_test, pumped_events_reach_the_next_sample)
{
    // An input_code is a device, 1 for the keyboard and 2 for the mouse, followed by a code on
    // that device. Both Shift keys share code 57, so each case has to release its key before the
    // next one can prove anything.
    struct {
        const char *name;
        bool button;
        u16 sdl_code;
        input_code input;
    } cases[] = {
        {"letter Q", false, SDL_SCANCODE_Q, {1, 31}},
        {"letter M", false, SDL_SCANCODE_M, {1, 64}},
        {"F11", false, SDL_SCANCODE_F11, {1, 11}},
        {"keypad 5", false, SDL_SCANCODE_KP_5, {1, 91}},
        {"keypad 0", false, SDL_SCANCODE_KP_0, {1, 86}},
        {"keypad Enter", false, SDL_SCANCODE_KP_ENTER, {1, 98}},
        {"keypad decimal", false, SDL_SCANCODE_KP_PERIOD, {1, 99}},
        {"left Shift", false, SDL_SCANCODE_LSHIFT, {1, 57}},
        {"right Shift", false, SDL_SCANCODE_RSHIFT, {1, 57}},
        {"right Control", false, SDL_SCANCODE_RCTRL, {1, 68}},
        {"right Windows", false, SDL_SCANCODE_RGUI, {1, 69}},
        {"right Alt", false, SDL_SCANCODE_RALT, {1, 70}},
        {"Page Down", false, SDL_SCANCODE_PAGEDOWN, {1, 81}},
        {"left button", true, SDL_BUTTON_LEFT, {2, MOUSE_CODE_BUTTON_1}},
        {"right button", true, SDL_BUTTON_RIGHT, {2, MOUSE_CODE_BUTTON_2}},
        {"middle button", true, SDL_BUTTON_MIDDLE, {2, MOUSE_CODE_BUTTON_3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.button) {
            push_button(u8(c.sdl_code), true);
        } else {
            push_key(c.sdl_code, true);
        }
        pump_and_poll();
        EXPECT_TRUE(is_input_down(c.input));
        if (c.input.device == 1) {
            EXPECT_TRUE(is_keyboard_key_down(c.input.code));
        }
        // No new event is queued here: a key stays down across polls until its release arrives.
        pump_and_poll();
        EXPECT_TRUE(is_input_down(c.input)) << "held";

        if (c.button) {
            push_button(u8(c.sdl_code), false);
        } else {
            push_key(c.sdl_code, false);
        }
        pump_and_poll();
        EXPECT_FALSE(is_input_down(c.input));
    }
}

TEST_F(input_devices_test, a_tap_within_one_pump_is_seen_once)
{
    // Press and release are both queued before the pump, so the final state alone would be up. The
    // press must still show in one sample and be gone in the next.
    push_key(SDL_SCANCODE_A, true);
    push_key(SDL_SCANCODE_A, false);
    push_button(SDL_BUTTON_LEFT, true);
    push_button(SDL_BUTTON_LEFT, false);
    pump_and_poll();
    EXPECT_TRUE(is_keyboard_key_down(45));
    EXPECT_TRUE(is_input_down({2, MOUSE_CODE_BUTTON_1}));
    pump_and_poll();
    EXPECT_FALSE(is_keyboard_key_down(45));
    EXPECT_FALSE(is_input_down({2, MOUSE_CODE_BUTTON_1}));
}

TEST_F(input_devices_test, focus_loss_lets_everything_go)
{
    push_key(SDL_SCANCODE_W, true);
    push_button(SDL_BUTTON_RIGHT, true);
    pump_and_poll();
    ASSERT_TRUE(is_keyboard_key_down(32));
    // No release events are sent; losing the focus has to clear the held key and button by itself.
    push_focus_lost();
    pump_and_poll();
    EXPECT_FALSE(is_keyboard_key_down(32));
    EXPECT_FALSE(is_input_down({2, MOUSE_CODE_BUTTON_2}));
}

TEST_F(input_devices_test, cursor_in_client_pixels)
{
    struct {
        i32 x, y;
        u16 expected_x, expected_y;
    } cases[] = {{100, 50, 100, 50}, {-20, 7, 0, 7}, {12, -1, 12, 0}, {0, 0, 0, 0}};
    for (const auto &c : cases) {
        SDL_Event event = {};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = c.x;
        event.motion.y = c.y;
        push(event);
        pump_and_poll();
        // Starting from 1 shows that an expected 0 was really written.
        u16 x = 1, y = 1;
        get_mouse_position(&x, &y);
        EXPECT_EQ(x, c.expected_x) << c.x;
        EXPECT_EQ(y, c.expected_y) << c.y;
    }
}

TEST_F(input_devices_test, wheel_is_taken_once_per_poll)
{
    // The wheel is tested in the mode where it acts as a key; SetUp puts the default flags back
    // for the next test.
    get_current_mouse_controls()->flags = MOUSE_WHEEL_AS_KEYS;
    // Only the direction counts, not the distance: a wheel value of 3 gives a single
    // wheel_forward. A flipped wheel reverses the sign, so 1 then means wheel_back.
    struct {
        i32 y;
        u32 direction;
        i16 action;
    } cases[] = {
        {-1, SDL_MOUSEWHEEL_NORMAL, wheel_back},
        {3, SDL_MOUSEWHEEL_NORMAL, wheel_forward},
        {1, SDL_MOUSEWHEEL_FLIPPED, wheel_back},
    };
    for (const auto &c : cases) {
        SDL_Event event = {};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.y = c.y;
        event.wheel.direction = c.direction;
        push(event);
        pump_and_poll();
        // The query replaces this starting action with the direction of the wheel, which the
        // comparison below confirms.
        i16 action = zoom_in;
        EXPECT_TRUE(is_input_down({2, MOUSE_CODE_WHEEL}, &action)) << c.y;
        EXPECT_EQ(action, c.action);
        // Without a binding's action the wheel is not a key.
        EXPECT_FALSE(is_input_down({2, MOUSE_CODE_WHEEL}));
        // The movement was used up by the previous poll, so the wheel does not stay down as a held
        // key would.
        pump_and_poll();
        EXPECT_FALSE(is_input_down({2, MOUSE_CODE_WHEEL}, &action));
    }
}

TEST_F(input_devices_test, codes_that_are_never_down)
{
    // Hold every key and button there is.
    for (i32 scancode = 1; scancode < SDL_NUM_SCANCODES; scancode++) script_key(u16(scancode), true);
    for (u8 button = 1; button <= 5; button++) script_button(button, true);
    script_publish();
    poll_input_devices();
    // Codes 0 and 99 being down proves that the script took effect; otherwise the checks for false
    // below would pass without testing anything.
    ASSERT_TRUE(is_keyboard_key_down(0));
    ASSERT_TRUE(is_keyboard_key_down(99));
    EXPECT_FALSE(is_keyboard_key_down(83)); // keypad equals has no key
    for (u16 code : {u16(100), u16(111), u16(112), u16(0xFFFF)}) {
        EXPECT_FALSE(is_input_down({1, code})) << code;
    }
    for (u16 code : {u16(0), u16(1), u16(6), u16(0xFFFF)}) {
        EXPECT_FALSE(is_input_down({2, code})) << code;
    }
    // Code 31 is held on device 1, so only the device number can make these queries false.
    for (u16 device : {u16(0), u16(3), u16(0xFFFF)}) {
        EXPECT_FALSE(is_input_down({device, 31})) << device;
    }
    // Releases all that was held, so that the script leaves nothing down for later tests.
    script_focus_lost();
    script_publish();
    poll_input_devices();
    EXPECT_FALSE(is_keyboard_key_down(0));
}

TEST(input_devices, no_devices_means_nothing_is_down)
{
    // In a full run the suite above has already released the devices, so this call also relies on
    // a second release being harmless. Without the fixture, nothing creates them again.
    release_direct_input();
    script_key(SDL_SCANCODE_Q, true);
    script_publish();
    poll_input_devices();
    EXPECT_FALSE(is_keyboard_key_down(31));
    // The key was pressed in the script even though no device reported it, so it is let go here.
    script_focus_lost();
    script_publish();
}

} // namespace
