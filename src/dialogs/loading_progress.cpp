#include "dialogs/loading_progress.h"

// No load shows progress yet.
void advance_loading_progress()
{
}

// Least behaviour until the module is built.
void begin_loading_progress(tag, bool) {}
void restart_loading_progress() {}
void end_loading_progress() {}
