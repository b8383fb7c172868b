// Skeletal animation sets ('skan'), loaded on demand into "skelanims".
#pragma once

#include "foundation/basic_types.h"

struct data_array;

// "skelanims" (350 elements of 12 bytes): allocated at start-up, valid while a map is loaded.
extern data_array skeletal_animation_data_array;

// End of map: frees every loaded set and makes the array invalid.
void dispose_skeletal_animations();
