#include "dialogs/dialogs.h"

// Least behaviour until the module is built.
bool dispatch_dialog_event(action_queue_record *) { return false; }
void idle_dialogs() {}
void update_dialog_animations() {}
void redraw_dirty_dialogs() {}
void draw_dialog_bitmaps() {}
// No dialog can be built until the framework exists.
dialog *new_dialog(tag, u16) { return nullptr; }
void delete_dialog(dialog *) {}
i16 run_modal_dialog(dialog *) { return 0; }
void set_static_text(dialog *, i16, const char *) {}
