// The two linear congruential generators. The global one is part of the
// synchronised game state (its seed travels in sync checks and recordings);
// the local one serves effects that may differ between machines.
#pragma once

#include "platform/basic_types.h"

// A zero seed is stored as 65005.
void set_global_random_seed(u32 seed);
u32 get_global_random_seed();
u16 global_random();

void set_local_random_seed(u32 seed);
u32 get_local_random_seed();
u16 local_random();
