// Arbitrary bytes and versions as the "screen preferences" and "windowed mode"
// tags, read against a fixed table of two fake displays: the screen must end
// up in a usable mode with gamma and brightness in range, and the window
// rectangle must be a valid one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_tag_folder.h"
#include "platform/window.h"
#include "render/display_devices.h"
#include "render/screen.h"

namespace {

// Filled once by set_up and only copied out after that, so each input meets the same two displays.
// Static storage starts zeroed: a field set_up leaves alone, such as the second display's
// mode_count, stays 0.
platform_display displays[2];
// Carries over from one input to the next; both gamma calls report success only while it is true.
bool window_open = false;

i32 fake_count() { return 2; }
bool fake_describe(i32 index, platform_display *display)
{
    if (index < 0 || index > 1) return false;
    *display = displays[index];
    return true;
}
// The single = is meant: it marks the window open and returns true.
bool fake_open(const window_placement &) { return window_open = true; }
void fake_close() { window_open = false; }
bool fake_read_gamma(u16 *ramp)
{
    // The ramp is zeroed even when the call then reports failure, so the caller's buffer is always
    // filled.
    std::memset(ramp, 0, GAMMA_RAMP_ENTRIES * sizeof(u16));
    return window_open;
}
bool fake_write_gamma(const u16 *) { return window_open; }
void fake_leave_fullscreen() {}

// Filled by position, so the order must follow the members of display_system.
const display_system fake_system = {fake_count, fake_describe, fake_open, fake_close, fake_read_gamma,
    fake_write_gamma, fake_leave_fullscreen};

platform_display_mode mode_of(i32 width, i32 height, i32 refresh)
{
    return {width, height, 24, 4, refresh};
}

void set_up()
{
    open_fuzz_tag_folder("kest-fuzz-screen");
    std::snprintf(displays[0].name, sizeof(displays[0].name), "fake - listed");
    displays[0].has_desktop_mode = true;
    displays[0].desktop = mode_of(1600, 1200, 75);
    displays[0].mode_count = 3;
    displays[0].modes[0] = mode_of(1600, 1200, 75);
    displays[0].modes[1] = mode_of(1024, 768, 85);
    displays[0].modes[2] = mode_of(800, 600, 60);
    std::snprintf(displays[1].name, sizeof(displays[1].name), "fake - windowed");
    displays[1].has_desktop_mode = true;
    displays[1].desktop = mode_of(1024, 768, 0);
    set_display_system(&fake_system);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    if (size < 2 || size > 64) return 0;
    // An odd byte 0 gives version 2, otherwise bits 1-3 give 0 to 7: 0x06 gives 3.
    const u16 screen_version = u16(data[0] & 1 ? 2 : (data[0] >> 1) & 7);
    // Bit 4 gives version 1, otherwise bits 5-7 give 0 to 7: 0x60 gives 3.
    const u16 window_version = u16(data[0] & 0x10 ? 1 : data[0] >> 5);
    // Up to 16 bytes go to the first tag and the rest to the second. With 10 bytes of input and
    // byte 1 at 20, the split is 3 and 5.
    size_t screen_size = data[1] % 17;
    data += 2;
    size -= 2;
    // Without this cap, size - screen_size below would wrap to a huge length.
    if (screen_size > size) screen_size = size;

    if (write_fuzz_tag('pref', "screen preferences", screen_version, data, screen_size) == NONE) return 0;
    if (write_fuzz_tag('pref', "windowed mode", window_version, data + screen_size, size - screen_size) == NONE)
        return 0;

    enumerate_display_devices();
    screen_preference_data preferences;
    load_screen_preferences(&preferences);
    if (!validate_screen_preferences(&preferences)) __builtin_trap();
    apply_screen_preferences();
    set_screen_mode(NONE, NONE);

    const screen_state_data *screen = get_screen_state();
    if (!display_mode_is_usable(screen->device, screen->mode)) __builtin_trap();
    if (screen->gamma < 128 || screen->gamma > 341 || screen->brightness < 128 || screen->brightness > 256)
        __builtin_trap();
    if (screen->size_index < 0 || screen->size_index > 4) __builtin_trap();
    if (get_current_display_device() != screen->device || get_current_display_mode() != screen->mode)
        __builtin_trap();
    // The check takes a writable pointer, so it works on a copy.
    windowed_mode_data window = *get_windowed_mode();
    if (!validate_windowed_mode(&window)) __builtin_trap();
    clear_error();
    return 0;
}
