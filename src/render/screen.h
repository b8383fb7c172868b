// The screen: which display device and mode the game runs in, its size, depth
// and size class, the "screen preferences" record, and the colour tables of
// the world, the visible area and the interface.
#pragma once

#include <cstddef>

#include "platform/basic_types.h"

struct bitmap;
struct dialog;
struct color_table;
struct display_device;
struct display_mode;
struct rectangle;

// The screen sizes by index: 640 × 480, 800 × 600, 1024 × 768, 1280 × 960, 1600 × 1200.
constexpr i16 SCREEN_SIZE_COUNT = 5;

// The "screen preferences" record.
struct screen_preference_data {
    u32 flags;
    i16 device;
    i16 mode;
    i16 gamma;
    i16 brightness;
};
static_assert(sizeof(screen_preference_data) == 12);

enum : u32 {
    SCREEN_FLAG_OPTION_0 = 0x1,  // the interface font of size 1 rather than 2
    SCREEN_FLAG_OPTION_1 = 0x2,
    SCREEN_FLAG_OPTION_2 = 0x4,  // cleared when a mode is chosen
    SCREEN_FLAG_MODE_PENDING = 0x8,  // cleared when a mode is set
};

struct screen_state_data {
    i16 device, mode;
    i16 gamma, brightness;  // the player's, applied at each mode set
    i16 size_index;
    i16 width, height;
    i16 depth;              // bits per pixel
    i16 further_words[2];
    u32 flags;
    // What the monitor shows: the pair of the last ramp it took (256, 256 until one).
    i16 shown_gamma, shown_brightness;
    const display_device *current_device;
    const display_mode *current_mode;
    // Addresses of the screen's rows, one for each row of the height.
    void *row_addresses[2];
};

screen_state_data *get_screen_state();

// Kept by the screen module; the shell compares it byte for byte around a
// state change. Every value the screen preferences steer has its place.
struct display_settings {
    u32 flags;
    i16 gamma;
    i16 brightness;
    i16 size_index;
    i16 width, height;
    i16 depth;
    i16 further_words[2];
    u16 unused0;
    i16 device;
    i16 mode;
    u8 unused1[38];
};
static_assert(sizeof(display_settings) == 64);
static_assert(offsetof(display_settings, device) == 22 && offsetof(display_settings, mode) == 24);

void initialize_screen();
void apply_screen_preferences();
// (-1, -1) takes the first device with a 640 × 480 mode; an unusable pair does the same.
void choose_screen_mode(i16 device, i16 mode);
// A pair other than (-1, -1) is stored first; the stored pair is then chosen.
void set_screen_mode(i16 device, i16 mode);
void get_display_settings(display_settings *settings);
// Enumerates the displays again; the next mode set switches whatever it finds.
void refresh_display_devices();

void load_screen_preferences(screen_preference_data *preferences);
void save_screen_preferences(const screen_preference_data *preferences);
void screen_preferences_defaults(void *data);
i32 validate_screen_preferences(void *data);

// A page of screen settings: 10 the device list, 19 its modes, check boxes
// 7, 8 and 21 the flag bits 0..2, slider 12 the gamma (label 11).
enum : i16 {
    GRAPHICS_PAGE_SET_UP = 1,
    GRAPHICS_PAGE_ITEM_CHANGED = 2,
    GRAPHICS_PAGE_ACCEPT = 3,  // writes the screen preferences
};
void graphics_preferences_proc(dialog *window, i16 message, i16 item);

void get_screen_rectangle(rectangle *bounds);
void get_screen_rectangle_into(rectangle *bounds);
void get_screen_view_rectangle(rectangle *bounds);
void get_game_view_rectangle(rectangle *bounds);
void get_game_view_local_rectangle(rectangle *bounds);
bitmap *get_screen_bitmap();

i16 get_screen_width();
i16 get_screen_height();
i16 get_screen_depth();
i16 get_screen_brightness();
i16 get_screen_gamma();
// The current size index, 0..4.
i16 get_screen_size_index();
// 0..4 for one of the screen sizes, else -1.
i16 screen_size_index(i16 width, i16 height);
void screen_size_of_index(i16 index, i16 *width, i16 *height);
bool screen_mode_size_allowed(i16 width, i16 height);

color_table *get_world_color_table();
color_table *get_visible_color_table();
color_table *get_screen_interface_color_table();

void clear_screen();
void screen_end_frame();
void set_screen_alternate_drawing(bool on);
