// Alerts and the pause dialog.
#pragma once

#include "foundation/basic_types.h"

// Clears the game's pause flag.
void close_pause_dialog();
