// The 'ligh' map action: a lightning strike from a sound source onto the
// nearest of a group of units.
#pragma once

#include "platform/basic_types.h"

constexpr i32 MAXIMUM_LIGHTNING_SUBJECTS = 400;

// Always 0; what it could not find goes to the debug trace.
i32 map_action_lightning(i16 action);
