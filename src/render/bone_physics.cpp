#include "render/bone_physics.h"

// Nothing to do until the pooled physics is built.
void age_bone_physics() {}

void quaternion_to_matrix(f32 out[3][3], const f32 q[4])
{
    const f32 x = q[0], y = q[1], z = q[2], w = q[3];
    out[0][0] = 1.0f - 2.0f * (y * y + z * z);
    out[0][1] = 2.0f * (x * y - z * w);
    out[0][2] = 2.0f * (x * z + y * w);
    out[1][0] = 2.0f * (x * y + z * w);
    out[1][1] = 1.0f - 2.0f * (x * x + z * z);
    out[1][2] = 2.0f * (y * z - x * w);
    out[2][0] = 2.0f * (x * z - y * w);
    out[2][1] = 2.0f * (y * z + x * w);
    out[2][2] = 1.0f - 2.0f * (x * x + y * y);
}

void mark_texture_stack_skins(i16, i32) {}
