#include "units/unit_selection_panel.h"

// Nothing to do until the module is built.
void commit_unit_selection_panel() {}

// Least behaviour until the module is built.
void open_unit_selection_panel() {}
void close_unit_selection_panel() {}
