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

// ---- drawing (per drawn frame; the tick reads none of it) ----

// The detail settings: scale 1.0..64.0, the measured rate, the last sample
// (frame-counter units of 1/30 s) and the frames since, the 64-entry table.
struct skelmodel_detail_settings {
    f32 scale;
    i32 rate;
    i32 last_sample;
    i32 frames;
    u16 table[64];
};
const skelmodel_detail_settings *get_skelmodel_detail_settings();
// New map: the scale from the display options' detail setting.
void reset_skelmodel_detail();
void set_skelmodel_detail_scale(f32 scale);
// Once per drawn frame: the adaptive detail rule, at the frame counter now.
void update_detail_scale();
void update_detail_scale_at(i32 now);

// Each frame's bone records: an instance takes bone count + 1 of them.
constexpr i32 SKELMODEL_TRANSFORM_POOL_SIZE = 8192;
// Start of a drawn frame: the pool from its first record, the skins' draw
// list emptied, the camera taken from the view being drawn.
void reset_skelmodel_frame_pool();
i32 get_skelmodel_transform_pool_used();
// Where the camera is (world units / 512) and the direction it looks along
// (16384 = 1.0); the frame start sets them from the view.
void set_skelmodel_camera(const f32 position[3], const i32 axis[3]);

// Poses the instance (its parent first) once per frame and chooses its
// detail; an instance the pool cannot hold is not drawn this frame.
void pose_skelmodel(i16 instance);
// The posed record of a bone (-1: the root placement) as a 3 x 3 rotation
// row by row then a translation, in model units; none when not posed.
const f32 *get_skelmodel_bone_transform(i16 instance, i16 bone);

struct skmd_block_view;
struct skmd_lod_view;
struct skmd_lod_entry;
// The level of detail drawn for a detail of 0..256: its index, and the
// vertex count n through vertex_count.
i32 choose_skelmodel_lod(const skmd_block_view *view, u16 detail, bool pn_triangles, i32 *vertex_count);
// Skins the LOD's first n vertices through the bone records (twelve f32
// each) and writes its triangles as indices from first_vertex, in their
// stored order with keep_winding, else with the last two exchanged; the
// count of triangles.
i32 skin_skelmodel_lod(const f32 *transforms, i32 bone_count, const skmd_lod_view &lod, const skmd_lod_entry &entry,
    i32 n, f32 *positions, i32 position_stride, f32 *normals, i32 normal_stride, u16 *indices, i32 first_vertex,
    bool keep_winding);

// A local light as the vertex lighting sees it: position (model units),
// falloff p - q |D|^2, and its 65-entry colour ramp.
struct skelmodel_vertex_light {
    f32 position[3];
    f32 p, q;
    const u32 *ramp;
};
// Vertex colours from the global light's ramps and up to three local lights;
// the fourth byte is the opacity. Strides count f32 (positions, normals) and
// bytes (colours).
void light_skelmodel_vertices(const f32 *positions, i32 position_stride, const f32 *normals, i32 normal_stride,
    i32 count, const skelmodel_vertex_light *lights, i32 light_count, u8 opacity, u8 *colours, i32 colour_stride);

struct skelmodel_draw_item;
// Draws the items whose instance flags masked by mask equal value, grouped by
// skin; the first call in a frame groups the whole list. Pass 0 is the
// unblended one of the instances without flag 0x80.
void draw_skelmodel_list(i16 pass, u16 mask, u16 value, const skelmodel_draw_item *items, i32 count);
// The same over the frame's model draw list.
void draw_skelmodels(i16 pass, u16 mask, u16 value);

// The ground shadow of a drawn instance without flag 0x80: one strip per bone
// with a shadow axis, from its shadow start to its end along that axis,
// thrown onto the owner's ground height along the global light (world
// units; half width s x the bone's shadow width). The count written; none
// without an owner object or a pose this frame.
struct skelmodel_shadow_strip {
    i32 start_x, start_y;
    i32 end_x, end_y;
    f32 half_width;
};
i32 add_skelmodel_shadow(i16 instance, skelmodel_shadow_strip *strips, i32 maximum);

// Distance along the ray (world units) to the owner object's upright
// cylinder, SKELMODEL_RAY_NO_HIT when it misses or there is no owner object.
f32 skelmodel_ray_distance(i16 instance, const f32 origin[3], const f32 direction[3]);
constexpr f32 SKELMODEL_RAY_NO_HIT = 1.0e30f;
