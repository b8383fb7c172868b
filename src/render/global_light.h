// The map's global light ('glli').
#pragma once

#include "foundation/basic_types.h"

// Reads the map's global light (defaults when missing) and builds the lighting tables.
void load_global_light(tag light_tag);
