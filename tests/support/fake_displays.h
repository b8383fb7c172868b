// A display system of hand-made displays for the display and screen tests:
// it records the windows asked for and grants or refuses gamma ramps.
#pragma once

#include <string>
#include <vector>

#include "platform/window.h"

struct fake_display_system_state {
    std::vector<platform_display> displays;
    bool window_open = false;
    bool refuse_windows = false;
    std::vector<window_placement> opened;
    int closes = 0;
    int fullscreen_leaves = 0;
    bool grant_gamma = true;
    // What reading a ramp gives: the monitor's own, until the game writes one.
    std::vector<u16> monitor_ramp = std::vector<u16>(GAMMA_RAMP_ENTRIES);
    std::vector<std::vector<u16>> written_ramps;
};

extern fake_display_system_state fake_displays;

// Resets the state and installs the fake as the display system.
void install_fake_display_system();
// SDL's again.
void remove_fake_display_system();

// A display with its desktop and listed modes (width, height, bytes per pixel, refresh).
struct fake_mode {
    int width, height, bytes_per_pixel, refresh;
};
platform_display make_display(const char *name, fake_mode desktop, const std::vector<fake_mode> &modes);
