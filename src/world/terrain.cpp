#include "world/terrain.h"

// Interface step: the queries come next.
void build_precalculated_normal_table() {}
const precalculated_normal *get_precalculated_normal_table() { return nullptr; }
void set_cell_neighbor_offsets(i16) {}
i16 get_cell_neighbor_offset(i32) { return 0; }
i16 mesh_triangle_kind(i32, i32) { return 0; }
i16 mesh_height_at_point(i32, i32, i16) { return 0; }
i16 mesh_terrain_type_at_point(const world_point2d &) { return 0; }
const precalculated_normal *get_cell_triangle_normal(const world_point2d &) { return nullptr; }
angle mesh_slope_along_facing(const world_point2d &, i16, angle, i16) { return 0; }
bool trace_line_through_cells(const world_point2d &, const world_point2d &, cell_walk_proc, void *) { return false; }
