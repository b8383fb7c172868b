// Drawing skeletal model instances: each frame's poses from the tick pose and
// the bone physics, the adaptive detail, skinning, vertex lighting, batches,
// ground shadows and picking rays.
#pragma once

#include "platform/basic_types.h"

// Per drawn frame: the tick reads none of it.

// Start of a drawn frame: the per-frame transform pool is handed out from its
// first record again and the skins' draw list emptied.
void start_skelmodel_frame();
// End of a drawn frame.
void end_skelmodel_frame();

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
