// Soaring: flying animals held aloft by their ambient record.
#pragma once

#include "foundation/basic_types.h"

constexpr i32 SOARING_RECORD_SIZE = 8;

// Fills a new 'soar' record for the unit. Least behaviour until soaring is
// built: nothing (the record stays zero).
void place_monster_aloft(i16 monster_index, void *record);
