/*
 * Holds the display state of the game: the device and mode in use, the screen's size and depth,
 * gamma and brightness, and the preferences that choose them. At start-up the displays are
 * enumerated first, because stored preferences are checked against that list; the preferences are
 * then loaded, copied into screen_state and turned into a real mode by set_screen_mode. The
 * graphics page edits the stored preferences alone, so a change takes effect once they are applied
 * and a mode is set. The size and rectangle functions answer from screen_state and follow the last
 * mode chosen.
 */
#include "render/screen.h"

#include <cstdio>
#include <cstring>

#include "dialogs/bitmaps.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/slider.h"
#include "dialogs/rectangles.h"
#include "foundation/byte_swapping.h"
#include "foundation/errors.h"
#include "foundation/preferences.h"
#include "foundation/system.h"
#include "platform/window.h"
#include "render/display_devices.h"
#include "render/frame.h"
#include "render/main_window.h"
#include "render/opengl_frame.h"

static const char *const SOURCE = "screen";

constexpr i16 ALERT_STRING_LIST = 131;
constexpr i16 ALERT_NO_ROW_TABLES = 3;
constexpr i16 DEBUG_OVERLAY_PRIORITY = 100;
constexpr u32 GREY_RAMP_STEPS = 32;
constexpr i32 ROW_TABLE_HEADER_SIZE = 52;

struct screen_size {
    i16 width, height;
};
// The position in this table is the size index kept in the screen state, so reordering the entries
// changes what a held index means.
static constexpr screen_size screen_sizes[SCREEN_SIZE_COUNT] = {
    {640, 480}, {800, 600}, {1024, 768}, {1280, 960}, {1600, 1200}};

// Gives the getters sensible answers before start-up. The zeroed size index is the 640 x 480
// entry, in step with the width and height set here.
static screen_state_data screen_state = [] {
    screen_state_data state = {};
    state.device = NONE;
    state.mode = NONE;
    state.gamma = 256;
    state.brightness = 256;
    state.width = 640;
    state.height = 480;
    state.depth = 32;
    state.shown_gamma = 256;
    state.shown_brightness = 256;
    return state;
}();

// These four blocks are allocated by initialize_screen and stay null before it or when memory runs
// out, so their users test them first.
static screen_preference_data *screen_prefs = nullptr;
static color_table *world_color_table = nullptr;
static color_table *visible_color_table = nullptr;
static color_table *interface_color_table = nullptr;
static bool screen_initialized = false;
static bool debug_overlay_registered = false;
// Set when the displays were enumerated again: the next mode set switches
// even to a pair that looks the same.
static bool forced_switch_pending = false;
static bool alternate_drawing = false;

static struct {
    i16 mode;  // nothing in the game sets it; while 0 the overlay draws nothing
    u32 frame_count;
} debug_overlay;

// ---------------------------------------------------------------- "screen preferences"

static constexpr byte_swap_code screen_preferences_descriptor[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_END};
// The descriptor lists one 4-byte and four 2-byte fields, 12 bytes in all. The build stops here if
// the record changes and the descriptor does not.
static_assert(byte_swap_descriptor_covers<screen_preference_data>(screen_preferences_descriptor));

static preferences_definition screen_preferences_definition = {"screen preferences", sizeof(screen_preference_data),
    2, screen_preferences_defaults, validate_screen_preferences, screen_preferences_descriptor, 0};

void screen_preferences_defaults(void *data)
{
    screen_preference_data *preferences = static_cast<screen_preference_data *>(data);
    i16 device = 0, mode = 0;
    choose_default_display_mode(&device, &mode);
    // The suggested mode may not be usable; another is then looked for on the same device.
    if (!display_mode_is_usable(device, mode)) first_usable_display_mode(device, &mode);
    preferences->flags = SCREEN_FLAG_OPTION_0 | SCREEN_FLAG_OPTION_1;
    preferences->device = device;
    preferences->mode = mode;
    preferences->gamma = 256;
    // Neutral, as the Preferences page stores it. Below 256 the dialogs are
    // drawn darker for a ramp that brightens the screen again; many displays
    // (Xvfb, compositors, an unfocused window) accept a ramp without showing
    // it, and SDL cannot tell, so a first start would show every menu at three
    // quarters of the brightness of every later start.
    preferences->brightness = 256;
}

