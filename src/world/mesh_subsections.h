// Terrain subsections and their textures.
#pragma once

#include "foundation/basic_types.h"

struct render_view;

// New map, from mesh_load: false on a data mismatch.
bool build_mesh_subsections();
// End of map.
void dispose_mesh_subsections();

#include "foundation/maths.h"

// The swept sphere of the radius from start to end against the solid models
// listed in the subsections the segment crosses (never the object itself).
// On a hit: true, end moved to the hit point and normal set (16384 = 1.0).
bool mesh_subsection_model_collision(const world_point3d &start, world_point3d *end, i16 radius,
    world_vector3d *normal, i16 object_index);

// A mark of a random texture of the stack, at a random rotation, at the
// point. The two draws of the global generator are made in this order;
// least behaviour until marks are stamped: nothing else.
void add_random_terrain_mark(i16 texture_stack, const world_point3d *point);

// Per drawn frame: marks the subsections inside the view's six planes, then
// updates the visible ones' drawables. Least behaviour until terrain drawing
// is built: nothing is marked.
void select_visible_mesh_subsections(const render_view *view);
void prepare_visible_mesh_subsections();

// Sets the subsection's needs-composing flag (index row × grid width + column).
// Least behaviour until subsection textures are built: nothing.
void mark_subsection_for_retexture(i16 subsection);
