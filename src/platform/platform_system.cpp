/*
 * Wraps Linux clock, random, user database and kernel release calls, and forwards desktop requests
 * to a replaceable table of function pointers. The system calls keep no state between calls. The
 * desktop calls share one table, empty at start, so platform_set_desktop has to run before they
 * have an effect.
 */
#include "platform/platform_system.h"

#include <pwd.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

u64 platform_monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12000 + 345 = 12345; the part of a millisecond is dropped.
    return u64(now.tv_sec) * 1000u + u64(now.tv_nsec) / 1000000u;
}

void platform_sleep_ms(u32 milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // 2500 ms becomes 2 s and 500000000 ns, keeping the nanoseconds below the one second nanosleep
    // accepts.
    timespec wait{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
        // interrupted by a signal: sleep the rest
    }
}

bool platform_random_bytes(void *buffer, i32 size)
{
    if (size < 0 || (size > 0 && !buffer)) return false;
    u8 *bytes = static_cast<u8 *>(buffer);
    i32 done = 0;
    while (done < size) {
        // getrandom may return fewer bytes than asked, so the loop continues behind those already
        // written.
        ssize_t count = getrandom(bytes + done, std::size_t(size - done), 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += i32(count);
    }
    return true;
}

bool platform_password_user_name(char *buffer, i32 size)
{
    if (!buffer || size <= 0)
        return false;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion; 16384 bytes are used then.
    std::vector<char> storage(hint > 0 ? std::size_t(hint) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &entry, storage.data(), storage.size(), &found) != 0 || !found ||
        !found->pw_name || !found->pw_name[0])
        return false;
    std::size_t length = std::strlen(found->pw_name);
    // The terminator needs a byte too: an 8-letter name fits a buffer of 9, not of 8.
    if (length >= std::size_t(size))
        return false;
    std::memcpy(buffer, found->pw_name, length + 1);
    return true;
}

// No desktop until the video library installs one: no display, a screen
// saver left alone, a cursor that stays.
static platform_desktop current_desktop{};

void platform_set_desktop(const platform_desktop *desktop)
{
    // Copies the table, so the caller's struct may go away afterwards; the functions it points to
    // must stay.
    current_desktop = desktop ? *desktop : platform_desktop{};
}

bool platform_display_available()
{
    return current_desktop.display_available && current_desktop.display_available();
}

bool platform_show_message_box(const char *text)
{
    return current_desktop.show_message_box && current_desktop.show_message_box(text ? text : "");
}

bool platform_screen_saver_enabled()
{
    return current_desktop.screen_saver_enabled && current_desktop.screen_saver_enabled();
}

void platform_set_screen_saver_enabled(bool enabled)
{
    if (current_desktop.set_screen_saver_enabled)
        current_desktop.set_screen_saver_enabled(enabled);
}

void platform_warp_cursor(i32 x, i32 y)
{
    if (current_desktop.warp_cursor)
        current_desktop.warp_cursor(x, y);
}

bool platform_system_release(i32 *major, i32 *minor)
{
    utsname name{};
    if (uname(&name) != 0)
        return false;
    int read_major = 0, read_minor = 0;
    // A release such as "6.8.0-45-generic" yields 6 and 8; the outputs stay untouched unless both
    // numbers are read.
    if (std::sscanf(name.release, "%d.%d", &read_major, &read_minor) != 2)
        return false;
    *major = read_major;
    *minor = read_minor;
    return true;
}
