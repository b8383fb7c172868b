// The tick pose of skeletal model instances, which the simulation reads (bone
// positions, key points) and the drawing starts each frame's pose from, and
// the owner object of an instance.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

#include "world/skelmodel_instances.h"
#include "world/objects.h"

struct skmd_block_view;
struct skmd_bone;

// Instance trees are walked at most this deep.
constexpr i32 SKELMODEL_MAXIMUM_TREE_DEPTH = 64;

struct skelmodel_placement {
    f32 rotation[3][3];  // carries the scale
    f32 translation[3];
};

// The world object that owns the instance, none when it has none. Inline:
// an animated unit asks for it several times a tick.
inline object_data *skelmodel_owner_object(const skelmodel *model)
{
    if (!model || !(model->flags & SKELMODEL_OWNER_OBJECT) || model->owner < 0 || model->owner >= MAXIMUM_OBJECTS ||
        object_data_array.high_index < 0 || model->owner >= object_data_array.high_index)
        return nullptr;
    return get_object(model->owner);
}

// The instance's model block, none for none.
const skmd_block_view *skelmodel_block(const skelmodel *model);
void identity_skelmodel_placement(skelmodel_placement *p, f32 scale);
void compose_skelmodel_placement(skelmodel_placement *out, const skelmodel_placement &parent,
    const f32 local_rotation[3][3], const f32 local_position[3]);
// Bone k's pose relative to the placement of its instance's root: its
// animation's sample, else its rest pose.
void skelmodel_bone_pose(const skelmodel *model, i16 instance, const skmd_bone &bone, f32 rotation[3][3],
    f32 position[3]);
// Where the instance's root stands: on its parent's bone, its particle or its
// owner object.
void skelmodel_root_placement(i16 instance, i32 depth, skelmodel_placement *out);
// A model coordinate (world units / 512) in world units, saturated; the
// fallback when it is not finite.
i32 skelmodel_world_units(f32 value, i32 fallback);

// For q = (x, y, z, w): the 3 × 3 rotation, row by row, as f32.
void quaternion_to_matrix(f32 out[3][3], const f32 q[4]);
