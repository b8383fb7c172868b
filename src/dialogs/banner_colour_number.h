// The banner, colour and number controls.
#pragma once

#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"
#include "platform/basic_types.h"

#include <cstdint>

struct dialog;

// The banner ('bann'): the interface banner collection 'inmb' played
// sequence after sequence at its frames' durations.
struct banner_record {
    u32 signature;  // 'bann'
    i16 collection, sequence, frame;  // -1 until the item is laid out
    u32 last_step;  // frame counter at the last step
    i32 ticks_left;  // of the current frame
};

uintptr_t banner_control_proc(i16 message, dialog *window, i16 item, void *data);

// The colour picker ('colr'): hue by angle and saturation by distance on a
// wheel, value on a bar, the colour in a swatch. The wheel pictures are the
// first frames of the collections 'inw1' and 'inw2', hue 0 along +x and
// growing toward +y on screen.
struct color_picker_record {
    u32 signature;  // 'colr'
    hsv_color color;
    rectangle wheel, bar, swatch;  // on the screen
    bitmap *wheel_picture;  // at the wheel's size; none when the art is missing
};

uintptr_t color_picker_control_proc(i16 message, dialog *window, i16 item, void *data);
void get_color_picker_color(dialog *window, i16 item, rgb_color *color);
void set_color_picker_color(dialog *window, i16 item, const rgb_color *color);
void set_color_picker_second_picture(dialog *window, i16 item);

// The number field ('numb'): a value in a range, stepped by an up and a down
// arrow that repeat while held.
constexpr i32 NUMBER_TEXT_SIZE = 32;  // the format procedure's buffer
constexpr i32 MAXIMUM_NUMBER_STEPS = 16;
constexpr u32 NUMBER_REPEAT_FRAMES = 15;  // a held arrow steps again once more than this has passed

typedef void (*number_format_proc)(char *text, i32 value);

struct number_step {
    i32 limit, step;
};

struct number_record {
    u32 signature;  // 'zipp'
    u32 last_step;  // frame counter of the last step
    i16 arrow;  // 0 none, 1 up, 2 down
    i16 changed;  // 1 when this click changed the value
    i32 minimum, maximum, value;
    i32 step_count;
    number_step steps[MAXIMUM_NUMBER_STEPS];
    number_format_proc format;
};

uintptr_t number_control_proc(i16 message, dialog *window, i16 item, void *data);

// The range and value; -1 keeps that one. The maximum is raised to the
// minimum and the value clamped into the range. Nothing for an item that is
// not a number field.
void set_number_value(dialog *window, i16 item, i32 minimum, i32 maximum, i32 value);
// 0 for an item that is not a number field.
i32 get_number_value(dialog *window, i16 item);
// The range as last set; 0, 0 for an item that is not a number field.
void get_number_range(dialog *window, i16 item, i32 *minimum, i32 *maximum);
// Pairs of {limit, step}: a value below a pair's limit (at or below it when
// stepping down) steps by that pair's step, the last pair's beyond. At most
// MAXIMUM_NUMBER_STEPS pairs are kept; 0 or no table steps by 1.
void set_number_step_table(dialog *window, i16 item, i32 count, const number_step *table);
// nullptr restores "%d".
void set_number_format_proc(dialog *window, i16 item, number_format_proc format);
// Ticks as "m:ss", clamped to 0:00 .. 99:59.
void format_number_as_time(char *text, i32 ticks);
