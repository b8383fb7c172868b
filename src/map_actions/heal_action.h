// The 'sham' map action: a healer tends to the weakest of its allies.
#pragma once

#include "platform/basic_types.h"

// 2 when a heal order was given, else 0.
i32 map_action_sham(i16 action);
// The units named by the action's unit parameter (links followed), at most
// maximum, as monster indices, without those out of play.
i32 get_map_action_monsters(i16 action, tag tag_code, i16 *buffer, i32 maximum);
