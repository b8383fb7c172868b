// Skeletal model instances: the "skelmodels" array, instance trees with their
// attached lights and local projectile groups, bounds and owner extents, bone
// positions and key points for the simulation, and collision with the
// models' collision shapes.
#pragma once

#include "platform/basic_types.h"
#include "foundation/data_arrays.h"
#include "foundation/maths.h"

struct data_array;

// The colour record handed to new_skelmodel: 24 bytes per variant.
struct skelmodel_colors {
    u32 word;
    i32 logo;
    u16 first[4];   // red, green, blue, flags
    u16 second[4];
};
static_assert(sizeof(skelmodel_colors) == 24);

enum : u16 {
    SKELMODEL_MIRRORED = 0x1,
    SKELMODEL_OWNER_OBJECT = 0x2,
    SKELMODEL_OWNER_LOCAL_PROJECTILE = 0x4,
    SKELMODEL_BONE_PHYSICS = 0x8,
    SKELMODEL_KEY_WHILE_TURNING = 0x10,
    SKELMODEL_ANIMATION_ENDED = 0x20,
    SKELMODEL_LOCAL_RANDOM = 0x40,
    SKELMODEL_BLENDED = 0x80,
};

// An element of "skelmodels"; memory only.
struct skelmodel {
    i16 identifier;
    u16 flags;
    i16 owner;
    i16 parent;
    i16 parent_bone;
    i16 pool_record;
    i16 first_child;
    i16 next_sibling;
    i16 previous_sibling;
    i16 first_light;
    i16 first_projectile_group;
    i16 definition;
    i16 block;
    i16 variant;
    i16 skin;

    // animation state
    i16 requested_state;
    i16 animation;
    i16 frame;
    i16 blend_from_animation;
    i16 blend_from_frame;
    i16 death_animation;
    u32 fraction;
    u32 rate;
    f32 blend_weight;
    f32 blend_time;
    u32 changed;
    i32 owner_position[3];
    u16 owner_facing;

    u16 detail;
    f32 scale;
    i16 radius;
    i16 light_radius;
    i32 blast_push[3];
    i16 bone_transforms;   // first record in the per-frame pool, -1
    u8 opacity;
    u8 unused;
    skelmodel_colors colors;  // colors.word is the instance's colour word
};

// "skelmodels" (9830 elements, with identifiers).
extern data_array skelmodel_data_array;
constexpr i16 MAXIMUM_SKELMODELS = 9830;

// Inline: animated units ask for their instance several times a tick.
inline skelmodel *get_skelmodel(i16 instance)
{
    if (instance < 0 || instance >= skelmodel_data_array.high_index) return nullptr;
    return static_cast<skelmodel *>(get_data_array_element(&skelmodel_data_array, instance));
}

// A new instance with its attachments; -1 when the array is full or the model
// is not ready. Choice lists and counter may be none; the counter, when given,
// indexes both lists and advances.
i16 new_skelmodel(i16 definition, i16 *block_choices, i16 *variant_choices, i16 *choice_counter,
    const skelmodel_colors *colors, bool local_random);
// Dresses the instance in new colours (its skin follows them); the colour
// word is kept.
void set_skelmodel_colors(i16 instance, const skelmodel_colors *colors);
// Deletes the instance and its subtree; lights fade out in the world list.
void delete_skelmodel(i16 instance);
void detach_skelmodel(i16 instance);
void attach_skelmodel_to_object(i16 instance, i16 object);
void attach_skelmodel_to_local_projectile(i16 instance, i16 local_projectile);
void attach_skelmodel_to_parent(i16 child, i16 parent, i16 bone);
void update_skelmodel_bounds(i16 instance);
void skelmodel_mark_projectile_groups(i16 instance);
i16 find_skelmodel_in_tree(i16 instance, i16 identifier, i16 definition, bool any_owner, bool match_animation_set);

// World position of a bone at the tick pose (bone -1: the root).
void get_skelmodel_bone_position(world_point3d *out, i16 instance, i16 bone);
void get_skelmodel_attachment_point(i16 instance, i16 attachment, world_point3d *out);
// The attachment bone's offsets from the root (forward, lateral, up), scaled
// like a shape's key point; zero for -1 or none.
void get_skelmodel_attachment_key_point(i16 instance, i16 attachment, world_vector3d *out);

// 1 on a hit: the end moves to the hit point, normal receives 16384 = 1.0.
i32 skelmodel_segment_collision(const world_point3d *start, world_point3d *end, i32 radius,
    world_vector3d *normal, i16 object);
