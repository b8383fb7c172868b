// The banner, colour and number controls.
#pragma once

#include "foundation/basic_types.h"

struct dialog;

// A 'numb' control's range and value; -1 keeps that one. The maximum is
// raised to the minimum and the value clamped into the range. Least behaviour
// until the control is built: a table keyed by dialog and item holds them.
void set_number_value(dialog *window, i16 item, i32 minimum, i32 maximum, i32 value);
// 0 for an item never set.
i32 get_number_value(dialog *window, i16 item);
// The range as last set (tests and the control's drawing).
void get_number_range(dialog *window, i16 item, i32 *minimum, i32 *maximum);
// Forgets what the table holds for the dialog (called when it is deleted).
void forget_number_values(dialog *window);
