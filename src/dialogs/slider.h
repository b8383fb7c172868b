// The slider ('slid'): a thumb over a range of integers, dragged or stepped
// with the mouse.
#pragma once

#include "platform/basic_types.h"

#include <cstdint>

struct bitmap;
struct dialog;

constexpr u16 SLIDER_THUMB_FREE = 65535;
constexpr i16 SLIDER_RELEASE_SOUND = 9;

struct slider_record {
    u32 signature;  // 'slid'
    i32 minimum, maximum;
    i32 value;
    u16 grab;  // 0 while the thumb is held
    bitmap *thumbs[2];  // normal and held, at the screen's scale
    u32 stepped;  // 1 after a one-step move in this press
};

uintptr_t slider_control_proc(i16 message, dialog *window, i16 item, void *data);

i32 get_slider_value(dialog *window, i16 item);
// Stored as given (no clamping, no redraw): callers redraw the item.
void set_slider_value(dialog *window, i16 item, i32 value);
void set_slider_range(dialog *window, i16 item, i32 minimum, i32 maximum);
// The thumb's width on this screen.
i32 get_slider_thumb_width();
