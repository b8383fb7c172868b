// 'moma': moves units outside the movement rules: subjects take over the
// place and veteran record of targets, a group is shifted onto a point, or
// unit markers are set down beside a team's largest army.
#pragma once

#include "platform/basic_types.h"

constexpr i32 MAXIMUM_MOVED_UNITS = 400;

// Always 2 (success).
i32 move_onto_targets_map_action(i16 action);
// 1 when no object listed in the cell is solid (0x400) without being hidden
// (0x200); a cell off the map is not free.
i32 cell_free_of_solid_objects(i32 cell_x, i32 cell_y);
