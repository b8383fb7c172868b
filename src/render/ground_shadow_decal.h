// The ground shadow decal ('shbl'): the soft shadows of skeletal models, laid
// on the terrain as one frame's strips in a decal list drawn with the texture
// of the map's 'shbl' stack.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

struct mesh_decal_list;

void initialize_shbl_decal();
void initialize_shbl_decal_for_new_map();
void dispose_shbl_decal();
// A strip of half width w along the ground from p0 to p1 (world units),
// reaching w beyond both ends; a zero-length segment gives the square of half
// side w around p0. -1 on a map without a 'shbl' stack or when the decal array
// is full.
i16 add_shbl_decal_strip(const world_point2d &p0, const world_point2d &p1, i32 half_width);
// The strip's four corners, in the order the decal takes them.
void shbl_strip_corners(const world_point2d &p0, const world_point2d &p1, i32 half_width, i32 corners[4][2]);
// The world frame's shadow decals: this frame's strips, which are then freed.
void draw_shbl_decals();

// The list this frame's strips go to, and the colour they are drawn in (from
// the global light); for the model code's tests and this module's.
const mesh_decal_list *get_shbl_decal_list();
void get_shbl_decal_color(f32 out[4]);
