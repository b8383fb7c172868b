/*
 * Builds the table of displays and their modes, moves the game between them, and keeps each
 * monitor's own gamma ramp so that it can be put back. Enumeration asks the display system to
 * describe each display, then filters those descriptions into devices whose modes are one of the
 * known screen sizes at 16 or 32 bits. The queries and dialog lists read that table by index, and
 * a switch looks its pair up there before it opens the window. Gamma is written only while a
 * window stands on a current device whose ramp has been saved, so a switch restores the old ramp
 * before it destroys the window.
 */
#include "render/display_devices.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/preferences.h"
#include "foundation/system.h"
#include "platform/window.h"
#include "render/main_window.h"
#include "render/screen.h"

static const char *const SOURCE = "display_devices";

constexpr i16 ALERT_STRING_LIST = 131;
constexpr i16 ALERT_NO_DISPLAY_DEVICE = 4;
// 256 is neutral for both. The gamma limits give exponents from 256 / 128 = 2.0 down to 256 / 341,
// about 0.75.
constexpr i16 MINIMUM_GAMMA = 128, MAXIMUM_GAMMA = 341;
constexpr i16 MINIMUM_BRIGHTNESS = 128, MAXIMUM_BRIGHTNESS = 256;
constexpr i32 SAFE_REFRESH = 60;
// Where a windowed mode's window stands on its display.
constexpr i32 WINDOW_OFFSET = 20;

static struct {
    i16 device_count = 0;
    // Both stay NONE until a window has opened, and go back to NONE when a switch fails. The gamma
    // functions then find no device and do nothing.
    i16 current_device = NONE;
    i16 current_mode = NONE;
    bool exit_handler_registered = false;
    // Null means SDL's system; see get_display_system.
    const display_system *system = nullptr;
} display_state;

static display_device devices[MAXIMUM_DISPLAY_DEVICES];
// Kept across enumerations: a ramp is read once, before the game changes it.
static saved_gamma gamma_records[MAXIMUM_DISPLAY_DEVICES];

// ---------------------------------------------------------------- "windowed mode"

static constexpr byte_swap_code windowed_mode_descriptor[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<windowed_mode_data>(windowed_mode_descriptor));

// The fields run top, left, bottom, right, so this is a 640 x 480 rectangle with its corner at 40,
// 40.
static void windowed_mode_defaults(void *data)
{
    *static_cast<windowed_mode_data *>(data) = {40, 40, 520, 680};
}

i32 validate_windowed_mode(void *data)
{
    const windowed_mode_data *mode = static_cast<const windowed_mode_data *>(data);
    i32 width = i32(mode->right) - mode->left;
    i32 height = i32(mode->bottom) - mode->top;
    // The shape must be 4:3. Requiring a width divisible by 4 keeps width / 4 * 3 exact: 640 needs
    // 480, while 642 is refused before its height is compared.
    return width >= 320 && width % 4 == 0 && height >= 240 && height == width / 4 * 3;
}

static preferences_definition windowed_mode_definition = {"windowed mode", sizeof(windowed_mode_data), 1,
    windowed_mode_defaults, validate_windowed_mode, windowed_mode_descriptor, 0};
// Holds the same rectangle as the defaults, so get_windowed_mode has a valid answer before the
// first enumeration.
static windowed_mode_data windowed_mode = {40, 40, 520, 680};

const windowed_mode_data *get_windowed_mode()
{
    return &windowed_mode;
}

// ---------------------------------------------------------------- the display system

const display_system *get_display_system()
{
    return display_state.system ? display_state.system : sdl_display_system();
}

void set_display_system(const display_system *system)
{
    display_state.system = system;
}

// ---------------------------------------------------------------- enumeration

static bool windowed_everywhere()
{
    const char *value = std::getenv("KEST_WINDOWED");
    // Only the exact text "1" turns this on; an unset variable or another value leaves listed
    // modes without the windowed flag.
    return value && std::strcmp(value, "1") == 0;
}

// With a desktop of 1920 x 1080 at 75 Hz, 1280 x 720 at 60 Hz is safe, but at 85 Hz or at an
// unknown refresh of 0 it is not. A desktop below 60 Hz, or no known desktop mode, makes every
// mode of the display unsafe.
static u32 mode_is_safe(const platform_display &display, i32 width, i32 height, i32 refresh)
{
    if (!display.has_desktop_mode) return 0;
    const platform_display_mode &desktop = display.desktop;
    return width <= desktop.width && height <= desktop.height && desktop.refresh >= SAFE_REFRESH &&
           refresh >= SAFE_REFRESH && refresh <= desktop.refresh;
}

