// The three sequences that start, load and clear every game module in a fixed order.
#pragma once

#include "foundation/basic_types.h"

struct game_setup;

void initialize_kest();
bool initialize_kest_for_new_map(const game_setup *setup);
i32 dispose_kest();
