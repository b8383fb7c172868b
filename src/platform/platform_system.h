// The Linux facilities under the system utilities: clock, user database,
// message boxes, screen saver, cursor and the version of the running system.
#pragma once

#include "platform/basic_types.h"

// Milliseconds from the monotonic clock (since boot); never goes back.
u64 platform_monotonic_ms();
void platform_sleep_ms(u32 milliseconds);

// Unpredictable bytes from the kernel (getrandom); false when it cannot give
// them. Never the game's generators: nothing drawn here touches the game.
bool platform_random_bytes(void *buffer, i32 size);

// The effective user's login name from the password database; false when
// the database has no entry (or the buffer is too small for it).
bool platform_password_user_name(char *buffer, i32 size);

// Whether a message box can be shown: a real video driver, not the offscreen
// or dummy one, and a display to open. False without a desktop (below).
bool platform_display_available();
// A modal message box without title; false when it could not be shown.
bool platform_show_message_box(const char *text);

bool platform_screen_saver_enabled();
void platform_set_screen_saver_enabled(bool enabled);

void platform_warp_cursor(i32 x, i32 y);

// The kernel's major and minor release numbers; false when they cannot be read.
bool platform_system_release(i32 *major, i32 *minor);

// What stands behind the message box, screen saver and cursor calls above.
// The video library installs SDL's (platform/desktop.h); a program that never
// installs one (a headless server) has no display, leaves the screen saver
// alone and never moves the cursor. NULL removes it.
struct platform_desktop {
    bool (*display_available)();
    bool (*show_message_box)(const char *text);
    bool (*screen_saver_enabled)();
    void (*set_screen_saver_enabled)(bool enabled);
    void (*warp_cursor)(i32 x, i32 y);
};
void platform_set_desktop(const platform_desktop *desktop);