static u16 clamp_refresh(i32 refresh)
{
    // The mode's field has 16 bits, so without the clamp 65,596 would wrap round to 60.
    return u16(refresh < 0 ? 0 : refresh > 0xFFFF ? 0xFFFF : refresh);
}

static saved_gamma *gamma_record_for(const char *name)
{
    // Names are matched before a free record is taken, so a monitor found again gets back the
    // record that holds its saved ramp.
    for (saved_gamma &record : gamma_records) {
        if (record.adapter_name[0] && std::strcmp(record.adapter_name, name) == 0) return &record;
    }
    for (saved_gamma &record : gamma_records) {
        if (!record.adapter_name[0]) {
            std::snprintf(record.adapter_name, sizeof(record.adapter_name), "%s", name);
            record.saved = 0;
            return &record;
        }
    }
    // All records are taken by other names. The device is still listed, but its gamma is null and
    // the gamma functions leave it alone.
    return nullptr;
}

static void build_display_device(const platform_display &display, i16 index, bool windowed)
{
    display_device device = {};
    // The precision limits the read to 259 characters, so a source name that fills its array
    // without a terminator is not overrun.
    std::snprintf(device.name, sizeof(device.name), "%.*s", DISPLAY_DEVICE_NAME_SIZE - 1, display.name);
    // Displays without modes are dropped from the table, so the platform's index can differ from
    // the device's. If display 0 is dropped, display 1 becomes device 0 and keeps 1 here.
    device.display = index;
    device.x = display.x;
    device.y = display.y;
    u32 listed_flags = windowed ? u32(DISPLAY_MODE_WINDOWED) : 0u;

    for (i16 size = 0; size < SCREEN_SIZE_COUNT; size++) {
        i16 width, height;
        screen_size_of_index(size, &width, &height);
        bool listed = false;
        for (i32 i = 0; i < display.mode_count && i < MAXIMUM_PLATFORM_DISPLAY_MODES; i++) {
            const platform_display_mode &source = display.modes[i];
            i32 depth = source.bytes_per_pixel * 8;
            // Depth comes from whole bytes, so 2 and 4 bytes per pixel pass as 16 and 32 bits, and
            // a 3-byte mode is skipped.
            if (source.width != width || source.height != height || (depth != 16 && depth != 32)) continue;
            listed = true;
            display_mode mode = {listed_flags, u16(width), u16(height), u16(depth), clamp_refresh(source.refresh),
                mode_is_safe(display, width, height, source.refresh)};
            add_display_mode(&device, &mode);
        }
        // Where the monitor lists no such mode, the game runs in a window of that size.
        const platform_display_mode &desktop = display.desktop;
        i32 depth = desktop.bytes_per_pixel * 8;
        if (!listed && display.has_desktop_mode && width <= desktop.width && height <= desktop.height &&
            (depth == 16 || depth == 32)) {
            display_mode mode = {DISPLAY_MODE_WINDOWED, u16(width), u16(height), u16(depth),
                clamp_refresh(desktop.refresh), mode_is_safe(display, width, height, desktop.refresh)};
            add_display_mode(&device, &mode);
        }
    }
    if (device.mode_count <= 0) return;
    // Taken only after the mode check, so a dropped display uses up no gamma record.
    device.gamma = gamma_record_for(device.name);
    add_display_device(&device);
}

void build_display_devices(const platform_display *displays, i32 count)
{
    // The current pair and the saved ramps stay: they describe the monitor as it is now.
    display_state.device_count = 0;
    // A record that holds no ramp yet is free for whichever display comes.
    for (saved_gamma &record : gamma_records) {
        // Records with a saved ramp keep their name, which is how gamma_record_for finds them
        // again.
        if (!record.saved) record.adapter_name[0] = 0;
    }
    bool windowed = windowed_everywhere();
    // The 0x7FFF limit keeps the cast to i16 in range. A null table leaves the device list empty.
    for (i32 i = 0; displays && i < count && i < 0x7FFF; i++) build_display_device(displays[i], i16(i), windowed);
}

