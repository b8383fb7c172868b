// Fake units for tests of modules that read them: definitions added straight
// into the "object", "monster" and "unit" groups, units into "monster".
#pragma once

#include "platform/basic_types.h"

// Allocates (once) and empties the three groups and the unit array.
void reset_fake_units();
// A monster definition with its object definition; returns the monster definition index.
i16 add_fake_monster_definition(i16 monster_class, i16 point_cost, i16 base_vitality, u32 flags = 0);
// A unit definition of that monster definition owned by the player (-1 none).
i16 add_fake_unit_definition(i16 monster_definition, i16 owner);
// A live unit; returns its monster index.
i16 add_fake_monster(i16 monster_definition, i16 team, u32 flags = 0, u32 flags2 = 0);
