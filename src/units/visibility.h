// Unit visibility.
#pragma once

#include "foundation/basic_types.h"

void initialize_monster_visibility_for_new_map();

// The local player's 2-bit visibility of a cell in the front buffer: 0 unseen,
// 1 at the edge of sight, 3 well within it (bit 0x2: visible now).
u8 get_cell_visibility(i32 cell_x, i32 cell_y);

// Marks in the back buffer what the unit sees. Least behaviour until visibility is built: nothing.
void mark_monster_visibility(i16 monster_index);
// Swaps the visibility buffers (every 64 ticks). Least behaviour: nothing.
void update_monster_visibility();
