/*
 * Checks the system layer: memory blocks, names and string resources, messages, screen saver and
 * cursor, and the timer thread. Messages go to standard error, which the tests capture, and also
 * to a box when an installed desktop has a display. The timer tests replace the clock and the
 * sleep function, so time moves only when a fake moves it. The thread and the test then meet
 * through atomics and a locked list of sleeps, from which the tests work out how many callbacks
 * were due.
 */
#include "foundation/system.h"

#include "platform/desktop.h"
#include "platform/platform_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- memory

TEST(system_memory, blocks_are_zero_filled_and_know_their_size)
{
    // Blocks are aligned for every standard type and remember their size, so callers can ask for
    // it later.
    auto *block = static_cast<unsigned char *>(allocate_pointer(1000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(get_pointer_size(block), 1000u);
    EXPECT_TRUE(std::all_of(block, block + 1000, [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(dispose_pointer(block), 0);
    // Disposing null succeeds and returns 0, like a real block.
    EXPECT_EQ(dispose_pointer(nullptr), 0);
    // The largest size leaves no room for bookkeeping; the request must fail with null, not wrap
    // round to a small block.
    EXPECT_EQ(allocate_pointer(SIZE_MAX), nullptr);
}

TEST(system_memory, resize_pointer)
{
    // No block: allocates.
    auto *block = static_cast<unsigned char *>(resize_pointer(nullptr, 8));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(get_pointer_size(block), 8u);
    // A pattern other than 0 lets the checks below tell kept bytes from zero-filled ones.
    std::memset(block, 0xAB, 8);

    // Same size: the same block.
    EXPECT_EQ(resize_pointer(block, 8), block);

    // Growth keeps the contents and zero-fills the rest.
    block = static_cast<unsigned char *>(resize_pointer(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(get_pointer_size(block), 4096u);
    EXPECT_TRUE(std::all_of(block, block + 8, [](unsigned char b) { return b == 0xAB; }));
    EXPECT_TRUE(std::all_of(block + 8, block + 4096, [](unsigned char b) { return b == 0; }));

    // Shrinking keeps the front.
    block = static_cast<unsigned char *>(resize_pointer(block, 4));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(get_pointer_size(block), 4u);
    EXPECT_TRUE(std::all_of(block, block + 4, [](unsigned char b) { return b == 0xAB; }));

    // Failure leaves the old block valid.
    EXPECT_EQ(resize_pointer(block, SIZE_MAX), nullptr);
    EXPECT_EQ(get_pointer_size(block), 4u);
    EXPECT_EQ(block[3], 0xAB);

    // Size 0 frees.
    EXPECT_EQ(resize_pointer(block, 0), nullptr);
}

TEST(system_memory, aligned_blocks)
{
    // Odd sizes such as 1 and 100 show that the address is aligned whatever the size.
    for (std::size_t alignment : {4u, 8u, 16u, 32u, 64u, 256u, 4096u}) {
        for (std::size_t size : {1u, 100u, 1000u}) {
            SCOPED_TRACE(std::to_string(size) + " aligned to " + std::to_string(alignment));
            auto *block = static_cast<unsigned char *>(allocate_aligned_pointer(size, alignment));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
            EXPECT_TRUE(std::all_of(block, block + size, [](unsigned char b) { return b == 0; }));
            // Writing every byte must not reach the stored address (the sanitizer sees an overrun).
            std::memset(block, 0xFF, size);
            // Aligned blocks have their own dispose function, which also accepts null.
            dispose_aligned_pointer(block);
        }
    }
    // The alignment must be a power of two and at least 4: 1 and 2 are too small, 12 and 48 are
    // not powers of two.
    for (std::size_t bad : {0u, 1u, 2u, 3u, 12u, 48u})
        EXPECT_EQ(allocate_aligned_pointer(100, bad), nullptr) << bad;
    // The size alone fits in size_t, but adding up to 32 bytes for alignment would overflow.
    EXPECT_EQ(allocate_aligned_pointer(SIZE_MAX - 8, 32), nullptr);
    dispose_aligned_pointer(nullptr);
}

// ---- names and strings

TEST(system_names, choice_of_the_user_name)
{
    struct name_case {
        const char *password_name, *user_variable;
        i32 size;
        const char *expected;
    } cases[] = {
        {"alice", "bob", 64, "alice"},
        {"", "bob", 64, "bob"},
        {nullptr, "bob", 64, "bob"},
        {nullptr, nullptr, 64, "Unnamed Player"},
        {"", "", 64, "Unnamed Player"},
        {nullptr, nullptr, 5, "Unna"},
        {"alice", nullptr, 1, ""},
    };
    for (const name_case &c : cases) {
        char buffer[64];
        // Filled with x, so that a terminator the function failed to write is not there by luck.
        std::memset(buffer, 'x', sizeof(buffer));
        choose_system_name(buffer, c.size, c.password_name, c.user_variable);
        EXPECT_STREQ(buffer, c.expected);
    }

    char name[64];
    std::memset(name, 'x', sizeof(name));
    // The real name depends on the machine, so only its bounds are checked.
    get_name_from_system(name, i32(sizeof(name)));
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_LT(std::strlen(name), sizeof(name));
}

// A string's number is list * 140 + index, and the table starts at 128 * 140 = 17920. Different
// pairs can therefore reach the same string: 127 with 161 and 129 with -119 both give entry 21.
// Numbers outside the table give an empty string, even 32767 * 140 + 32767, which needs more than
// 16 bits.
TEST(system_strings, string_resources_and_list_arithmetic)
{
    struct resource_case {
        i16 list, index;
        const char *expected;
    } cases[] = {
        {128, 0, ""},
        {128, 21, "Only one copy of Kest III can be running at a time!"},
        {128, 22, "Kest III requires DirectX 6 or better to run.  Please install it from the CD or from a service pack."},
        {128, 23, "Sorry, your version of DirectX is too old.  Kest III requires DirectX 6 or better to run."},
        {128, 24, "Sorry, Kest III requires that you have Service Pack 3 installed to run under NT 4."},
        {128, 6, "Right Handed"},
        {128, 10, "User 3"},
        {128, 25, ""},
        {127, 161, "Only one copy of Kest III can be running at a time!"}, // 17780 + 161 - 17920
        {129, -119, "Only one copy of Kest III can be running at a time!"}, // 18060 - 119 - 17920
        {131, 4, ""},
        {0, 0, ""},
        {-1, -1, ""},
        {32767, 32767, ""},
    };
    for (const resource_case &c : cases) {
        char buffer[256];
        std::memset(buffer, 'x', sizeof(buffer));
        get_string_resource(buffer, c.list, c.index);
        EXPECT_STREQ(buffer, c.expected) << c.list << "/" << c.index;
    }
}

// ---- messages

TEST(system_messages, message_text_goes_to_standard_error)
{
    install_video_desktop();
    // With a display a box would open and wait for somebody to close it.
    ASSERT_FALSE(platform_display_available()) << "run the tests with SDL_VIDEODRIVER=offscreen";
    testing::internal::CaptureStderr();
    show_system_message("WSAStartup failed (%d%%)", 10091);
    // Each message gets a line end, and %% comes out as a single percent sign.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WSAStartup failed (10091%)\n");

    const std::string long_text(300, 'w');
    testing::internal::CaptureStderr();
    show_system_message("%s", long_text.c_str());
    // The text is cut to 255 characters before the line end is added.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(255, 'w') + "\n");

    testing::internal::CaptureStderr();
    // The first argument says whether the program may go on; true returns here. The last one is a
    // code appended to the resource text as (#7).
    alert_user(true, 128, 22, 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Kest III requires DirectX 6 or better to run.  Please install it from the CD or from a service pack. (#7)\n");
}

TEST(system_messages, fatal_alert_ends_the_program_with_minus_one)
{
    // An exit status keeps only its low eight bits, so -1 is seen as 255. The call runs in a child
    // process, which lets the test program go on.
    EXPECT_EXIT(alert_user(false, 128, 21, 0), testing::ExitedWithCode(255),
                "Only one copy of Kest III can be running at a time!");
}

TEST(system_version_probe, linux_is_platform_zero)
{
    probe_system_version();
    EXPECT_TRUE(operating_system_version.probed);
    EXPECT_EQ(operating_system_version.platform, platform_other);
    EXPECT_GE(operating_system_version.version, 0.0f);
}

TEST(system_screen_saver, restore_without_kill_changes_nothing)
{
    install_video_desktop();
    // The saver may be on or off on this machine, so the state is compared with itself and not
    // with a fixed value.
    const bool before = platform_screen_saver_enabled();
    restore_screen_saver();
    EXPECT_EQ(platform_screen_saver_enabled(), before);
    kill_screen_saver();
    restore_screen_saver();
    set_cursor_position(10, 10);
}

// ---- the desktop behind messages, screen saver and cursor

struct fake_desktop_record {
    bool display = true;
    bool saver_on = true;
    std::vector<std::string> calls;
};
// A global, because the function pointers in the table below can only come from lambdas without
// captures.
fake_desktop_record fake_desktop;
bool box_hook_ran = false;

// Entries in order: is there a display, show a box, is the saver on, switch the saver, move the
// cursor. Switching also updates the fake state, so a later question gets the new answer.
const platform_desktop recording_desktop = {
    [] { return fake_desktop.display; },
    [](const char *text) {
        fake_desktop.calls.push_back(std::string("box:") + text);
        return true;
    },
    [] { return fake_desktop.saver_on; },
    [](bool enabled) {
        fake_desktop.saver_on = enabled;
        fake_desktop.calls.push_back(enabled ? "saver on" : "saver off");
    },
    [](i32 x, i32 y) { fake_desktop.calls.push_back("warp:" + std::to_string(x) + "," + std::to_string(y)); },
};

// A program without a desktop (a headless server) still has its messages on
// standard error and never reaches for a display.
TEST(system_desktop, without_one_messages_go_to_standard_error_only)
{
    // Null removes the desktop. The platform calls must then do nothing and answer false.
    platform_set_desktop(nullptr);
    EXPECT_FALSE(platform_display_available());
    EXPECT_FALSE(platform_show_message_box("nobody sees this"));
    EXPECT_FALSE(platform_screen_saver_enabled());
    platform_set_screen_saver_enabled(false);
    platform_warp_cursor(1, 2);
    box_hook_ran = false;
    set_message_box_hooks([] { box_hook_ran = true; }, nullptr);
    testing::internal::CaptureStderr();
    show_system_message("no display (%d)", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no display (3)\n");
    EXPECT_FALSE(box_hook_ran) << "no box, so nothing to prepare for one";
    kill_screen_saver();
    restore_screen_saver();
    // The hooks are global and would otherwise still be set in later tests.
    set_message_box_hooks(nullptr, nullptr);
}

TEST(system_desktop, an_installed_one_shows_boxes_between_the_hooks_and_switches_the_saver_back)
{
    // Start from a display and a running saver, with no calls recorded.
    fake_desktop = {};
    platform_set_desktop(&recording_desktop);
    set_message_box_hooks([] { fake_desktop.calls.push_back("before"); },
        [] { fake_desktop.calls.push_back("after"); });
    testing::internal::CaptureStderr();
    show_system_message("lost (%d)", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "lost (7)\n");
    set_cursor_position(30, 40);
    kill_screen_saver();
    kill_screen_saver();  // already off: nothing more
    restore_screen_saver();
    restore_screen_saver();  // already restored: nothing more
    // The exact list shows that the hooks enclose the box and that each repeated saver call adds
    // nothing.
    EXPECT_EQ(fake_desktop.calls, (std::vector<std::string>{"before", "box:lost (7)", "after", "warp:30,40",
                                      "saver off", "saver on"}));

    // No display to show a box on: the text still goes to standard error.
    fake_desktop = {};
    fake_desktop.display = false;
    testing::internal::CaptureStderr();
    show_system_message("quiet");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quiet\n");
    // The hooks record themselves too, so an empty list means neither of them ran.
    EXPECT_TRUE(fake_desktop.calls.empty());
    set_message_box_hooks(nullptr, nullptr);
    platform_set_desktop(nullptr);
}

// ---- timer thread on a fake clock

std::atomic<u64> fake_now{0};
std::atomic<u64> callback_calls{0};
std::atomic<bool> forty_hours_jumped{false};
std::atomic<bool> release_stuck_callback{false};

// One sleep: who slept, how many callbacks had run by then, the clock afterwards and the length
// asked for.
struct sleep_record {
    std::thread::id thread;
    u64 calls_before;
    u64 time_after;
    u32 milliseconds;
};
std::mutex sleep_mutex;
std::vector<sleep_record> sleeps;
// Sleeps cost no real time, so a thread can pile up records quickly; past this limit they are
// dropped, though the clock still moves.
constexpr std::size_t sleep_record_limit = 100000;

u64 fake_clock()
{
    return fake_now.load();
}

// Moves the fake clock on by the requested time and records the sleep. The time after it comes
// from this call's own addition, so another thread moving the clock in between cannot blur it.
void fake_sleep(u32 milliseconds)
{
    const u64 after = fake_now.fetch_add(milliseconds) + milliseconds;
    {
        std::lock_guard<std::mutex> hold(sleep_mutex);
        if (sleeps.size() < sleep_record_limit)
            sleeps.push_back({std::this_thread::get_id(), callback_calls.load(), after, milliseconds});
    }
    std::this_thread::yield();
}

// Callbacks that should have run after the elapsed time, rounded down but at least 1, as the first
// one comes at once. At rate 30, 33 ms gives 0 and so 1, while 99 ms gives 2.
u64 due_calls(u64 rate, u64 elapsed)
{
    return std::max<u64>(1, rate * elapsed / 1000);
}

class timer_test : public testing::Test {
protected:
    void SetUp() override
    {
        fake_now = start;
        callback_calls = 0;
        forty_hours_jumped = false;
        release_stuck_callback = false;
        sleeps.clear();
        set_timer_clock(fake_clock, fake_sleep);
    }
    void TearDown() override
    {
        // The thread still uses the fakes, so it must be stopped before the real clock comes back.
        stop_timer_task();
        set_timer_clock(nullptr, nullptr);
    }
    // Copies the records of the timer thread alone. Stopping a thread sleeps on the test thread,
    // and those sleeps would spoil the count.
    std::vector<sleep_record> timer_thread_sleeps(std::thread::id test_thread)
    {
        std::lock_guard<std::mutex> hold(sleep_mutex);
        std::vector<sleep_record> result;
        for (const sleep_record &s : sleeps)
            if (s.thread != test_thread)
                result.push_back(s);
        return result;
    }
    static constexpr u64 start = 5000000;
};

// The fifth call is blocked for a whole second; the thread ends after 80 calls.
bool blocking_callback()
{
    const u64 calls = ++callback_calls;
    // Only the clock moves; from the timer's side this looks like a callback that took a second.
    if (calls == 5)
        fake_now += 1000;
    return calls < 80;
}

TEST_F(timer_test, blocked_second_is_caught_up_and_ended_thread_stops_at_once)
{
    ASSERT_GE(start_timer_task(30, blocking_callback), 0);
    while (callback_calls.load() < 80)
        std::this_thread::yield();
    // The count reaches 80 inside the callback, before the thread has marked itself as ended, so
    // both waits are needed.
    while (timer_task_running())
        std::this_thread::yield();

    const std::thread::id me = std::this_thread::get_id();
    const std::vector<sleep_record> thread_sleeps = timer_thread_sleeps(me);
    ASSERT_GE(thread_sleeps.size(), 3u);
    // The clock at the start of a pass decides how many calls are due in it, and that is the time
    // after the sleep before.
    u64 previous_calls = 0, longest_run = 0, iteration_start = start;
    for (std::size_t k = 0; k < thread_sleeps.size(); ++k) {
        const sleep_record &s = thread_sleeps[k];
        // 1000 / 30, rounded down.
        EXPECT_EQ(s.milliseconds, 33u);
        // Every pass but the last (ended by the callback) brings the count to the due number.
        if (k + 1 < thread_sleeps.size()) {
            EXPECT_EQ(s.calls_before, due_calls(30, iteration_start - start)) << "pass " << k;
        }
        // By 198 ms 5 calls have run, and the fifth moves the clock to 1198 ms. The sleep of 33 ms
        // leads to 1231 ms, where 36 calls are due, so the next pass makes 31 in a row.
        longest_run = std::max(longest_run, s.calls_before - previous_calls);
        previous_calls = s.calls_before;
        iteration_start = s.time_after;
    }
    EXPECT_EQ(thread_sleeps.back().calls_before, 80u);
    // About 30 calls in a row after the blocked second.
    EXPECT_GE(longest_run, 30u);
    EXPECT_LE(longest_run, 31u);

    stop_timer_task();
    std::lock_guard<std::mutex> hold(sleep_mutex);
    // A stop that had to wait would have slept on this thread and left a record with its id.
    for (const sleep_record &s : sleeps)
        EXPECT_NE(s.thread, me) << "stopping an ended thread waited";
}

bool counting_callback()
{
    ++callback_calls;
    return true;
}

// Jump 40 hours (past 2^32 / 30 ms) at the first sleep.
void forty_hour_sleep(u32 milliseconds)
{
    // The exchange lets only the first sleep jump. It happens before the normal sleep, so the
    // recorded time already includes it.
    if (!forty_hours_jumped.exchange(true))
        fake_now += u64(40) * 3600 * 1000;
    fake_sleep(milliseconds);
}

TEST_F(timer_test, count_stays_exact_past_forty_hours)
{
    set_timer_clock(fake_clock, forty_hour_sleep);
    ASSERT_GE(start_timer_task(30, counting_callback), 0);
    const std::thread::id me = std::this_thread::get_id();
    // 20 passes after the start; the second of them has to catch up on the whole jump, over four
    // million calls.
    while (timer_thread_sleeps(me).size() < 20)
        std::this_thread::yield();
    stop_timer_task();

    const std::vector<sleep_record> thread_sleeps = timer_thread_sleeps(me);
    u64 iteration_start = start;
    for (std::size_t k = 0; k < thread_sleeps.size(); ++k) {
        EXPECT_EQ(thread_sleeps[k].calls_before, due_calls(30, iteration_start - start)) << "pass " << k;
        iteration_start = thread_sleeps[k].time_after;
    }
    // The 40 hours are 144000000 ms; times 30 that is 4320000000, above the 4294967295 a 32-bit
    // product can hold. Wrapped arithmetic would leave the count far short of this.
    EXPECT_GT(callback_calls.load(), u64(40) * 3600 * 30);
}

TEST_F(timer_test, stop_ends_a_running_thread)
{
    ASSERT_GE(start_timer_task(60, counting_callback), 0);
    while (callback_calls.load() < 10)
        std::this_thread::yield();
    stop_timer_task();
    EXPECT_FALSE(timer_task_running());
    const u64 calls = callback_calls.load();
    std::this_thread::yield();
    // No callback may run once the stop has returned.
    EXPECT_EQ(callback_calls.load(), calls);
    // A second stop and a stop without a thread return at once.
    stop_timer_task();
}

TEST_F(timer_test, fast_rates_yield_and_bad_rates_fail)
{
    // A rate must be positive and a callback must be given; otherwise no thread starts and the
    // result is -1.
    EXPECT_EQ(start_timer_task(0, counting_callback), -1);
    EXPECT_EQ(start_timer_task(-5, counting_callback), -1);
    EXPECT_EQ(start_timer_task(30, nullptr), -1);

    // Sleeps of 0 ms do not move a fake clock: this one moves 1 ms at each look.
    set_timer_clock([]() -> u64 { return fake_now++; }, fake_sleep);
    ASSERT_GE(start_timer_task(500, counting_callback), 0);
    while (callback_calls.load() < 3)
        std::this_thread::yield();
    // Starting again replaces the thread.
    ASSERT_GE(start_timer_task(500, counting_callback), 0);
    while (callback_calls.load() < 6)
        std::this_thread::yield();
    stop_timer_task();
    for (const sleep_record &s : timer_thread_sleeps(std::this_thread::get_id()))
        EXPECT_EQ(s.milliseconds, 0u);
}

// Holds the timer thread inside its first call until the test releases it, then asks the thread to
// end.
bool stuck_callback()
{
    ++callback_calls;
    while (!release_stuck_callback.load())
        std::this_thread::yield();
    return false;
}

TEST_F(timer_test, stop_gives_up_after_3000_ms)
{
    ASSERT_GE(start_timer_task(30, stuck_callback), 0);
    // The stop must come while the thread is inside the callback, or it could end in the normal
    // way.
    while (!timer_task_running() || callback_calls.load() == 0)
        std::this_thread::yield();
    const u64 before = fake_now.load();
    stop_timer_task();
    // The stuck thread does not touch the clock, so these milliseconds are the stop's own sleeps
    // on the test thread.
    EXPECT_GE(fake_now.load() - before, 3000u);
    EXPECT_FALSE(timer_task_running());
    // The thread left behind ends after its next sleep and touches nothing more.
    release_stuck_callback = true;
    // The thread could not sleep before its release, so its first record shows that it has left
    // the callback.
    while (timer_thread_sleeps(std::this_thread::get_id()).empty())
        std::this_thread::yield();
}

TEST(system_ticks, machine_tick_count_moves_forward)
{
    const u32 first = machine_tick_count();
    platform_sleep_ms(2);
    // Only a difference is asked for, so the test also holds when the 32-bit count wraps to 0
    // between the two readings.
    EXPECT_NE(machine_tick_count(), first);
}

} // namespace
