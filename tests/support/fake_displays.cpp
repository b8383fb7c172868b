/*
 * Implements the display_system table over plain data in fake_displays, so a test decides which
 * displays exist and whether windows and gamma are granted, then reads back what was asked for.
 * Installing resets that data, so a test fills in its displays after install_fake_display_system,
 * not before.
 */
#include "support/fake_displays.h"

#include <cstdio>
#include <cstring>

#include "render/display_devices.h"

fake_display_system_state fake_displays;

namespace {

i32 fake_display_count()
{
    return i32(fake_displays.displays.size());
}

bool fake_describe_display(i32 index, platform_display *display)
{
    if (index < 0 || index >= fake_display_count()) return false;
    *display = fake_displays.displays[std::size_t(index)];
    return true;
}

bool fake_open_window(const window_placement &placement)
{
    // Recorded before the answer is decided, so a refused attempt is listed too.
    fake_displays.opened.push_back(placement);
    fake_displays.window_open = !fake_displays.refuse_windows;
    return fake_displays.window_open;
}

void fake_close_window()
{
    fake_displays.closes++;
    fake_displays.window_open = false;
}

bool fake_read_gamma(u16 *ramp)
{
    if (!fake_displays.window_open) return false;
    // Copies a full ramp, so both monitor_ramp and the caller's buffer must hold
    // GAMMA_RAMP_ENTRIES values.
    std::memcpy(ramp, fake_displays.monitor_ramp.data(), GAMMA_RAMP_ENTRIES * sizeof(u16));
    return true;
}

bool fake_write_gamma(const u16 *ramp)
{
    if (!fake_displays.window_open || !fake_displays.grant_gamma) return false;
    fake_displays.written_ramps.emplace_back(ramp, ramp + GAMMA_RAMP_ENTRIES);
    // The next fake_read_gamma returns this ramp, while written_ramps keeps every granted write in
    // order.
    fake_displays.monitor_ramp.assign(ramp, ramp + GAMMA_RAMP_ENTRIES);
    return true;
}

void fake_leave_fullscreen()
{
    fake_displays.fullscreen_leaves++;
}

const display_system fake_system = {fake_display_count, fake_describe_display, fake_open_window, fake_close_window,
    fake_read_gamma, fake_write_gamma, fake_leave_fullscreen};

} // namespace

void install_fake_display_system()
{
    fake_displays = fake_display_system_state();
    set_display_system(&fake_system);
}

void remove_fake_display_system()
{
    set_display_system(nullptr);
}

platform_display make_display(const char *name, fake_mode desktop, const std::vector<fake_mode> &modes)
{
    platform_display display = {};
    std::snprintf(display.name, sizeof(display.name), "%s", name);
    // A desktop width of 0 describes a display that has no desktop mode.
    display.has_desktop_mode = desktop.width > 0;
    // Four bytes per pixel give a depth of 24 bits, not 32; other sizes are multiplied by 8, so 2
    // bytes give 16.
    display.desktop = {desktop.width, desktop.height, desktop.bytes_per_pixel == 4 ? 24 : desktop.bytes_per_pixel * 8,
        desktop.bytes_per_pixel, desktop.refresh};
    for (const fake_mode &mode : modes) {
        // Modes beyond the array's capacity are dropped without an error.
        if (display.mode_count >= MAXIMUM_PLATFORM_DISPLAY_MODES) break;
        display.modes[display.mode_count++] = {mode.width, mode.height,
            mode.bytes_per_pixel == 4 ? 24 : mode.bytes_per_pixel * 8, mode.bytes_per_pixel, mode.refresh};
    }
    return display;
}
