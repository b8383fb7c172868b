/*
 * Wraps what the game needs from the C runtime and the platform layer: heap blocks that remember
 * their size, names and fixed strings, message boxes, a timer thread and the screen saver switch.
 * Two kinds of block exist and must not be mixed: sized blocks go back through dispose_pointer,
 * aligned ones through dispose_aligned_pointer. The timer's caller and its thread share a
 * timer_task record, whose atomic flags carry the stop request one way and the running state the
 * other. The timer and the screen saver each register one exit handler that undoes their work.
 */
#include "foundation/system.h"

#include "foundation/errors.h"
#include "platform/platform_system.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

// ---------------------------------------------------------------- memory

// Every block carries its size in front, padded so the caller's part keeps
// the strictest fundamental alignment.
struct alignas(std::max_align_t) block_header {
    // The caller's byte count, without this header.
    std::size_t size;
};
// Callers receive header + 1, so a header of any other size would shift their data off the
// alignment malloc gives.
static_assert(sizeof(block_header) % alignof(std::max_align_t) == 0);

// Valid just for pointers from allocate_pointer, allocate_uncleared_pointer or resize_pointer; an
// aligned block has no such header.
static block_header *header_of(const void *pointer)
{
    return reinterpret_cast<block_header *>(const_cast<char *>(static_cast<const char *>(pointer)) -
                                            sizeof(block_header));
}

// A size of 0 still gives a non-null block that must be disposed.
void *allocate_pointer(std::size_t size)
{
    // Without this test the sum could wrap to a small number and the block would be shorter than
    // its recorded size.
    if (size > SIZE_MAX - sizeof(block_header))
        return nullptr;
    auto *header = static_cast<block_header *>(std::calloc(1, sizeof(block_header) + size));
    if (!header)
        return nullptr;
    header->size = size;
    return header + 1;
}

// Carries the same header, so it is sized, resized and disposed like a cleared block.
void *allocate_uncleared_pointer(std::size_t size)
{
    if (size > SIZE_MAX - sizeof(block_header))
        return nullptr;
    auto *header = static_cast<block_header *>(std::malloc(sizeof(block_header) + size));
    if (!header)
        return nullptr;
    header->size = size;
    return header + 1;
}

i32 dispose_pointer(void *pointer)
{
    if (pointer)
        std::free(header_of(pointer));
    return 0;
}

std::size_t get_pointer_size(const void *pointer)
{
    return pointer ? header_of(pointer)->size : 0;
}

// NULL allocates, size 0 disposes and gives NULL, an unchanged size returns the same block.
// Otherwise the block may move, and the old pointer is dead after success. When a resize fails the
// result is NULL but the old block still belongs to the caller, so keep the old pointer until the
// result has been checked.
void *resize_pointer(void *pointer, std::size_t size)
{
    if (!pointer)
        return size ? allocate_pointer(size) : nullptr;
    if (size == 0) {
        dispose_pointer(pointer);
        return nullptr;
    }
    const std::size_t old_size = get_pointer_size(pointer);
    if (size == old_size)
        return pointer;
    if (size > SIZE_MAX - sizeof(block_header))
        return nullptr;
    auto *header = static_cast<block_header *>(std::realloc(header_of(pointer), sizeof(block_header) + size));
    if (!header)
        return nullptr;
    header->size = size;
    // Growth stays zero-filled like every other block.
    if (size > old_size)
        std::memset(reinterpret_cast<char *>(header + 1) + old_size, 0, size - old_size);
    return header + 1;
}

// The raw block's address lives in a pointer-sized slot just before the
// aligned block (a 4-byte slot would not hold a 64-bit address).
void *allocate_aligned_pointer(std::size_t size, std::size_t alignment)
{
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, while 24 & 23 is 16.
    if (alignment < 4 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    // Room for the slot plus the worst rounding, alignment - 1 bytes.
    const std::size_t extra = alignment + sizeof(void *);
    if (size > SIZE_MAX - extra)
        return nullptr;
    char *raw = static_cast<char *>(std::calloc(1, size + extra));
    if (!raw)
        return nullptr;
    // Rounding starts behind the slot, so the slot fits whatever address calloc gives. With 8-byte
    // pointers, raw 0x1000 and alignment 16, first is 0x1008, aligned is 0x1010 and the slot fills
    // 0x1008 to 0x100F.
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *);
    char *aligned = raw + ((first + alignment - 1) & ~std::uintptr_t(alignment - 1)) -
                    reinterpret_cast<std::uintptr_t>(raw);
    std::memcpy(aligned - sizeof(void *), &raw, sizeof(void *));
    return aligned;
}

void dispose_aligned_pointer(void *pointer)
{
    if (!pointer)
        return;
    char *raw;
    std::memcpy(&raw, static_cast<char *>(pointer) - sizeof(void *), sizeof(void *));
    std::free(raw);
}

// ---------------------------------------------------------------- ticks, names, strings

