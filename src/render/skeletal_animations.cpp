/*
 * Answers skeletal animation queries as though no set were loaded: searches give NONE, counts give
 * 0 and record lookups give null. The calls that set or copy animation state change nothing, so
 * the queries give the same answers whatever was called before. The one piece of shared state is
 * the "skelanims" array, which disposal makes invalid.
 */
#include "render/skeletal_animations.h"

#include "foundation/data_arrays.h"

// Interface step: final calls, least bodies.

data_array skeletal_animation_data_array = {"skelanims", 350, 12, 0};

i16 load_skeletal_animations(tag, bool) { return NONE; }
i16 find_skeletal_animations(tag) { return NONE; }
void dispose_skeletal_animations() { make_data_array_invalid(&skeletal_animation_data_array); }

// Callers must test for null before using a set or any record looked up from it.
const skan_set *get_skeletal_animation_set(i16) { return nullptr; }
u32 skan_bone_count(const skan_set *) { return 0; }
u32 skan_animation_count(const skan_set *) { return 0; }
u32 skan_state_count(const skan_set *) { return 0; }
const skan_bone_base *skan_get_bone(const skan_set *, u32) { return nullptr; }
const skan_animation *skan_get_animation(const skan_set *, u32) { return nullptr; }
const skan_frame *skan_get_frame(const skan_set *, u32, u32) { return nullptr; }
const skan_bone_frame *skan_get_bone_frame(const skan_set *, u32, u32, u32) { return nullptr; }
const skan_state *skan_get_state(const skan_set *, u32) { return nullptr; }
const skan_state_entry *skan_get_state_list(const skan_set *, u32) { return nullptr; }

void set_skelmodel_animation(i16, i16, u32, u32) {}
// Nothing to animate until models load.
i32 animate_skelmodel(i16) { return SKELMODEL_STATUS_ENDED; }
void copy_skelmodel_animation_state(i16, i16) {}
i16 find_skeletal_animation_state(i16, const char *) { return NONE; }
i32 find_key_frame(i16, i16, i32) { return 0; }
i32 get_skelmodel_animation_key_time(i16) { return 0; }
void process_frame_event(i16, i16, i16) {}

bool skelmodel_is_playing(i16) { return false; }
i16 get_skelmodel_requested_state(i16) { return NONE; }
bool skelmodel_animation_ended(i16) { return false; }
bool skelmodel_key_frame_while_turning(i16) { return false; }
void clear_skelmodel_animation_marks(i16) {}
void set_skelmodel_animation_rate(i16, u32) {}

void slerp_quaternion(f32 out[4], const f32[4], const f32 q2[4], f32)
{
    for (i32 i = 0; i < 4; i++) out[i] = q2[i];
}
// Computes a times b, row by column. The output must not be the same matrix as a or b, since
// entries are written while later sums still read the inputs.
void multiply_matrix3x3(f32 out[3][3], const f32 a[3][3], const f32 b[3][3])
{
    for (i32 i = 0; i < 3; i++)
        for (i32 j = 0; j < 3; j++) {
            // Summing in double leaves the rounding to f32 to a single step at the end.
            double sum = 0;
            for (i32 m = 0; m < 3; m++) sum += double(a[i][m]) * double(b[m][j]);
            out[i][j] = f32(sum);
        }
}
// Returns 0 without writing through any of the four output pointers, so the caller's values stay
// as they were.
i32 closest_points_on_lines(const f32 *, const f32 *, const f32 *, const f32 *, f32 *, f32 *, f32 *, f32 *) { return 0; }
// On false the position and rotation arrays are left unwritten and must not be read as a result.
bool sample_skelmodel_bone(i16, i16, f32[3], f32[4]) { return false; }
