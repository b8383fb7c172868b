// The unit selection panel of the pre-game.
#pragma once

#include "foundation/basic_types.h"

// Sends the selection and closes the panel when it is open.
void commit_unit_selection_panel();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void open_unit_selection_panel();
void close_unit_selection_panel();
