// Terrain subsections: the grid of 16 × 16 cells and the objects each lists.
#pragma once

#include "platform/basic_types.h"

constexpr i32 SUBSECTION_CELLS = 16;
constexpr i32 SUBSECTION_SHIFT = 13;          // world units: a point lies in subsection (x >> 13, y >> 13)
constexpr i32 MAXIMUM_SUBSECTION_GRID = 32;   // columns and rows
constexpr i32 MAXIMUM_SUBSECTION_OBJECTS = 40;

// New map, from mesh_load: the grid of (cells + 14) >> 16 columns and rows,
// every object list empty. False on a data mismatch.
bool build_mesh_subsections();
// The grid's size; 0 × 0 before a map is built.
i32 get_subsection_grid_width();
i32 get_subsection_grid_height();
// End of map.
void dispose_mesh_subsections();

#include "foundation/maths.h"

// Keep the object in the lists of the subsections its radius overlaps, at its
// current position; a full list leaves it out. Removing takes it out of every list.
void add_object_to_subsections(i16 object_index);
void remove_object_from_subsections(i16 object_index);
// The objects a subsection lists (count returned, NULL objects for none).
i32 get_subsection_objects(i32 column, i32 row, const i16 **objects);

// Each listed object of the subsections the segment's box (widened by the
// radius) touches, other than the ignored one, whose centre lies within its
// radius plus the given radius of either end, is handed to the test; the
// answers are OR-ed. The test may move end.
typedef bool (*subsection_segment_test)(const world_point3d *start, world_point3d *end, i32 radius,
    world_vector3d *normal, i16 object_index);
bool query_subsection_objects_near_segment(const world_point3d &start, world_point3d *end, i32 radius,
    world_vector3d *normal, i16 ignored_object, subsection_segment_test test);

// The swept sphere of the radius from start to end against the solid models
// listed in the subsections the segment crosses (never the object itself).
// On a hit: true, end moved to the hit point and normal set (16384 = 1.0).
bool mesh_subsection_model_collision(const world_point3d &start, world_point3d *end, i16 radius,
    world_vector3d *normal, i16 object_index);

// A mark of a random texture of the stack, at a random rotation, at the
// point. The two draws of the global generator are made in this order, even
// when no mark follows.
void add_random_terrain_mark(i16 texture_stack, const world_point3d *point);
