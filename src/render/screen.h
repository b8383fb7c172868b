// The screen: display device and mode, the screen preferences and the display settings.
#pragma once

#include "foundation/basic_types.h"

// Kept by the screen module; the shell compares it byte for byte around a state change.
struct display_settings {
    u8 data[22];
    i16 device;
    i16 mode;
    u8 rest[38];
};
static_assert(sizeof(display_settings) == 64);

// The "screen preferences" record.
struct screen_preference_data {
    u32 flags;
    i16 device;
    i16 mode;
    i16 gamma;
    i16 brightness;
};
static_assert(sizeof(screen_preference_data) == 12);

struct screen_rectangle {
    i16 top, left, bottom, right;
};

void initialize_screen();
void apply_screen_preferences();
void set_screen_mode(i16 device, i16 mode);
// The 64-byte display settings record the shell compares around a state change.
void get_display_settings(display_settings *settings);
void load_screen_preferences(screen_preference_data *preferences);
void save_screen_preferences(const screen_preference_data *preferences);
void get_game_view_rectangle(screen_rectangle *rectangle);
i16 get_screen_width();
i16 get_screen_height();
// Bits per pixel of the screen.
i16 get_screen_depth();
void clear_screen();
void swap_screen_buffers();
void set_screen_alternate_drawing(bool on);
