// The thin layer the game uses over the operating system: the allocator pair,
// millisecond ticks, the user's name, string resources, message boxes, the
// periodic timer thread, the screen saver switch and the system version probe.
#pragma once

#include "platform/basic_types.h"

// Memory. Blocks are zero-filled and know their size.
void *allocate_pointer(std::size_t size);
// Not zero-filled: only for a block the caller fills whole before reading it.
void *allocate_uncleared_pointer(std::size_t size);
i32 dispose_pointer(void *pointer);
std::size_t get_pointer_size(const void *pointer);
void *resize_pointer(void *pointer, std::size_t size);
void *allocate_aligned_pointer(std::size_t size, std::size_t alignment);
void dispose_aligned_pointer(void *pointer);

// Milliseconds from a monotonic clock, wrapping at 2^32.
u32 machine_tick_count();

// The logged-on user's name: the password database, else USER, else "Unnamed Player".
void get_name_from_system(char *buffer, i32 size);
// The choice itself, over the two sources (either may be NULL or empty).
void choose_system_name(char *buffer, i32 size, const char *password_name, const char *user_variable);

// Copies string resource list * 140 + index - 17920 (list 128 is the index itself),
// at most 254 characters; an entry that does not exist gives "".
void get_string_resource(char *buffer, i16 list, i16 index);

// A plain modal message box without title; the text also goes to standard error.
void show_system_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void alert_user(bool non_fatal, i16 list, i16 index, i32 error_code);
// Run before and after every message box (either may be NULL).
typedef void (*message_box_hook)();
void set_message_box_hooks(message_box_hook before, message_box_hook after);
void set_cursor_position(i32 x, i32 y);

typedef bool (*timer_task_proc)();
// Starts the one timer thread (stopping an earlier one first); an identifier,
// -1 on failure. The callback runs on the thread; returning false ends it.
i32 start_timer_task(i16 rate, timer_task_proc callback);
// Asks the thread to stop and waits for it at most 3000 ms; the tick count.
u32 stop_timer_task();
bool timer_task_running();

// The timer thread's time source: milliseconds from a monotonic clock and a
// sleep (0 ms yields). NULL restores the system's; tests drive a fake clock.
typedef u64 (*timer_clock_proc)();
typedef void (*timer_sleep_proc)(u32 milliseconds);
void set_timer_clock(timer_clock_proc now, timer_sleep_proc sleep);

void kill_screen_saver();
void restore_screen_saver();

enum system_platform : u16 {
    platform_other = 0,
    platform_macos = 1,
    platform_win95 = 2,
    platform_win98 = 3,
    platform_winnt = 4,
};

struct system_version {
    u16 platform;
    float version;
    bool probed;
};

extern system_version operating_system_version;
void probe_system_version();
