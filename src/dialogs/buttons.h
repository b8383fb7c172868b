// Push buttons ('butt') and check boxes ('chek'): a frame of a collection
// sequence with a label, stepping through its frames on clicks.
#pragma once

#include "platform/basic_types.h"
#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"

#include <cstdint>

struct dialog;

constexpr u32 BUTTON_MAGIC = 0x11223344;
constexpr i32 BUTTON_LABEL_SIZE = 128;
constexpr i32 BUTTON_CACHED_VIEWS = 4;
constexpr i16 BUTTON_CLICK_SOUND = 5;

enum : u32 {
    BUTTON_LABEL_BESIDE_FRAME = 0x1,
    BUTTON_KEEPS_LATER_FRAMES = 0x2,
    BUTTON_LABEL_AT_45 = 0x4,
    BUTTON_CHECK_BOX_LAYOUT = 0x8,
    BUTTON_STYLE_CHECK_BOX = 0x9,
    BUTTON_STYLE_RADIO = 0x3,
    BUTTON_STYLE_PICTURE = 0x2,
};

// Private data of a button item; lives in memory only.
struct button_record {
    u32 magic;
    rectangle bounds;
    rectangle label_area;  // placed by set_button_picture
    u8 label_unused[8];
    i32 click_sound;
    i16 overlay_collection, overlay_sequence;
    i16 collection, sequence;
    i16 color_table, color_table_argument;
    i16 frame;
    i16 frame_count;
    u32 fade;
    const void *shading_table;
    bitmap *cached[BUTTON_CACHED_VIEWS];
    u32 style;
    char label[BUTTON_LABEL_SIZE];
    rgb_color label_color;
    u32 state;
    u32 held;
};

uintptr_t button_control_proc(i16 message, dialog *window, i16 item, void *data);
uintptr_t checkbox_control_proc(i16 message, dialog *window, i16 item, void *data);

// The record of a button item; none for an item that is not a button.
button_record *get_button_record(dialog *window, i16 item);

// 0 when the text equals the label (nothing redrawn), 1 when it changed.
i32 set_button_text(dialog *window, i16 item, const char *text);
// Copies the label into text (at least BUTTON_LABEL_SIZE bytes).
void get_button_text(dialog *window, i16 item, char *text);
// Sequence -1 shows no picture.
void set_button_picture(dialog *window, i16 item, i16 collection, i16 sequence);
void set_button_frame(dialog *window, i16 item, i16 frame);
i16 get_button_frame(dialog *window, i16 item);
void set_button_style(dialog *window, i16 item, u32 style);
void set_button_click_sound(dialog *window, i16 item, i32 sound);
// Translucency added to the whole button: 0 shows it, 65535 (and above) hides it.
void set_button_fade(dialog *window, i16 item, u32 fade);
void set_button_state(dialog *window, i16 item, u32 state);
u32 get_button_state(dialog *window, i16 item);
void set_button_text_color(dialog *window, i16 item, const rgb_color *color);
bool get_checkbox_state(dialog *window, i16 item);
void set_checkbox_state(dialog *window, i16 item, bool checked);
