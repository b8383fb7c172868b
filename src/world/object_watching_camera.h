// The object-watching camera: follows the most important moving objects.
#pragma once

#include "foundation/basic_types.h"

// Offers a new object to the camera's watch slots.
void watch_object(i16 object_index);