void enumerate_display_devices()
{
    void *record = preferences_get(&windowed_mode_definition);
    // Copied before the release, so later reads do not depend on the preference record. Without a
    // record the earlier rectangle stays.
    if (record) std::memcpy(&windowed_mode, record, sizeof(windowed_mode));
    preferences_release(&windowed_mode_definition);

    const display_system *system = get_display_system();
    i32 count = system->display_count();
    platform_display *displays = count > 0
        ? static_cast<platform_display *>(allocate_pointer(sizeof(platform_display) * std::size_t(count)))
        : nullptr;
    if (count > 0 && !displays) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for display modes",
            i32(sizeof(platform_display)) * count);
        // Skips the loop below and passes a null table on, so the device list ends up empty
        // instead of keeping old entries.
        count = 0;
    }
    // Advances in both branches, so a display's place in the array stays equal to its platform
    // index, which build_display_device stores.
    i32 described = 0;
    for (i32 i = 0; i < count; i++) {
        if (system->describe_display(i, &displays[described])) {
            described++;
        } else {
            // A display the system cannot describe keeps its index out of the table.
            displays[described].mode_count = 0;
            // With no modes and no desktop mode, build_display_device finds nothing to add and
            // drops the display.
            displays[described].has_desktop_mode = false;
            described++;
        }
    }
    build_display_devices(displays, described);
    // The devices hold copies of names and modes, so the table can go.
    if (displays) dispose_pointer(displays);

    // Enumeration may run again, and each atexit call would add another run of the handler.
    if (!display_state.exit_handler_registered) {
        display_state.exit_handler_registered = true;
        std::atexit(restore_display_at_exit);
    }
}

i16 add_display_device(const display_device *device)
{
    if (display_state.device_count >= MAXIMUM_DISPLAY_DEVICES) {
        debug_trace("Found too many screen devices!");
        return display_state.device_count;
    }
    // Copied by value, so the caller's record may be a local, as it is in build_display_device.
    devices[display_state.device_count] = *device;
    return ++display_state.device_count;
}

// A safe mode wins over an unsafe one; among safe ones the highest refresh,
// among unsafe ones the lowest.
i16 add_display_mode(display_device *device, const display_mode *mode)
{
    if (!device || !mode || device->mode_count < 0) return NONE;
    for (i16 i = 0; i < device->mode_count && i < MAXIMUM_DISPLAY_MODES; i++) {
        display_mode &existing = device->modes[i];
        // Size and depth alone make a duplicate; flags and refresh do not, so one size and depth
        // has a single entry per device.
        if (existing.width != mode->width || existing.height != mode->height || existing.depth != mode->depth)
            continue;
        bool replace;
        // Against an unsafe 75 Hz entry, an unsafe 60 Hz mode replaces it and an unsafe 85 Hz mode
        // is refused. Against a safe 60 Hz entry, a safe 75 Hz mode wins and an unsafe one never
        // does.
        if (!mode->safe) {
            replace = !existing.safe && mode->refresh < existing.refresh;
        } else {
            replace = mode->refresh > existing.refresh || !existing.safe;
        }
        if (!replace) return NONE;
        // Replaced in place, flags included, so the other modes keep their indices.
        existing = *mode;
        return i;
    }
    if (device->mode_count >= MAXIMUM_DISPLAY_MODES) return NONE;
    device->modes[device->mode_count] = *mode;
    // Returns the index just filled, which is the count before the increment.
    return device->mode_count++;
}

// ---------------------------------------------------------------- queries

i16 get_display_device_count()
{
    return display_state.device_count;
}

// The pointer leads into the static table, so its contents change when the devices are built
// again.
display_device *get_display_device(i16 index)
{
    return index >= 0 && index < display_state.device_count ? &devices[index] : nullptr;
}

const display_mode *get_display_mode_entry(i16 device, i16 mode)
{
    const display_device *record = get_display_device(device);
    if (!record || mode < 0 || mode >= record->mode_count) return nullptr;
    return &record->modes[mode];
}

i16 get_display_mode(i16 device, i16 mode)
{
    const display_mode *entry = get_display_mode_entry(device, mode);
    return entry ? i16(entry->depth) : 0;
}

bool display_mode_is_usable(i16 device, i16 mode)
{
    const display_mode *entry = get_display_mode_entry(device, mode);
    return entry && !(entry->flags & DISPLAY_MODE_NOT_USABLE);
}

i16 first_usable_display_mode(i16 device, i16 *mode)
{
    i16 found = NONE;
    const display_device *record = get_display_device(device);
    for (i16 i = 0; record && i < record->mode_count; i++) {
        if (display_mode_is_usable(device, i)) {
            found = i;
            break;
        }
    }
    // NONE is written as well when nothing is usable; a caller that needs only the result may pass
    // null.
    if (mode) *mode = found;
    return found;
}

bool display_device_has_usable_modes(i16 device)
{
    if (first_usable_display_mode(device, nullptr) != NONE) return true;
    const display_device *record = get_display_device(device);
    log_message(nullptr, 0, "Couldn't find any switchable modes for %s", record ? record->name : "<none>");
    return false;
}

