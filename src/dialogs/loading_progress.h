// The loading progress bar of the new-map sequence.
#pragma once

#include "foundation/basic_types.h"

// Counts one loading step while a load is under way; nothing otherwise.
void advance_loading_progress();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void begin_loading_progress(tag mesh_tag, bool restart);
void restart_loading_progress();
void end_loading_progress();