u32 machine_tick_count()
{
    // Intervals survive the wrap when taken by unsigned 32-bit subtraction: from 0xFFFFFFFB to 5
    // is 10 ms.
    return u32(platform_monotonic_ms());
}

// Copies at most size - 1 bytes and terminates: size 5 turns "Unnamed" into "Unna". text must not
// be NULL; a NULL buffer or a size below 1 writes nothing.
static void copy_cut(char *buffer, i32 size, const char *text)
{
    if (!buffer || size <= 0)
        return;
    std::size_t length = std::strlen(text);
    if (length > std::size_t(size - 1))
        length = std::size_t(size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
}

void choose_system_name(char *buffer, i32 size, const char *password_name, const char *user_variable)
{
    if (password_name && password_name[0])
        copy_cut(buffer, size, password_name);
    else if (user_variable && user_variable[0])
        copy_cut(buffer, size, user_variable);
    else
        copy_cut(buffer, size, "Unnamed Player");
}

void get_name_from_system(char *buffer, i32 size)
{
    char password_name[256];
    // A failed lookup must leave an empty string, so that choose_system_name moves on to USER.
    if (!platform_password_user_name(password_name, i32(sizeof(password_name))))
        password_name[0] = 0;
    choose_system_name(buffer, size, password_name, std::getenv("USER"));
}

// The program's own string table; entries nothing needs stay empty.
static constexpr std::array<const char *, 25> string_resources = [] {
    // These entries start as null pointers, which copy_cut would hand to strlen, hence the fill.
    std::array<const char *, 25> table{};
    for (auto &entry : table)
        entry = "";
    // Single-byte text: 0xD2 and 0xD3 are the quotation marks around the name.
    table[2] = "Are you sure you want to replace the saved game \xD2%s\xD3?";
    table[4] = "Are you sure you want to replace the film \xD2%s\xD3?";
    table[6] = "Right Handed";
    table[7] = "Left Handed";
    table[8] = "User 1";
    table[9] = "User 2";
    table[10] = "User 3";
    table[21] = "Only one copy of Kest III can be running at a time!";
    table[22] = "Kest III requires DirectX 6 or better to run.  Please install it from the CD or from a service pack.";
    table[23] = "Sorry, your version of DirectX is too old.  Kest III requires DirectX 6 or better to run.";
    table[24] = "Sorry, Kest III requires that you have Service Pack 3 installed to run under NT 4.";
    return table;
}();

// buffer must hold 255 bytes. A text with %s comes back unformatted.
void get_string_resource(char *buffer, i16 list, i16 index)
{
    if (!buffer)
        return;
    // List 128 with index 6 gives 17920 + 6 - 17920 = 6, "Right Handed". The result can be
    // negative, so its sign is tested before the cast to size_t.
    const i32 identifier = i32(list) * 140 + i32(index) - 17920;
    const char *text = "";
    if (identifier >= 0 && std::size_t(identifier) < string_resources.size())
        text = string_resources[std::size_t(identifier)];
    copy_cut(buffer, 255, text);
}

// ---------------------------------------------------------------- messages and cursor

static message_box_hook message_box_before = nullptr;
static message_box_hook message_box_after = nullptr;

void set_message_box_hooks(message_box_hook before, message_box_hook after)
{
    message_box_before = before;
    message_box_after = after;
}

// Cuts the text to 255 characters; a NULL format gives an empty message. The text is flushed to
// standard error before the box opens, and without a display neither box nor hooks run.
void show_system_message(const char *format, ...)
{
    char text[256] = "";
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof(text), format, arguments);
        va_end(arguments);
    }
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    if (platform_display_available()) {
        if (message_box_before)
            message_box_before();
        platform_show_message_box(text);
        if (message_box_after)
            message_box_after();
    }
}

void alert_user(bool non_fatal, i16 list, i16 index, i32 error_code)
{
    char text[256];
    get_string_resource(text, list, index);
    // The resource text is passed as an argument, because a %s inside it would otherwise be read
    // as a conversion with no value behind it.
    if (error_code != 0)
        show_system_message("%s (#%d)", text, error_code);
    else
        show_system_message("%s", text);
    if (!non_fatal)
        end_program(-1);
}

void set_cursor_position(i32 x, i32 y)
{
    platform_warp_cursor(x, y);
}

// ---------------------------------------------------------------- timer thread

static u64 system_clock_now()
{
    return platform_monotonic_ms();
}

// Atomic because the timer thread loads them on each pass while another thread may replace them.
static std::atomic<timer_clock_proc> timer_now{system_clock_now};
static std::atomic<timer_sleep_proc> timer_sleep{platform_sleep_ms};

// Set the clock before starting a task: a running one keeps its start time from the earlier clock.
void set_timer_clock(timer_clock_proc now, timer_sleep_proc sleep)
{
    timer_now = now ? now : system_clock_now;
    timer_sleep = sleep ? sleep : platform_sleep_ms;
}