bool display_device_has_depth(i16 device, i16 depth)
{
    const display_device *record = get_display_device(device);
    for (i16 i = 0; record && i < record->mode_count; i++) {
        if (record->modes[i].depth == depth) return true;
    }
    return false;
}

// The rows' values are indices and several modes share a label, so the list
// keeps the order they are added in rather than sorting by text.
void add_display_device_items(dialog *window, i16 item)
{
    set_list_item_compare_proc(window, item, nullptr);
    for (i16 i = 0; i < display_state.device_count; i++) {
        // Skipped devices leave gaps, so a row's position is not a device index. The row's value
        // is.
        if (!display_device_has_usable_modes(i)) continue;
        // Names come from the platform; read within the record.
        char name[DISPLAY_DEVICE_NAME_SIZE];
        std::memcpy(name, devices[i].name, sizeof(name));
        name[sizeof(name) - 1] = 0;
        add_string_list_row(window, item, name, u32(i), true);
    }
}

void add_display_mode_items(dialog *window, i16 item, i16 device, i16 depth)
{
    set_list_item_compare_proc(window, item, nullptr);
    const display_device *record = get_display_device(device);
    for (i16 i = 0; record && i < record->mode_count; i++) {
        const display_mode &mode = record->modes[i];
        // Filtering does not renumber: if modes 0 and 2 are 32-bit and mode 1 is 16-bit, a depth
        // of 32 gives rows with the values 0 and 2.
        if (depth > 0 && mode.depth != u16(depth)) continue;
        char text[32];
        std::snprintf(text, sizeof(text), "%d x %d", i32(mode.width), i32(mode.height));
        add_string_list_row(window, item, text, u32(i), display_mode_is_usable(device, i));
    }
}

void choose_default_display_mode(i16 *device, i16 *mode)
{
    for (i16 i = 0; i < display_state.device_count; i++) {
        if (devices[i].mode_count <= 0) continue;
        // Mode 0 stands unless a mode carries the default flag; the first one flagged wins.
        i16 chosen = 0;
        for (i16 j = 0; j < devices[i].mode_count; j++) {
            if (devices[i].modes[j].flags & DISPLAY_MODE_DEFAULT) {
                chosen = j;
                break;
            }
        }
        *device = i;
        *mode = chosen;
        return;
    }
    // The alert of this case has no text of its own.
    const char *cause = "no display offers a mode of 640 x 480 or larger at 16 or 32 bits";
    log_message(nullptr, 0, "Couldn't find a display to run on: %s (%s)", cause, get_video_error());
    std::fprintf(stderr, "Kest III couldn't find a display to run on: %s.\n", cause);
    alert_user(false, ALERT_STRING_LIST, ALERT_NO_DISPLAY_DEVICE, 0);
    *device = 0;
    *mode = 0;
}

i16 get_current_display_device()
{
    return display_state.current_device;
}

i16 get_current_display_mode()
{
    return display_state.current_mode;
}

// ---------------------------------------------------------------- switching

static display_device *current_device()
{
    return get_display_device(display_state.current_device);
}

void set_display_mode(i16 device, i16 mode)
{
    // Done on every path, even when the pair is unchanged and the window stays.
    dispose_opengl_context();
    screen_state_data *screen = get_screen_state();
    // The same pair with its window still open needs no new window, so only the gamma is applied
    // again.
    if (device == display_state.current_device && mode == display_state.current_mode && main_window_exists()) {
        set_display_gamma(screen->gamma, screen->brightness);
        return;
    }
    // Must come before the window and the current pair go: the restore needs both to find the
    // monitor and its ramp.
    restore_display_gamma();
    destroy_main_window();
    display_state.current_device = NONE;
    display_state.current_mode = NONE;

    const display_device *record = get_display_device(device);
    const display_mode *entry = get_display_mode_entry(device, mode);
    // The old window is already gone here, so a bad pair leaves no window and no current mode.
    if (!record || !entry) {
        log_message(nullptr, 0, "Couldn't switch to mode %d of display %d: there is no such mode", mode, device);
        return;
    }
    bool opened = create_main_window(i16(entry->width), i16(entry->height), device, mode);

    // The screen state takes the requested size and depth even when the window failed to open;
    // only the current pair shows whether it did.
    screen->flags &= ~SCREEN_FLAG_MODE_PENDING;
    screen->width = i16(entry->width);
    screen->height = i16(entry->height);
    screen->depth = i16(entry->depth);
    screen->further_words[0] = 0;
    screen->further_words[1] = 0;
    screen->size_index = screen_size_index(screen->width, screen->height);
    if (!opened) return;
    // Set before the gamma calls, because set_display_gamma finds its device through this pair.
    display_state.current_device = device;
    display_state.current_mode = mode;

    // The ramp is read once, when the window first stands on the monitor, before the game changes it.
    saved_gamma *gamma = record->gamma;
    // If the read fails, saved stays 0 and set_display_gamma leaves the monitor alone; the next
    // switch that opens a window here tries again.
    if (gamma && !gamma->saved && get_display_system()->read_gamma(gamma->ramp)) gamma->saved = 1;
    set_display_gamma(screen->gamma, screen->brightness);
}

