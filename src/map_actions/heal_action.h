// The 'sham' map action: healers move onto the weakest ally.
#pragma once

#include "foundation/basic_types.h"

i32 map_action_sham(i16 action);