// One record per started thread: a thread left behind by a timed-out stop
// keeps its own flags and cannot disturb the next one.
struct timer_task {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    // From here on the fields are written before the thread starts and just read afterwards, so
    // they need no atomics.
    i16 rate = 0;
    u32 period = 0;
    timer_task_proc callback = nullptr;
};

static std::shared_ptr<timer_task> current_timer_task;
// Never destroyed by the runtime: a thread still running at exit must not
// meet std::thread's destructor.
static std::thread *timer_thread = nullptr;
static i32 next_timer_identifier = 1;
static bool timer_exit_handler_registered = false;

// Takes the shared_ptr by value, so the record lives as long as the thread does.
static void run_timer_task(std::shared_ptr<timer_task> task)
{
    const u64 start = timer_now.load()();
    task->running = true;
    u64 calls = 0;
    while (!task->stop) {
        const u64 now = timer_now.load()();
        const u64 elapsed = now > start ? now - start : 0;
        // Counts the calls owed since the start, not since the last pass, so rounding does not
        // build up and a late wake-up is made good by several calls: at rate 30, 100 ms make 3
        // due. The minimum of 1 brings the first call at once.
        u64 due = u64(task->rate) * elapsed / 1000;
        if (due < 1)
            due = 1;
        bool go_on = true;
        while (calls < due) {
            ++calls;
            if (!task->callback()) {
                go_on = false;
                break;
            }
        }
        // Rates above 200 have a period below 5 ms and yield instead of sleeping.
        timer_sleep.load()(task->period < 5 ? 0 : task->period);
        if (!go_on)
            break;
    }
    task->running = false;
}

static void stop_timer_at_exit()
{
    if (timer_thread)
        stop_timer_task();
}

i32 start_timer_task(i16 rate, timer_task_proc callback)
{
    if (rate <= 0 || !callback)
        return -1;
    // Needed even when the callback has already ended the earlier thread: its std::thread must
    // still be joined and deleted.
    if (timer_thread)
        stop_timer_task();
    auto task = std::make_shared<timer_task>();
    task->rate = rate;
    task->period = u32(1000 / rate);
    task->callback = callback;
    try {
        timer_thread = new std::thread(run_timer_task, task);
    } catch (...) {
        // timer_thread is still NULL here, and an earlier timer stays stopped.
        return -1;
    }
    current_timer_task = task;
    if (!timer_exit_handler_registered) {
        timer_exit_handler_registered = true;
        std::atexit(stop_timer_at_exit);
    }
    return next_timer_identifier++;
}

u32 stop_timer_task()
{
    if (!timer_thread)
        return u32(timer_now.load()());
    const std::shared_ptr<timer_task> task = current_timer_task;
    task->stop = true;
    // A callback may stop its own timer. The thread cannot wait for or join itself, so it is
    // detached and ends when it next tests the stop flag.
    const bool on_timer_thread = std::this_thread::get_id() == timer_thread->get_id();
    const u64 began = timer_now.load()();
    while (!on_timer_thread && task->running) {
        const u64 now = timer_now.load()();
        // Testing now >= began first keeps a clock that steps back from giving a huge unsigned
        // difference.
        if (now >= began && now - began >= 3000)
            break;
        timer_sleep.load()(1);
    }
    // A thread that has not yet begun sees the stop flag at once.
    if (!on_timer_thread && !task->running)
        timer_thread->join();
    else
        timer_thread->detach();
    delete timer_thread;
    timer_thread = nullptr;
    current_timer_task.reset();
    return u32(timer_now.load()());
}

// Can still be false just after a successful start, until the new thread sets its flag.
bool timer_task_running()
{
    return current_timer_task && current_timer_task->running;
}

// ---------------------------------------------------------------- screen saver

static bool screen_saver_killed = false;
static bool screen_saver_handler_registered = false;

// Leaves a saver that is already off alone, so restore_screen_saver turns on just what was turned
// off here.
void kill_screen_saver()
{
    if (!platform_screen_saver_enabled())
        return;
    platform_set_screen_saver_enabled(false);
    screen_saver_killed = true;
    if (!screen_saver_handler_registered) {
        screen_saver_handler_registered = true;
        std::atexit(restore_screen_saver);
    }
}

void restore_screen_saver()
{
    if (!screen_saver_killed)
        return;
    // Cleared so that the exit handler does nothing after an explicit restore.
    screen_saver_killed = false;
    platform_set_screen_saver_enabled(true);
}

// ---------------------------------------------------------------- system version

system_version operating_system_version{};

void probe_system_version()
{
    // Linux is none of the platforms the game names, so the word stays 0.
    operating_system_version.platform = platform_other;
    operating_system_version.version = 0.0f;
    i32 major = 0, minor = 0;
    if (platform_system_release(&major, &minor)) {
        // Drops digits until 0 or 1 is left: release 5.15 gives 5.01, and 6.8 gives 6.0.
        while (minor > 1)
            minor /= 10;
        operating_system_version.version = float(major) + float(minor) * 0.01f;
    }
    // Set even when the release could not be read; version is then 0.
    operating_system_version.probed = true;
}
