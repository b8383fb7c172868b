// Static text, gauges and the other simple controls.
#pragma once

#include "foundation/basic_types.h"

struct dialog;

// Least behaviour until the static text control is built: nothing changes.
void set_static_text(dialog *window, i16 item, const char *text);
void set_static_text_style(dialog *window, i16 item, i16 font, u16 style);
