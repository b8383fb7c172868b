// The player logo cache of the game finder.
#pragma once

#include "foundation/basic_types.h"

void initialize_logo_cache();
void unpin_all_logos();
