// Terrain queries over the loaded cell grid: the height at a world point in
// its several modes, the terrain type and surface normal under a point, the
// slope along a facing, the walk of a segment through the cells it crosses,
// and the table of unit normals that cells index. Integer arithmetic only.
//
// Points outside the map are clamped into it, and a square on the last row or
// column reads its missing corners from that row or column.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

// Height modes of mesh_height_at_point.
enum : i16 {
    HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA = 0,  // media surface where a corner has a media bit
    HEIGHT_MODE_GROUND = 1,                      // also any unknown mode
    HEIGHT_MODE_MEDIA = 2,
    HEIGHT_MODE_LEVEL = 3,                       // ground + level + 1
    HEIGHT_MODE_LEVEL_OR_GROUND = 4,             // ground + level + 1 when level >= 0
};

constexpr i32 NUMBER_OF_PRECALCULATED_NORMALS = 256;

// 16 bytes: a unit vector (1.0 = 16384), its azimuth and elevation.
struct precalculated_normal {
    i16 x, y, z;
    angle azimuth;
    angle elevation;
    i16 unused[3];
};
static_assert(sizeof(precalculated_normal) == 16);

// Start-up: fills the table ring by ring (needs initialize_maths).
void build_precalculated_normal_table();
// The 256 entries; NULL before the table is built.
const precalculated_normal *get_precalculated_normal_table();

// From mesh_load: the nine cell-index offsets of the neighbours, in the order
// (1,1) (1,-1) (-1,-1) (-1,1) (0,1) (1,0) (0,-1) (-1,0) (0,0).
void set_cell_neighbor_offsets(i16 width_in_cells);
i16 get_cell_neighbor_offset(i32 which);

// 0..3: which of its square's two triangles holds the point.
i16 mesh_triangle_kind(i32 x, i32 y);

// -4096 on a killed cell; 0 without a mesh.
i16 mesh_height_at_point(i32 x, i32 y, i16 mode);

// 1 when the point (x, y in 1/8-cell units) lies in a cell with liquid media
// whose surface is above the ground there.
bool point_is_submerged(i32 x, i32 y);

i16 mesh_terrain_type_at_point(const world_point2d &point);
// The normal table entry of the triangle under the point (entry 0 without a mesh).
const precalculated_normal *get_cell_triangle_normal(const world_point2d &point);
// The rise of the terrain along the facing over twice the distance; 0 near the map's edges.
angle mesh_slope_along_facing(const world_point2d &point, i16 height_mode, angle facing, i16 distance);

// Called for each cell the segment crosses, in order; non-zero stops the walk.
typedef bool (*cell_walk_proc)(i16 cell_x, i16 cell_y, const world_point2d &from, const world_point2d &to,
    void *context);
// True as soon as a callback returns true. Only cells inside the map are handed over.
bool trace_line_through_cells(const world_point2d &from, const world_point2d &to, cell_walk_proc callback,
    void *context);
