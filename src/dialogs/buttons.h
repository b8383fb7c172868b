// Push buttons and check boxes.
#pragma once

#include "foundation/basic_types.h"

struct dialog;
struct rgb_color;

// Least behaviour until the button control is built: nothing changes.
void set_button_picture(dialog *window, i16 item, i16 collection, i16 sequence);
void set_button_text(dialog *window, i16 item, const char *text);
void set_button_text_color(dialog *window, i16 item, const rgb_color *color);
// 0 shows the button, 0xFFFF fades it out entirely.
void set_button_fade(dialog *window, i16 item, u16 fade);
