// The display layer: the monitors the game can run on, the modes each offers,
// the switch into a mode, and each monitor's gamma ramp, given back at exit.
#pragma once

#include "platform/basic_types.h"

struct dialog;
struct display_system;
struct platform_display;

constexpr i32 MAXIMUM_DISPLAY_DEVICES = 16;
constexpr i32 MAXIMUM_DISPLAY_MODES = 128;
constexpr i32 DISPLAY_DEVICE_NAME_SIZE = 260;

enum : u32 {
    DISPLAY_MODE_DEFAULT = 0x1,
    DISPLAY_MODE_NOT_USABLE = 0x2,
    // Shown in a window of the mode's size rather than by changing the monitor's mode.
    DISPLAY_MODE_WINDOWED = 0x4,
};

struct display_mode {
    u32 flags;
    u16 width, height;
    u16 depth;    // bits per pixel
    u16 refresh;  // Hz, 0 when unknown
    u32 safe;     // no larger than the desktop, refresh 60 Hz or more and not above the desktop's
};
static_assert(sizeof(display_mode) == 16);

// The ramp a monitor had before the game changed it.
struct saved_gamma {
    char adapter_name[256];
    u32 saved;
    u16 ramp[3 * 256];  // red, green, blue
};
static_assert(sizeof(saved_gamma) == 1796);

struct display_device {
    char name[DISPLAY_DEVICE_NAME_SIZE];
    saved_gamma *gamma;
    i16 mode_count;
    i16 display;   // the platform's display index
    i32 x, y;      // the display's origin on the desktop
    display_mode modes[MAXIMUM_DISPLAY_MODES];
};

// The "windowed mode" preference record.
struct windowed_mode_data {
    i16 top, left, bottom, right;
};
static_assert(sizeof(windowed_mode_data) == 8);

// Enumerates the displays of the current display system; the first call also
// registers restore_display_at_exit.
void enumerate_display_devices();
// Builds the device list from a table of displays (what enumeration reads).
void build_display_devices(const platform_display *displays, i32 count);
// The new count; at 16 devices the record is dropped.
i16 add_display_device(const display_device *device);
// The mode's index, or -1 when refused.
i16 add_display_mode(display_device *device, const display_mode *mode);

i16 get_display_device_count();
// None for an index out of range.
display_device *get_display_device(i16 index);
// The mode's depth, 0 when either index is out of range.
i16 get_display_mode(i16 device, i16 mode);
const display_mode *get_display_mode_entry(i16 device, i16 mode);
bool display_mode_is_usable(i16 device, i16 mode);
i16 first_usable_display_mode(i16 device, i16 *mode);
bool display_device_has_usable_modes(i16 device);
bool display_device_has_depth(i16 device, i16 depth);
// Ends the program when there is no device at all.
void choose_default_display_mode(i16 *device, i16 *mode);

// String list rows whose values are the indices: every device with a usable
// mode by name, and a device's modes of one depth (any when depth <= 0) as
// "width x height" (unusable ones cannot be chosen).
void add_display_device_items(dialog *window, i16 item);
void add_display_mode_items(dialog *window, i16 item, i16 device, i16 depth);

// The pair the display stands in now, -1 before the first switch.
i16 get_current_display_device();
i16 get_current_display_mode();

void set_display_mode(i16 device, i16 mode);
void set_display_gamma(i16 gamma, i16 brightness);
void restore_display_gamma();
void restore_display_at_exit();
// The ramp for a gamma and a brightness, both clamped to their ranges.
void build_gamma_ramp(i16 gamma, i16 brightness, u16 *ramp);

i16 gamma_to_slider(i16 value);
i16 slider_to_gamma(i16 value);

const windowed_mode_data *get_windowed_mode();
i32 validate_windowed_mode(void *data);

// The display system in use: SDL's, or a test's fake (none gives SDL's back).
const display_system *get_display_system();
void set_display_system(const display_system *system);
