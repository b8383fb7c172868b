// What the game core's modules share among themselves.
#pragma once

#include "platform/basic_types.h"

struct recording_globals;
// The recorder's globals for the saved games and the playback queries.
recording_globals *recording_globals_block();