// Needs the displays enumerated, since a stored pair is valid only while the present displays
// offer it. The device range is tested before the mode is looked up. A gamma of 341 or a
// brightness of 256 still passes; one more of either fails.
i32 validate_screen_preferences(void *data)
{
    const screen_preference_data *preferences = static_cast<const screen_preference_data *>(data);
    bool valid = preferences->device >= 0 && preferences->device < get_display_device_count() &&
                 display_mode_is_usable(preferences->device, preferences->mode) && preferences->gamma >= 128 &&
                 preferences->gamma <= 341 && preferences->brightness >= 128 && preferences->brightness <= 256;
    return valid;
}

// Without a stored record the caller's data stays as it was, so callers that read it afterwards
// should fill it beforehand, as the graphics page does with zeros.
void load_screen_preferences(screen_preference_data *preferences)
{
    void *record = preferences_get(&screen_preferences_definition);
    if (record && preferences) std::memcpy(preferences, record, sizeof(*preferences));
}

// Updates the stored record, then the working copy that apply_screen_preferences reads, then
// writes. The working copy is skipped when it is itself the source, as memcpy must not be given
// overlapping blocks. The screen itself is not changed here.
void save_screen_preferences(const screen_preference_data *preferences)
{
    void *record = preferences_get(&screen_preferences_definition);
    if (!record || !preferences) return;
    std::memcpy(record, preferences, sizeof(*preferences));
    if (screen_prefs && screen_prefs != preferences) std::memcpy(screen_prefs, preferences, sizeof(*preferences));
    preferences_write(&screen_preferences_definition);
}

// ---------------------------------------------------------------- the graphics page

namespace {

// Item numbers in the page's dialog; the handler below finds its controls by them.
enum : i16 {
    GRAPHICS_OPTION_0 = 7,
    GRAPHICS_OPTION_1 = 8,
    GRAPHICS_GAMMA_LABEL = 11,
    GRAPHICS_GAMMA = 12,
    GRAPHICS_DEVICES = 10,
    GRAPHICS_MODES = 19,
    GRAPHICS_OPTION_2 = 21,
};
constexpr i16 GRAPHICS_GAMMA_SLIDER_MINIMUM = 256, GRAPHICS_GAMMA_SLIDER_MAXIMUM = 682;

// The mode last chosen on the page, kept while another device is looked at.
i16 graphics_page_mode = NONE;

// Rebuilds the mode list for a device. The old rows go first, or the new modes would be added
// behind those of the previous device.
void fill_graphics_mode_list(dialog *window, i16 device, i16 mode)
{
    i32 rows = get_list_item_row_count(window, GRAPHICS_MODES);
    if (rows > 0) delete_list_item_rows(window, GRAPHICS_MODES, rows, 0);
    add_display_mode_items(window, GRAPHICS_MODES, device, 0);
    // A mode the device cannot use gives way to its first usable one, and that becomes the
    // remembered mode. If there is none, nothing is selected.
    if (!display_mode_is_usable(device, mode)) mode = first_usable_display_mode(device, nullptr);
    graphics_page_mode = mode;
    if (mode != NONE) select_string_list_value(window, GRAPHICS_MODES, u32(mode));
}

// Run at set-up and again after each change on the page, so the gamma label and slider stay
// disabled whatever is selected.
void set_graphics_page_enabling(dialog *window)
{
    set_dialog_item_enabled(window, GRAPHICS_OPTION_2, true);
    set_dialog_item_enabled(window, GRAPHICS_GAMMA_LABEL, false);
    set_dialog_item_enabled(window, GRAPHICS_GAMMA, false);
}

} // namespace

