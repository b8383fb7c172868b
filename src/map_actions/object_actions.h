// Map actions on objects: scenery activation ('obac') and hidden items of a
// projectile type ('obco').
#pragma once

#include "platform/basic_types.h"

constexpr i32 MAXIMUM_CONTROLLED_ITEMS = 16;

// 'obac': 2 when no test dropped an object, else 0.
i32 object_activation_action(i16 action);
// 'obco': 2 when items of the type were found and acted on, else 0.
i32 object_control_action(i16 action);
