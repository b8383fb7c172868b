// The 'mece' map action: kills and revives cells, sets their terrain type and
// copies ground, level and media heights from other cells while a level runs.
#pragma once

#include "platform/basic_types.h"

constexpr i32 MAXIMUM_MESH_CELL_ACTION_POINTS = 256;

// 2 once the listed cells are changed; 0 when no point names a usable cell.
i32 mesh_cell_action(i16 action);