// The preferences are loaded afresh for each message. Between messages, unsaved choices live in
// the dialog's controls and in graphics_page_mode, and are lost unless the page is accepted.
void graphics_preferences_proc(dialog *window, i16 message, i16 item)
{
    if (!window) return;
    screen_preference_data preferences = {};
    load_screen_preferences(&preferences);
    switch (message) {
    case GRAPHICS_PAGE_SET_UP: {
        i16 device = preferences.device, mode = preferences.mode;
        // The stored device may have been unplugged or lost its modes; the page then starts from
        // the pair the screen is using.
        if (!display_device_has_usable_modes(device)) {
            device = screen_state.device;
            mode = screen_state.mode;
        }
        for (i16 list : {GRAPHICS_DEVICES, GRAPHICS_MODES}) {
            set_list_item_flags(window, list, LIST_KEEP_SELECTION, true);
            set_list_item_flags(window, list, LIST_BACKDROP, false);
        }
        // The rows have to exist before one of them can be selected by value.
        add_display_device_items(window, GRAPHICS_DEVICES);
        if (device >= 0) select_string_list_value(window, GRAPHICS_DEVICES, u32(device));
        fill_graphics_mode_list(window, device, mode);
        set_checkbox_state(window, GRAPHICS_OPTION_0, preferences.flags & SCREEN_FLAG_OPTION_0);
        set_checkbox_state(window, GRAPHICS_OPTION_1, preferences.flags & SCREEN_FLAG_OPTION_1);
        set_checkbox_state(window, GRAPHICS_OPTION_2, preferences.flags & SCREEN_FLAG_OPTION_2);
        set_graphics_page_enabling(window);
        set_slider_range(window, GRAPHICS_GAMMA, GRAPHICS_GAMMA_SLIDER_MINIMUM, GRAPHICS_GAMMA_SLIDER_MAXIMUM);
        set_slider_value(window, GRAPHICS_GAMMA, gamma_to_slider(preferences.gamma));
        break;
    }
    case GRAPHICS_PAGE_ITEM_CHANGED:
        if (item == GRAPHICS_DEVICES) {
            i32 device = get_string_list_selection(window, GRAPHICS_DEVICES);
            // Passing the remembered mode keeps it selected when the new device can use it as
            // well.
            if (device != NONE) fill_graphics_mode_list(window, i16(device), graphics_page_mode);
        } else if (item == GRAPHICS_MODES) {
            i32 mode = get_string_list_selection(window, GRAPHICS_MODES);
            if (mode != NONE) graphics_page_mode = i16(mode);
        }
        set_graphics_page_enabling(window);
        break;
    case GRAPHICS_PAGE_ACCEPT: {
        i32 device = get_string_list_selection(window, GRAPHICS_DEVICES);
        i32 mode = get_string_list_selection(window, GRAPHICS_MODES);
        // Without a usable pair chosen the stored one stays.
        if (device != NONE && mode != NONE && display_mode_is_usable(i16(device), i16(mode))) {
            preferences.device = i16(device);
            preferences.mode = i16(mode);
        }
        u32 bits = (get_checkbox_state(window, GRAPHICS_OPTION_0) ? u32(SCREEN_FLAG_OPTION_0) : 0u) |
                   (get_checkbox_state(window, GRAPHICS_OPTION_1) ? u32(SCREEN_FLAG_OPTION_1) : 0u) |
                   (get_checkbox_state(window, GRAPHICS_OPTION_2) ? u32(SCREEN_FLAG_OPTION_2) : 0u);
        // Replaces the page's three bits and keeps the others: with a stored word that also has a
        // fourth bit set, that bit comes through unchanged.
        preferences.flags = (preferences.flags & ~u32(SCREEN_FLAG_OPTION_0 | SCREEN_FLAG_OPTION_1 |
                                                      SCREEN_FLAG_OPTION_2)) | bits;
        // The slider is disabled but still holds the value set from the stored gamma, which is
        // converted back here.
        preferences.gamma = slider_to_gamma(i16(get_slider_value(window, GRAPHICS_GAMMA)));
        save_screen_preferences(&preferences);
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------- start-up

template <typename T>
static T *allocate_block(std::size_t size, const char *name)
{
    // A failure is reported and null returned; start-up goes on without the block.
    T *block = static_cast<T *>(allocate_pointer(size));
    if (!block) report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for %s", i32(size), name);
    return block;
}

// The frame rate, renderer statistics and AI and light texts, shown while a
// debug mode is set; no mode is set in the game as it ships.
static void draw_debug_overlay(void *)
{
    debug_overlay.frame_count++;
    if (!debug_overlay.mode) return;
}

// Can be called again: blocks already allocated are kept and the overlay callback is registered
// once. Passing NONE twice to set_screen_mode makes it use the pair that apply_screen_preferences
// has just stored, so these two calls cannot change places.
void initialize_screen()
{
    enumerate_display_devices();
    if (!screen_prefs) screen_prefs = allocate_block<screen_preference_data>(sizeof(screen_preference_data), "screen_prefs");
    if (!world_color_table) world_color_table = allocate_block<color_table>(sizeof(color_table), "world_color_table");
    if (!visible_color_table)
        visible_color_table = allocate_block<color_table>(sizeof(color_table), "visible_color_table");
    if (!interface_color_table)
        interface_color_table = allocate_block<color_table>(sizeof(color_table), "interface_color_table");
    if (!debug_overlay_registered) {
        debug_overlay_registered = true;
        render_add_post_frame_callback(DEBUG_OVERLAY_PRIORITY, draw_debug_overlay);
    }
    load_screen_preferences(screen_prefs);
    screen_initialized = true;
    apply_screen_preferences();
    set_screen_mode(NONE, NONE);
    create_opengl_context();
}

// Records the wishes without touching the display; size and depth keep their old values until a
// mode is chosen. Option 2 is not copied, and choosing a mode clears it in the screen state.
void apply_screen_preferences()
{
    if (!screen_prefs) return;
    screen_state.device = screen_prefs->device;
    screen_state.mode = screen_prefs->mode;
    screen_state.flags = (screen_state.flags & ~(SCREEN_FLAG_OPTION_0 | SCREEN_FLAG_OPTION_1)) |
                         (screen_prefs->flags & (SCREEN_FLAG_OPTION_0 | SCREEN_FLAG_OPTION_1));
    screen_state.gamma = screen_prefs->gamma;
    screen_state.brightness = screen_prefs->brightness;
}

// Hands out the live state, not a copy: a write through the pointer changes what the getters here
// return.
screen_state_data *get_screen_state()
{
    return &screen_state;
}

// Fills a snapshot that later mode changes do not alter. The pointer must not be null.
void get_display_settings(display_settings *settings)
{
    std::memset(settings, 0, sizeof(*settings));
    settings->flags = screen_state.flags;
    settings->gamma = screen_state.gamma;
    settings->brightness = screen_state.brightness;
    settings->size_index = screen_state.size_index;
    settings->width = screen_state.width;
    settings->height = screen_state.height;
    settings->depth = screen_state.depth;
    settings->further_words[0] = screen_state.further_words[0];
    settings->further_words[1] = screen_state.further_words[1];
    settings->device = screen_state.device;
    settings->mode = screen_state.mode;
}

void refresh_display_devices()
{
    // The list may have new contents under the same numbers, so comparing device and mode alone
    // could miss a change; the flag makes the next mode set switch regardless.
    enumerate_display_devices();
    forced_switch_pending = true;
}

// ---------------------------------------------------------------- modes

void choose_screen_mode(i16 device, i16 mode)
{
    // A pair that is missing or not usable is replaced by the first 640 x 480 mode found across
    // the devices, or by device 0, mode 0 when there is none.
    if ((device == NONE && mode == NONE) || !display_mode_is_usable(device, mode)) {
        device = 0;
        mode = 0;
        bool found = false;
        for (i16 d = 0; d < get_display_device_count() && !found; d++) {
            const display_device *record = get_display_device(d);
            for (i16 m = 0; m < record->mode_count; m++) {
                if (record->modes[m].width == 640 && record->modes[m].height == 480) {
                    device = d;
                    mode = m;
                    found = true;
                    // Leaves the inner loop only; the found flag ends the outer one.
                    break;
                }
            }
        }
    }
    screen_state.device = device;
    screen_state.mode = mode;
    // Without an entry the previous size and depth stay. A size outside the table gives the index
    // NONE, which get_screen_size_index turns into 0.
    if (const display_mode *entry = get_display_mode_entry(device, mode)) {
        screen_state.width = i16(entry->width);
        screen_state.height = i16(entry->height);
        screen_state.depth = i16(entry->depth);
        screen_state.size_index = screen_size_index(screen_state.width, screen_state.height);
    }
    screen_state.flags &= ~SCREEN_FLAG_OPTION_2;
}

static void free_row_tables()
{
    // Taken by reference so that the pointer in the screen state itself becomes null and is not
    // freed a second time.
    for (void *&table : screen_state.row_addresses) {
        if (table) dispose_pointer(table);
        table = nullptr;
    }
}

// The tables depend on the screen's height and are rebuilt at each switch. With 8-byte pointers,
// 1200 rows need 1200 * 8 + 52 = 9652 bytes. After a failure the remaining tables are null,
// because the old ones were freed and cleared first.
static void allocate_row_tables()
{
    free_row_tables();
    // One machine address for each row, after the bitmap header.
    std::size_t size = std::size_t(screen_state.height > 0 ? screen_state.height : 0) * sizeof(void *) +
                       ROW_TABLE_HEADER_SIZE;
    for (void *&table : screen_state.row_addresses) {
        table = allocate_pointer(size);
        if (!table) {
            // The alert of this case has no text of its own.
            log_message(nullptr, 0, "Couldn't allocate #%d bytes for the screen's row tables", i32(size));
            std::fprintf(stderr, "Kest III couldn't allocate %d bytes for the screen's row tables.\n", i32(size));
            alert_user(false, ALERT_STRING_LIST, ALERT_NO_ROW_TABLES, 0);
            return;
        }
    }
}

static void fill_grey_ramp(color_table *table)
{
    std::memset(table, 0, sizeof(*table));
    table->color_count = GREY_RAMP_STEPS;
    table->time_stamp = machine_tick_count();
    for (u32 i = 0; i < GREY_RAMP_STEPS; i++) {
        // Dividing by 31 rather than 32 makes the last step reach full white: step 0 is 0, step 16
        // is 33824 and step 31 is 65535.
        u16 level = u16(i * 65535 / (GREY_RAMP_STEPS - 1));
        table->colors[i] = {level, level, level, 0};
    }
}

// NONE for both arguments keeps the pair already in the screen state. If just one is given, both
// are still stored and choose_screen_mode decides whether the pair will do.
void set_screen_mode(i16 device, i16 mode)
{
    if (device != NONE || mode != NONE) {
        screen_state.device = device;
        screen_state.mode = mode;
    }
    // Read before choose_screen_mode overwrites them, for the comparison that decides on a switch.
    i16 old_size_index = screen_state.size_index;
    i16 old_depth = screen_state.depth;
    choose_screen_mode(screen_state.device, screen_state.mode);

    // The display layer's pair is the one the monitor stands in; the screen
    // state's was already overwritten by the preferences.
    bool switch_display = forced_switch_pending || !main_window_exists() || screen_state.device != get_current_display_device() ||
                          screen_state.mode != get_current_display_mode() ||
                          screen_state.size_index != old_size_index || screen_state.depth != old_depth;
    forced_switch_pending = false;
    if (switch_display) {
        set_display_mode(screen_state.device, screen_state.mode);
        // Comes after the mode is chosen, as the new height sets the table size. When nothing was
        // switched the tables still fit, and updating gamma and brightness is enough.
        allocate_row_tables();
    } else {
        set_display_gamma(screen_state.gamma, screen_state.brightness);
    }

    // Runs on both paths, so a mode set resets the world and visible tables to the grey ramp even
    // without a switch. The interface table is left alone.
    if (world_color_table) {
        fill_grey_ramp(world_color_table);
        if (visible_color_table) std::memcpy(visible_color_table, world_color_table, sizeof(color_table));
    }
    debug_overlay.frame_count = 0;

    const display_device *record = get_display_device(screen_state.device);
    const display_mode *entry = get_display_mode_entry(screen_state.device, screen_state.mode);
    if (record && entry) {
        screen_state.current_device = record;
        screen_state.current_mode = entry;
        // A refresh of 0 means the rate is not known, and the log line leaves it out.
        if (entry->refresh)
            log_message(nullptr, 0, "Running %s at %d x %d, %d Hz, %d bit", record->name, entry->width, entry->height,
                entry->refresh, entry->depth);
        else
            log_message(nullptr, 0, "Running %s at %d x %d, %d bit", record->name, entry->width, entry->height,
                entry->depth);
    }
}

// ---------------------------------------------------------------- sizes and rectangles

i16 screen_size_index(i16 width, i16 height)
{
    // Both sides must match exactly: 1024 x 768 is index 2, while 1280 x 1024 gives NONE.
    for (i16 i = 0; i < SCREEN_SIZE_COUNT; i++) {
        if (screen_sizes[i].width == width && screen_sizes[i].height == height) return i;
    }
    return NONE;
}

void screen_size_of_index(i16 index, i16 *width, i16 *height)
{
    // An index out of range, NONE included, is read as 0 and so as 640 x 480. Either output may be
    // null.
    if (index < 0 || index >= SCREEN_SIZE_COUNT) index = 0;
    if (width) *width = screen_sizes[index].width;
    if (height) *height = screen_sizes[index].height;
}

bool screen_mode_size_allowed(i16 width, i16 height)
{
    // Being under the limits is not enough: 1280 x 1024 is within them but refused, as the table
    // lacks it.
    return width <= 1600 && height <= 1200 && screen_size_index(width, height) != NONE;
}

i16 get_screen_size_index()
{
    // Callers get an index that fits the table even when the screen's own size is not in it.
    return screen_state.size_index >= 0 && screen_state.size_index < SCREEN_SIZE_COUNT ? screen_state.size_index : 0;
}

// The rectangle's order is top, left, bottom, right, so height comes before width.
void get_screen_rectangle(rectangle *bounds)
{
    *bounds = {0, 0, screen_state.height, screen_state.width};
}

void get_screen_rectangle_into(rectangle *bounds)
{
    get_screen_rectangle(bounds);
}

// Centres the table size on the screen. A 1920 x 1080 screen is not in the table and uses 640 x
// 480, giving left 640, top 300, right 1280 and bottom 780; for a size in the table both offsets
// are 0.
void get_screen_view_rectangle(rectangle *bounds)
{
    i16 width, height;
    screen_size_of_index(get_screen_size_index(), &width, &height);
    i16 left = i16((screen_state.width - width) / 2);
    i16 top = i16((screen_state.height - height) / 2);
    *bounds = {top, left, i16(top + height), i16(left + width)};
}

void get_game_view_rectangle(rectangle *bounds)
{
    get_screen_view_rectangle(bounds);
}

// The game view moved to the origin: its size stays the same, and the centring offset is dropped.
void get_game_view_local_rectangle(rectangle *bounds)
{
    rectangle view;
    get_game_view_rectangle(&view);
    *bounds = {0, 0, i16(view.bottom - view.top), i16(view.right - view.left)};
}

bitmap *get_screen_bitmap()
{
    return opengl_describe_screen_bitmap(&screen_state);
}

i16 get_screen_width()
{
    return screen_state.width;
}

i16 get_screen_height()
{
    return screen_state.height;
}

i16 get_screen_depth()
{
    return screen_state.depth;
}

// The shown value is held apart from the wanted one in screen_state.brightness, so the two can
// differ; the same goes for gamma.
i16 get_screen_brightness()
{
    return screen_state.shown_brightness;
}

i16 get_screen_gamma()
{
    return screen_state.shown_gamma;
}

// Null before start-up or after a failed allocation. Its contents are rewritten at each mode set,
// so changes made through the pointer last until then.
color_table *get_world_color_table()
{
    return world_color_table;
}

color_table *get_visible_color_table()
{
    return visible_color_table;
}

color_table *get_screen_interface_color_table()
{
    return interface_color_table;
}

// ---------------------------------------------------------------- drawing

void clear_screen()
{
    clear_window_buffers();
}

void screen_end_frame()
{
    opengl_end_frame();
}

void set_screen_alternate_drawing(bool on)
{
    alternate_drawing = on;
}
