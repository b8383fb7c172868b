// The 'skan' map action: skeletal animation of objects.
#pragma once

#include "foundation/basic_types.h"

i32 map_action_skan(i16 action);