// ---------------------------------------------------------------- gamma

static i16 clamp16(i16 value, i16 low, i16 high)
{
    return value < low ? low : value > high ? high : value;
}

void build_gamma_ramp(i16 gamma, i16 brightness, u16 *ramp)
{
    gamma = clamp16(gamma, MINIMUM_GAMMA, MAXIMUM_GAMMA);
    brightness = clamp16(brightness, MINIMUM_BRIGHTNESS, MAXIMUM_BRIGHTNESS);
    // A gamma above 256 gives an exponent below 1 and lifts the middle levels, one below 256
    // darkens them. At gamma 128 and brightness 256, entry 128 is (128 / 255) squared × 65535, or
    // 16512, against 32896 at neutral.
    double exponent = 256.0 / gamma;
    for (i32 i = 0; i < 256; i++) {
        // x = i × 256 / (brightness × 255), at most 1; at neutral gamma the
        // level is exact in integers, so the straight ramp has no rounding steps.
        i64 numerator = i64(i) * 256, denominator = i64(brightness) * 255;
        i64 level;
        // A lower brightness value gives a brighter ramp. At 128 the denominator is 32640, so
        // entry 64 doubles from 16448 to 32896, and entries from 128 up are full.
        if (numerator >= denominator) {
            level = 65535;
        } else if (gamma == 256) {
            // The product can pass 4 billion, more than a signed 32-bit value holds, hence the i64
            // operands. At brightness 256 this comes to i × 257.
            level = numerator * 65535 / denominator;
        } else {
            double value = std::pow(double(numerator) / double(denominator), exponent) * 65535.0;
            level = value >= 65535.0 ? 65535 : value <= 0.0 ? 0 : i64(value);
        }
        // Red, green and blue get the same curve, in three runs of 256 entries.
        ramp[i] = ramp[256 + i] = ramp[512 + i] = u16(level);
    }
}

void set_display_gamma(i16 gamma, i16 brightness)
{
    // build_gamma_ramp clamps too, but the clamped values are also needed below for the screen
    // state.
    gamma = clamp16(gamma, MINIMUM_GAMMA, MAXIMUM_GAMMA);
    brightness = clamp16(brightness, MINIMUM_BRIGHTNESS, MAXIMUM_BRIGHTNESS);
    const display_device *device = current_device();
    // Without a saved ramp there would be nothing to give back, so such a monitor's gamma is never
    // changed.
    if (!device || !device->gamma || !device->gamma->saved || !main_window_exists()) return;
    u16 ramp[GAMMA_RAMP_ENTRIES];
    build_gamma_ramp(gamma, brightness, ramp);
    // After a failed write the shown values still describe the last ramp that was accepted.
    if (!get_display_system()->write_gamma(ramp)) return;
    screen_state_data *screen = get_screen_state();
    screen->shown_gamma = gamma;
    screen->shown_brightness = brightness;
}

void restore_display_gamma()
{
    // Only the monitor the window stands on can take a ramp.
    const display_device *device = current_device();
    if (!device || !device->gamma || !device->gamma->saved || !main_window_exists()) return;
    // The saved ramp is kept after the write, so the restore can be repeated, as the exit handler
    // does.
    if (get_display_system()->write_gamma(device->gamma->ramp)) {
        screen_state_data *screen = get_screen_state();
        screen->shown_gamma = 256;
        screen->shown_brightness = 256;
    }
}

void restore_display_at_exit()
{
    restore_display_gamma();
    if (main_window_exists()) get_display_system()->leave_fullscreen();
    // Writes the ramp a second time, now that the display has left fullscreen.
    restore_display_gamma();
}

i16 gamma_to_slider(i16 value)
{
    // The gamma range 128 to 341 becomes slider positions 256 to 682.
    return i16(value * 2);
}

i16 slider_to_gamma(i16 value)
{
    // Undoes gamma_to_slider exactly. An odd position loses its half step, so 512 and 513 both
    // give 256.
    return i16(value / 2);
}
