/*
 * Turns scripted key, button, wheel, cursor and focus steps into SDL events and gives them
 * straight to the input device layer, without passing through SDL's queue. It also runs the timer
 * thread on a clock that moves only when a test advances it. The fake clock's state is shared by
 * the test thread and the timer thread under one mutex, and one condition variable wakes both
 * sides. The environment at the end ties these together: clock first, then the modules, then
 * sampling.
 */
#include "support/input_script.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/system.h"
#include "platform/input_devices.h"
#include "core/game_data.h"
#include "interface/action_queue.h"
#include "interface/keyboard_configurations.h"

void script_key(u16 scancode, bool down)
{
    SDL_Event event = {};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = SDL_Scancode(scancode);
    input_devices_handle_event(event);
}

void script_button(u8 button, bool down)
{
    SDL_Event event = {};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    input_devices_handle_event(event);
}

void script_wheel(i32 notches_away)
{
    SDL_Event event = {};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = notches_away;
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    input_devices_handle_event(event);
}

void script_cursor(i32 x, i32 y)
{
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    input_devices_handle_event(event);
}

void script_focus_lost()
{
    SDL_Event event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    input_devices_handle_event(event);
}

void script_publish()
{
    input_devices_publish_snapshot();
}

namespace {

std::mutex clock_lock;
std::condition_variable clock_changed;
u64 fake_now = 0;
u64 generation = 0;        // bumped by every advance
// Starts at a value generation does not have, so a wait made before the first sleep blocks instead
// of passing at once.
u64 asleep_generation = ~0ull; // the generation the timer thread last fell asleep in
bool released = false;
std::thread::id test_thread;

u64 fake_clock_now()
{
    std::lock_guard<std::mutex> hold(clock_lock);
    return fake_now;
}

// The duration asked for is ignored: a sleep ends when the generation changes or the clock is
// released, so the caller must read the clock again to learn how much time has passed.
void fake_clock_sleep(u32)
{
    std::unique_lock<std::mutex> hold(clock_lock);
    // The test thread's own waits (stopping the timer) must not block.
    if (released || std::this_thread::get_id() == test_thread) return;
    u64 sleeping_in = generation;
    asleep_generation = sleeping_in;
    clock_changed.notify_all();
    clock_changed.wait(hold, [&] { return released || generation != sleeping_in; });
}

} // namespace

void install_fake_timer_clock()
{
    {
        std::lock_guard<std::mutex> hold(clock_lock);
        released = false;
        test_thread = std::this_thread::get_id();
        // A sleep recorded before this install must not satisfy the next wait, hence the new
        // generation and the reset mark. fake_now keeps its value, so the time does not run
        // backwards.
        generation++;
        asleep_generation = ~0ull;
    }
    set_timer_clock(fake_clock_now, fake_clock_sleep);
}

void remove_fake_timer_clock()
{
    {
        std::lock_guard<std::mutex> hold(clock_lock);
        released = true;
    }
    clock_changed.notify_all();
}

void advance_fake_timer_clock(u64 milliseconds)
{
    std::unique_lock<std::mutex> hold(clock_lock);
    fake_now += milliseconds;
    generation++;
    clock_changed.notify_all();
    // With generation 5 advanced to 6, the thread asleep in 5 returns, does its work and records 6
    // when it sleeps again; only then does this wait end.
    clock_changed.wait(hold, [] { return asleep_generation == generation; });
}

void wait_for_timer_thread()
{
    std::unique_lock<std::mutex> hold(clock_lock);
    clock_changed.wait(hold, [] { return asleep_generation == generation; });
}

namespace {

class input_thread_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        install_fake_timer_clock();
        allocate_game_data();
        initialize_keyboard_configurations();
        initialize_action_queue();
        wait_for_timer_thread();
        set_input_sampling_enabled(true);
    }
    void TearDown() override
    {
        // The clock is released first, as a timer thread still held in the fake sleep could not
        // finish while sampling is being stopped.
        remove_fake_timer_clock();
        stop_input_sampling();
    }
};

}  // namespace

testing::Environment *new_input_thread_environment() { return new input_thread_environment; }
