// Bone physics of skeletal models: pooled records aged each tick, and two
// routines of the model code (quaternion to matrix, skins of a texture stack).
#pragma once

#include "foundation/basic_types.h"

void age_bone_physics();

// For q = (x, y, z, w): the 3 × 3 rotation, row by row, as f32.
void quaternion_to_matrix(f32 out[3][3], const f32 q[4]);

// Prepares the skins of every stack of the texture stack for each colour
// variant of the list (none: no colours). Least behaviour until skins are
// drawn: nothing to prepare.
void mark_texture_stack_skins(i16 texture_stack, i32 variants);
