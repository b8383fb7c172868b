// Ambient life: the idle behaviour that units of some kinds take on their own.
#pragma once

#include "foundation/basic_types.h"

// Start-up. Least behaviour until ambient life is built: nothing.
void initialize_monster_ambient_life();
// The unit's ambient map action, 0 for none. Least behaviour: none.
u32 new_monster_ambient_action(i16 monster_index);
