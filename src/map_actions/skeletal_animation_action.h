// The 'skan' map action: scripts play, stop and test the animations of
// skeletal objects.
#pragma once

#include "platform/basic_types.h"

// 2 when every subject passed its tests (and was given what was asked), else 0.
i32 map_action_skan(i16 action);
