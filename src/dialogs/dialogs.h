// The dialog framework: the dialogs shown over the game and their per-frame steps.
#pragma once

#include "foundation/basic_types.h"

struct action_queue_record;

bool dispatch_dialog_event(action_queue_record *record);
void idle_dialogs();
void update_dialog_animations();
void redraw_dirty_dialogs();
void draw_dialog_bitmaps();

// Dialogs built from their 'bina' tags.
struct dialog;
// None when the dialog cannot be built.
dialog *new_dialog(tag dialog_tag, u16 flags);
void delete_dialog(dialog *window);
// The item that ended it.
i16 run_modal_dialog(dialog *window);
void set_static_text(dialog *window, i16 item, const char *text);
