// Sound sources and the ambient sound channels.
#pragma once

#include "foundation/basic_types.h"

void initialize_ambient_sounds_for_new_map();
