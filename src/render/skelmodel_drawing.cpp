/*
 * Poses, skins, lights and draws skeletal model instances, once per drawn frame. The frame start
 * empties a shared transform pool and takes the camera; posing then writes each instance's bone
 * records there, parent before child, and sets its detail from its distance along the view.
 * Drawing turns that detail into a vertex count, skins and lights the vertices on the CPU into
 * static batch arrays, and flushes them to OpenGL when the skin, the sidedness or the room left
 * demands it. Local light lookup and ground shadows read the same pool records, so they need a
 * pose from the current frame. All working memory is file-level state, so these calls must not run
 * in parallel.
 */
#include "render/skelmodel_drawing.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/data_arrays.h"
#include "foundation/system.h"
#include "interface/game_preferences.h"
#include "render/bone_physics.h"
#include "render/frame.h"
#include "world/global_light.h"
#include "render/ground_shadow_decal.h"
#include "render/opengl_frame.h"
#include "render/opengl_state.h"
#include "render/skins.h"
#include "world/texture_stacks.h"
#include "world/local_lights.h"
#include "render/local_light_drawing.h"
#include "world/objects.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_pose.h"

// Everything here is drawn-only: the pool, the detail and the poses are
// never read by the tick.

namespace {

// Batch indices are u16, so this may not grow past 65536.
constexpr i32 BATCH_VERTICES = 4096;
constexpr i32 BATCH_INDICES = 3 * 16384;
constexpr u16 DISPLAY_ADAPTIVE_DETAIL = 0x100;

// Each posed instance takes a consecutive run: its root placement, then its bones. bone_transforms
// names the first bone, so the root is always one record before it.
skelmodel_placement transform_pool[SKELMODEL_TRANSFORM_POOL_SIZE];
i32 transform_pool_used = 0;
// Starts at 1 so that the zeroed posed_frame entries read as not posed.
u32 pose_frame = 1;
// The pose_frame value at which each instance was last tried. Comparing stamps spares clearing the
// array every frame.
u32 posed_frame[MAXIMUM_SKELMODELS];
bool frame_grouped = false;
// Instances with no skin, or whose skin refused the draw item; they are drawn after the skinned
// ones.
i16 untextured_items[MAXIMUM_SKELMODELS];
i32 untextured_count = 0;

f32 camera_position[3] = {0, 0, 0};  // world units
i32 camera_axis[3] = {0, 0, 0};      // the direction looked along, 16384 = 1.0

skelmodel_detail_settings detail = {1.0f, 0, -1000, 0, {}};

// The layout is shared by hand with its users: positions step by 4 floats, colours by 16 bytes,
// and the OpenGL arrays by 16 bytes.
struct batch_vertex {
    f32 position[3];
    u8 color[4];
};
static_assert(sizeof(batch_vertex) == 16);
batch_vertex batch_vertices[BATCH_VERTICES];
// Summed normals, not of unit length; each reader normalizes them. The fourth float only pads the
// stride.
f32 batch_normals[BATCH_VERTICES][4];
f32 batch_uv[BATCH_VERTICES][2];
// Filled only while batch_shines is set.
f32 batch_sphere_uv[BATCH_VERTICES][2];
bool batch_shines = false;
u16 batch_indices[BATCH_INDICES];
i32 batch_vertex_count = 0, batch_index_count = 0;
i16 batch_slot = NONE;
bool batch_two_sided = false;
bool batch_open = false;
bool batch_opaque = true;

// Scratch for skinning, one array per coordinate. It holds position and normal contributions
// alike, indexed by the LOD's weight references.
f32 transformed_quads[3][MAXIMUM_QUAD_VERTICES];
u16 remap[MAXIMUM_LOD_VERTICES];

// Full detail up to the scale, then falling with distance. With scale 16, entries 0 to 15 are 256,
// entry 32 is 128 and entry 63 is 65. Entry 0 never reaches the division, because the scale is
// kept at 1 or more.
void rebuild_detail_table()
{
    for (i32 i = 0; i < 64; i++)
        detail.table[i] = f32(i) < detail.scale ? 256 : u16(std::lround(256.0 * detail.scale / i));
}

// k counts from the first bone, so -1 gives the root placement. The range tested is the part of
// the pool in use, not the model's own bones, so k must belong to the model.
const skelmodel_placement *pool_record(i16 first, i32 k)
{
    const i32 index = first + k;
    return index >= 0 && index < transform_pool_used ? &transform_pool[index] : nullptr;
}

}  // namespace

void reset_skelmodel_detail()
{
    const display_options *options = get_display_options();
    const f32 setting = options ? f32(options->model_detail) : 100.0f;
    // Maps a setting of 0..100 onto the scale: 100 gives 64, 50 gives about 32.3, and 0 gives
    // 0.63, which is raised to 1. Missing options count as 100.
    detail.scale = std::clamp((setting + 1.0f) * 64.0f / 101.0f, 1.0f, 64.0f);
    // Far enough back that the first sample sees a gap of over 150 units and only starts a new
    // window, without measuring a rate.
    detail.last_sample = -1000;
    detail.frames = 0;
    rebuild_detail_table();
}

const skelmodel_detail_settings *get_skelmodel_detail_settings() { return &detail; }

void set_skelmodel_detail_scale(f32 scale)
{
    detail.scale = std::clamp(scale, 1.0f, 64.0f);
    rebuild_detail_table();
}

// Counts a frame on each call and closes the window once more than 15 units have passed. Ten
// frames in 16 units give 30 * 10 / 16 = 18 frames a second. Rates from 15 to 30 leave the scale
// alone, so it does not swing back and forth around one threshold.
void update_detail_scale_at(i32 now)
{
    detail.frames++;
    const i32 elapsed = now - detail.last_sample;
    if (elapsed <= 15) return;
    detail.last_sample = now;
    // A gap of five seconds or more says nothing about drawing speed, so it changes neither rate
    // nor scale; the frame count still starts again below.
    if (elapsed < 150) {
        detail.rate = 30 * detail.frames / elapsed;
        const display_options *options = get_display_options();
        if (options && (options->options & DISPLAY_ADAPTIVE_DETAIL)) {
            if (detail.rate < 15) {
                detail.scale = std::max(detail.scale * 0.66f, 1.0f);
                rebuild_detail_table();
            } else if (detail.rate >= 31) {
                // The factor is 1 / 0.66, so one step up undoes one step down, except where a
                // limit cut the step short.
                detail.scale = std::min(detail.scale * 1.5151515f, 64.0f);
                rebuild_detail_table();
            }
        }
    }
    detail.frames = 0;
}

// Milliseconds to units of 1/30 s: 1000 becomes 30. The product is taken in 64 bits so that the
// multiplication by 30 does not wrap a 32-bit count.
void update_detail_scale() { update_detail_scale_at(i32(u64(machine_tick_count()) * 30 / 1000)); }

void set_skelmodel_camera(const f32 position[3], const i32 axis[3])
{
    for (i32 i = 0; i < 3; i++) camera_position[i] = position[i], camera_axis[i] = axis[i];
}

void reset_skelmodel_frame_pool()
{
    transform_pool_used = 0;
    // Makes every instance unposed at once. Their bone_transforms still hold last frame's indices,
    // which is why readers outside the drawing path compare posed_frame as well.
    pose_frame++;
    frame_grouped = false;
    untextured_count = 0;
    start_skin_frame();
    // Dividing by 512 brings the camera into the units of the pool's translations. Without a view
    // the previous camera stays in force.
    if (const render_view *view = render_get_view()) {
        const f32 position[3] = {f32(view->camera.x) / 512.0f, f32(view->camera.y) / 512.0f,
                                 f32(view->camera.z) / 512.0f};
        const i32 axis[3] = {view->forward.i, view->forward.j, view->forward.k};
        set_skelmodel_camera(position, axis);
    }
}

i32 get_skelmodel_transform_pool_used() { return transform_pool_used; }

// Poses the parent chain first, then this instance, and leaves bone_transforms at NONE whenever it
// gives up. Callers test that field rather than a return value.
static void pose_tree(i16 instance, i32 depth)
{
    skelmodel *model = get_skelmodel(instance);
    if (!model || posed_frame[instance] == pose_frame || depth > SKELMODEL_MAXIMUM_TREE_DEPTH) return;
    // Stamped before any work, so a failed instance is not tried again this frame and a loop of
    // parents ends instead of recursing.
    posed_frame[instance] = pose_frame;
    model->bone_transforms = NONE;
    const skmd_block_view *view = skelmodel_block(model);
    if (!view) return;
    const i32 bones = view->header->bone_count;
    // A full pool skips the instance for this frame.
    if (transform_pool_used + bones + 1 > SKELMODEL_TRANSFORM_POOL_SIZE) return;

    skelmodel_placement root;
    const skelmodel *parent = get_skelmodel(model->parent);
    if (parent) {
        pose_tree(model->parent, depth + 1);
        // The child hangs from the parent's bone record; when that cannot be found it falls back
        // to the parent's root record, and with neither it stays unposed.
        const skelmodel_placement *at = pool_record(parent->bone_transforms, model->parent_bone);
        if (parent->bone_transforms == NONE || !at) at = pool_record(parent->bone_transforms, -1);
        if (!at) return;
        root = *at;
        // Only the rotation takes the child's scale. The translation is the attachment point and
        // must stay where the parent's bone is.
        for (i32 i = 0; i < 3; i++)
            for (i32 j = 0; j < 3; j++) root.rotation[i][j] *= model->scale;
    } else {
        skelmodel_root_placement(instance, 0, &root);
    }
    const object_data *owner = parent ? nullptr : skelmodel_owner_object(model);
    // Mirroring along one axis turns the model inside out, while mirroring along both is just a
    // half turn, hence the exclusive or. A child has no owner here, so its flag is cleared.
    const bool mirrored = owner && (((owner->flags & OBJECT_MIRRORED_X) != 0) != ((owner->flags & OBJECT_MIRRORED_Y) != 0));
    model->flags = u16(mirrored ? model->flags | SKELMODEL_MIRRORED : model->flags & ~SKELMODEL_MIRRORED);

    // With 100 records used and 20 bones, the root goes to record 100, the bones to 101..120, and
    // the used count becomes 121.
    const i32 first = transform_pool_used + 1;
    transform_pool[first - 1] = root;
    // A model thrown about by its pooled record takes the record's pose; one
    // whose record is gone poses from its animation.
    static f32 physics_pose[1 + 99][12];
    // The static buffer holds 100 slots, root included, so larger skeletons always pose from their
    // animation.
    const i32 physics_slots = (model->flags & SKELMODEL_BONE_PHYSICS) && bones + 1 <= 100
                                  ? apply_bone_physics(instance, physics_pose, bones + 1)
                                  : 0;
    // The physics pose is taken whole or not at all: any other slot count falls through to the
    // animation. Each slot is nine rotation values row by row, then the translation.
    if (physics_slots == bones + 1) {
        for (i32 k = 0; k <= bones; k++) {
            skelmodel_placement &out = transform_pool[first - 1 + k];
            for (i32 i = 0; i < 3; i++) {
                for (i32 j = 0; j < 3; j++) out.rotation[i][j] = physics_pose[k][3 * i + j];
                out.translation[i] = physics_pose[k][9 + i];
            }
        }
        // The distance below is measured from root, so it must follow the physics pose too.
        root = transform_pool[first - 1];
    } else {
        for (i32 k = 0; k < bones; k++) {
            const skmd_bone &bone = view->bones[k];
            // Bones are composed in stored order, so only a parent with a lower index already has
            // its record. A bone with any other parent value hangs from the root.
            const skelmodel_placement &p = bone.parent >= 0 && bone.parent < k ? transform_pool[first + bone.parent] : root;
            f32 rotation[3][3], position[3];
            skelmodel_bone_pose(model, instance, bone, rotation, position);
            compose_skelmodel_placement(&transform_pool[first + k], p, rotation, position);
        }
    }
    // The records are claimed only once they are filled. The pool's 8192 records keep the index
    // within i16.
    transform_pool_used = first + bones;
    model->bone_transforms = i16(first);

    // The distance along the view, in model units (512 world units): 64-bit,
    // as a far model times the axis overflows 32 bits.
    i64 along = 0;
    for (i32 i = 0; i < 3; i++)
        along += i64(camera_axis[i]) * i64(std::llround((root.translation[i] - camera_position[i]) * 512.0f));
    // The axis carries a factor of 2^14 and the distance one of 2^9, so shifting by 23 leaves
    // whole model units. Ten units straight ahead give 16384 * 5120 >> 23 = 10. Anything behind
    // the camera counts as 0, anything past 63 as 63.
    const i64 d = std::clamp<i64>(along >> 23, 0, 63);
    model->detail = detail.table[d];
}

void pose_skelmodel(i16 instance) { pose_tree(instance, 0); }

// Points straight into the pool, so the record holds only until the next frame start hands the
// pool out again.
const f32 *get_skelmodel_bone_transform(i16 instance, i16 bone)
{
    const skelmodel *model = get_skelmodel(instance);
    if (!model || model->bone_transforms == NONE || posed_frame[instance] != pose_frame) return nullptr;
    const skelmodel_placement *record = pool_record(model->bone_transforms, bone);
    return record ? &record->rotation[0][0] : nullptr;
}

// Works in two steps: the detail gives a vertex count, then the first LOD of the wanted kind whose
// range holds that count is taken. The header must have at least one LOD, because LOD 0 is the
// last resort.
i32 choose_skelmodel_lod(const skmd_block_view *view, u16 detail_value, bool pn_triangles, i32 *vertex_count)
{
    const skmd_block_header *header = view->header;
    const i32 lowest = std::min<i32>(header->lowest_vertex_count, header->vertex_count);
    // Interpolates between the lowest and the full count: with 100 and 500, a detail of 128 gives
    // 100 + (128 * 400 >> 8) = 300. That position, less the lowest count, then indexes
    // real_vertex_counts, which replaces it with the count to use.
    const i32 position = lowest + ((i32(detail_value) * (header->vertex_count - lowest)) >> 8);
    i32 n = view->real_vertex_counts[std::clamp(position, lowest, i32(header->vertex_count)) - lowest];
    n = std::clamp(n, lowest, i32(header->vertex_count));
    i32 last_match = NONE;
    for (i32 k = 0; k < header->lod_count; k++) {
        const skmd_lod_entry &entry = header->lods[k];
        if (bool(view->lods[k].header->flags & SKMD_LOD_PN_TRIANGLES) != pn_triangles) continue;
        last_match = k;
        if (n >= entry.first_collapsible && n <= entry.vertex_count) {
            *vertex_count = n;
            return k;
        }
    }
    // No range held n: the last LOD of the wanted kind serves, or LOD 0 when there is none, and n
    // is forced into its range so that skinning never gets a count the LOD cannot supply.
    const i32 k = last_match == NONE ? 0 : last_match;
    *vertex_count = std::clamp<i32>(n, header->lods[k].first_collapsible, header->lods[k].vertex_count);
    return k;
}

// Works in three passes: transform every weighted vertex by its bone, sum these into the first n
// positions and normals, then emit triangles through the collapse map. It uses the static scratch
// arrays, so the results must be written out before the next call.
i32 skin_skelmodel_lod(const f32 *transforms, i32 bone_count, const skmd_lod_view &lod, const skmd_lod_entry &entry,
    i32 n, f32 *positions, i32 position_stride, f32 *normals, i32 normal_stride, u16 *indices, i32 first_vertex,
    bool keep_winding)
{
    // Transform pass: each bone's quad vertices through its transform.
    i32 i = 0;
    for (i32 k = 0; k < bone_count; k++) {
        const i32 c = lod.weights_per_bone[k];
        if (c == 0) continue;
        // The records are read as twelve packed floats, so skelmodel_placement must stay rotation
        // first, then translation, without padding. The fourth quad component scales the
        // translation; an entry with 0 there is rotated only.
        const f32 *r = transforms + 12 * k;
        for (i32 m = 0; m < c; m++) {
            const f32 *q = lod.quad_vertices + 4 * (i + m);
            for (i32 j = 0; j < 3; j++)
                transformed_quads[j][i + m] = (q[0] * r[3 * j] + q[1] * r[3 * j + 1]) + (q[2] * r[3 * j + 2] + q[3] * r[9 + j]);
        }
        // Each bone's run is padded to a multiple of four: 5 entries take 8 places. The weight
        // references count the padding, so dropping it would shift every later bone.
        i += (c + 3) & ~3;
    }
    // Sum pass: positions first, then normals, r references each.
    const u16 *reference = lod.weight_references;
    // The reference stream has no index; it is read strictly in vertex order. A vertex with 2
    // references uses 4 entries, two for the position and two for the normal. Vertices past n come
    // later in the stream and are never read.
    for (i32 v = 0; v < n; v++) {
        const i32 r = lod.reference_counts[v];
        f32 *position = positions + v * position_stride, *normal = normals + v * normal_stride;
        for (i32 j = 0; j < 3; j++) position[j] = normal[j] = 0.0f;
        for (i32 m = 0; m < r; m++, reference++)
            for (i32 j = 0; j < 3; j++) position[j] += transformed_quads[j][*reference];
        for (i32 m = 0; m < r; m++, reference++)
            for (i32 j = 0; j < 3; j++) normal[j] += transformed_quads[j][*reference];
    }
    // Collapsed vertices stand for the vertex they collapse to (always lower).
    const i32 a = entry.first_collapsible, b = entry.vertex_count;
    for (i32 v = 0; v < n; v++) remap[v] = u16(v);
    // Ascending order resolves chains in one pass. With n = 10, if 11 collapses to 4 and 12 to 11,
    // then 11 maps to 4 first and 12 picks up that 4.
    for (i32 v = std::max(n, a); v < b; v++) remap[v] = remap[lod.edge_collapse[v - a]];
    for (i32 v = n; v < a; v++) remap[v] = u16(v);
    i32 emitted = 0;
    for (i32 t = 0; t < lod.header->triangle_count; t++) {
        // A triangle that needs more vertices than n is left out, so the emitted count can be well
        // below triangle_count.
        if (lod.min_vertices[t] > n) continue;
        const u16 *corner = lod.triangles + 3 * t;
        u16 *out = indices + 3 * emitted++;
        // first_vertex shifts the indices to where this instance starts in the shared batch.
        // Exchanging the last two corners reverses the way the triangle faces.
        out[0] = u16(remap[corner[0]] + first_vertex);
        out[1] = u16(remap[corner[keep_winding ? 1 : 2]] + first_vertex);
        out[2] = u16(remap[corner[keep_winding ? 2 : 1]] + first_vertex);
    }
    return emitted;
}

// Adds the three low bytes separately and stops each at 255, so 0xF0 + 0x20 gives 0xFF instead of
// carrying into the next channel. The top byte comes out as 0.
static u32 add_saturated(u32 colour, u32 add)
{
    u32 out = 0;
    for (i32 shift = 0; shift < 24; shift += 8)
        out |= std::min<u32>(((colour >> shift) & 255) + ((add >> shift) & 255), 255) << shift;
    return out;
}

// Sums three global light terms and the local lights per vertex, each looked up in a colour ramp
// and added with saturation. Light order matters, because later lights weigh less.
void light_skelmodel_vertices(const f32 *positions, i32 position_stride, const f32 *normals, i32 normal_stride,
    i32 count, const skelmodel_vertex_light *lights, i32 light_count, u8 opacity, u8 *colours, i32 colour_stride)
{
    const u32 *ramp_0 = get_global_light_ramp(0), *ramp_1 = get_global_light_ramp(1), *ramp_2 = get_global_light_ramp(2);
    const f32 *v1 = get_global_light_vector(), *v2 = get_global_light_second_vector();
    // The weight 1 - k / 3 runs 1, 2/3, 1/3 and would be 0 for a fourth light.
    light_count = std::min(light_count, 3);
    for (i32 v = 0; v < count; v++) {
        const f32 *p = positions + v * position_stride, *raw = normals + v * normal_stride;
        const f32 length = std::sqrt(raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2]);
        // Normals arrive as weighted sums and must be brought to unit length; one that cancels out
        // to zero is taken to point straight up.
        const f32 n[3] = {length > 0 ? raw[0] / length : 0.0f, length > 0 ? raw[1] / length : 0.0f,
                          length > 0 ? raw[2] / length : 1.0f};
        auto ramp_index = [](f32 value) { return i32(std::clamp(value, 0.0f, 64.0f)); };
        // A normal pointing up reads entry 0, a level one entry 31 and one pointing down entry 63.
        // Without this ramp the base colour is white.
        u32 colour = ramp_0 ? ramp_0[ramp_index(31.9f - 31.9f * n[2])] : 0xFFFFFF;
        // The dot product is the ramp index itself, so the light vector carries the scale; a
        // negative result reads entry 0.
        if (ramp_1 && v1) colour = add_saturated(colour, ramp_1[ramp_index(v1[0] * n[0] + v1[1] * n[1] + v1[2] * n[2])]);
        if (ramp_2 && v2) colour = add_saturated(colour, ramp_2[ramp_index(v2[0] * n[0] + v2[1] * n[1] + v2[2] * n[2])]);
        for (i32 k = 0; k < light_count; k++) {
            const skelmodel_vertex_light &light = lights[k];
            const f32 d[3] = {p[0] - light.position[0], p[1] - light.position[1], p[2] - light.position[2]};
            const f32 squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // A light at the vertex has no direction: it adds nothing.
            if (!(squared > 0.0f) || !light.ramp) continue;
            // With p = 64 and q = 4, a squared distance of 4 gives 48 for the first light and 32
            // for the second. At p / q = 16 the falloff reaches zero and stays there.
            const f32 falloff = std::max((1.0f - f32(k) / 3.0f) * (light.p - light.q * squared), 0.0f);
            const f32 facing = std::max((d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / std::sqrt(squared), 0.0f);
            // The ramp has 65 entries whatever the light's coefficients make of the product.
            const f32 index = falloff * facing;
            colour = add_saturated(colour, light.ramp[std::isfinite(index) ? ramp_index(index) : 0]);
        }
        u8 *out = colours + v * colour_stride;
        out[0] = u8(colour), out[1] = u8(colour >> 8), out[2] = u8(colour >> 16), out[3] = opacity;
    }
}

// Up to three local lights reaching the instance's root placement, as the
// vertex lighting takes them; each found adds its pull to direction, when given.
static i32 find_root_lights(const skelmodel *model, skelmodel_vertex_light *out, f32 *direction)
{
    // This tests only that there is a pose, not that it is from this frame; callers must have
    // posed the instance or compared its stamp first.
    if (model->bone_transforms == NONE) return 0;
    const skelmodel_placement &root = transform_pool[model->bone_transforms - 1];
    const world_point3d at = {skelmodel_world_units(root.translation[0], -1), skelmodel_world_units(root.translation[1], -1),
                              skelmodel_world_units(root.translation[2], 0)};
    i16 found[3];
    const i32 count = find_local_lights_at_point(&at, model->radius, found, 3, direction);
    i32 taken = 0;
    for (i32 k = 0; k < count; k++) {
        const applied_local_light *light = get_applied_local_light(found[k]);
        // Lights that cannot be fetched are skipped and the rest packed together, so the result
        // may be lower than the count found.
        if (!light) continue;
        skelmodel_vertex_light &v = out[taken++];
        for (i32 i = 0; i < 3; i++) v.position[i] = light->position[i];
        v.p = light->near_index;
        v.q = light->falloff;
        v.ramp = light->ramp;
    }
    return taken;
}

// Draws the collected triangles with one set of state and empties the batch. Texture, sidedness
// and shine belong to the whole batch, so it must run before any of them changes.
static void flush_batch()
{
    if (!batch_open || batch_index_count == 0) {
        batch_vertex_count = batch_index_count = 0;
        return;
    }
    opengl_texture *texture = get_skin_texture(batch_slot);
    opengl_texture *detail_1 = get_skin_detail_texture(batch_slot, 1);
    // The detail texture goes on unit 0 and the skin multiplies it on unit 1, both with the same
    // coordinates. Without it, unit 1 is cleared so that state from an earlier batch does not
    // carry over.
    if (detail_1 && opengl_has_multitexture()) {
        opengl_set_texture(0, detail_1);
        opengl_set_texture_env(0, GL_BLEND);
        opengl_set_texcoord_array(0, 2, GL_FLOAT, 8, batch_uv);
        opengl_set_texture(1, texture);
        opengl_set_texture_env(1, GL_MODULATE);
        opengl_set_texcoord_array(1, 2, GL_FLOAT, 8, batch_uv);
    } else {
        opengl_set_texture(0, texture);
        opengl_set_texture_env(0, GL_MODULATE);
        if (texture) opengl_set_texcoord_array(0, 2, GL_FLOAT, 8, batch_uv);
        else opengl_clear_texcoord_array(0);
        opengl_set_texture(1, nullptr);
        opengl_clear_texcoord_array(1);
    }
    opengl_set_cull(batch_two_sided ? -1 : GL_CW);
    if (batch_opaque) opengl_set_blend(GL_ONE, GL_ZERO);
    else opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_depth(GL_TRUE, GL_LEQUAL);
    opengl_set_vertex_array(3, GL_FLOAT, 16, &batch_vertices[0].position);
    opengl_set_color_array(4, GL_UNSIGNED_BYTE, 16, &batch_vertices[0].color);
    opengl_clear_normal_array();
    opengl_draw_elements(GL_TRIANGLES, 0, batch_vertex_count - 1, batch_index_count, GL_UNSIGNED_SHORT, batch_indices);
    // Shine: the map mirrored on the skin's shiny texels, added over the model.
    opengl_texture *shine = get_skin_detail_texture(batch_slot, 2);
    opengl_texture *map = opengl_get_map_texture();
    // Draws the same vertices again with depth writes off. Their depths equal those just written,
    // so the less-or-equal test lets them through, and the blend adds the product of shine and
    // map.
    if (batch_shines && shine && map && opengl_has_multitexture()) {
        opengl_set_depth(GL_FALSE, GL_LEQUAL);
        opengl_set_texture(0, shine);
        opengl_set_texture_env(0, GL_REPLACE);
        opengl_set_texcoord_array(0, 2, GL_FLOAT, 8, batch_uv);
        opengl_set_texture(1, map);
        opengl_set_texture_env(1, GL_MODULATE);
        opengl_set_texcoord_array(1, 2, GL_FLOAT, 8, batch_sphere_uv);
        opengl_set_blend(GL_ONE, GL_ONE);
        opengl_draw_elements(GL_TRIANGLES, 0, batch_vertex_count - 1, batch_index_count, GL_UNSIGNED_SHORT,
                             batch_indices);
    }
    opengl_unlock_arrays();
    batch_vertex_count = batch_index_count = 0;
}

// Appends one instance to the batch. The order is fixed: posing sets the detail, the detail sets
// the vertex count, and only then can the room be checked and the arrays filled.
static void draw_instance(i16 instance, i16 slot, u8 opacity)
{
    skelmodel *model = get_skelmodel(instance);
    const skmd_block_view *view = skelmodel_block(model);
    if (!view || view->header->lod_count == 0) return;
    pose_skelmodel(instance);
    if (model->bone_transforms == NONE) return;
    i32 n = 0;
    const i32 k = choose_skelmodel_lod(view, model->detail, false, &n);
    const skmd_lod_view &lod = view->lods[k];
    const skmd_lod_entry &entry = view->header->lods[k];
    const skeletal_model_definition *definition = get_skelmodel_definition(model->definition);
    const bool two_sided = definition && (definition->blocks[model->block].flags & 0x1);
    // An instance too big even for an empty batch is not drawn, since flushing could not make room
    // for it.
    if (n <= 0 || n > BATCH_VERTICES || 3 * i32(lod.header->triangle_count) > BATCH_INDICES) return;
    // The index room is checked against the LOD's full triangle count, because the number really
    // emitted is known only after skinning has written to the array.
    if (!batch_open || slot != batch_slot || two_sided != batch_two_sided || batch_vertex_count + n >= BATCH_VERTICES ||
        batch_index_count + 3 * lod.header->triangle_count > BATCH_INDICES) {
        flush_batch();
        batch_open = true;
        batch_slot = slot;
        batch_two_sided = two_sided;
        // Decided once per batch, which holds because every instance in it shares the slot and the
        // pass.
        batch_shines = batch_opaque && get_skin_detail_texture(slot, 2) != nullptr;
    }
    const i32 first = batch_vertex_count;
    // Mirroring turns the model inside out: the stored order then faces the
    // other way, unless the block keeps its order for mirrored owners.
    const bool keep_winding = (model->flags & SKELMODEL_MIRRORED) && !two_sided;
    const i32 triangles = skin_skelmodel_lod(&transform_pool[model->bone_transforms].rotation[0][0],
        view->header->bone_count, lod, entry, n, batch_vertices[first].position, 4, batch_normals[first], 4,
        batch_indices + batch_index_count, first, keep_winding);
    skelmodel_vertex_light lights[3];
    const i32 light_count = find_root_lights(model, lights, nullptr);
    light_skelmodel_vertices(batch_vertices[first].position, 4, batch_normals[first], 4, n, lights, light_count,
                             opacity, batch_vertices[first].color, 16);
    if (batch_shines) {
        // Sphere-map coordinates: the view from the camera to the model
        // reflected in each vertex normal.
        const skelmodel_placement &root = transform_pool[model->bone_transforms - 1];
        f32 e[3];
        for (i32 i = 0; i < 3; i++) e[i] = root.translation[i] - camera_position[i];
        const f32 e_length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        // A model exactly at the camera has no view direction; straight down stands in for it.
        for (i32 i = 0; i < 3; i++) e[i] = e_length > 0 ? e[i] / e_length : (i == 2 ? -1.0f : 0.0f);
        for (i32 v = first; v < first + n; v++) {
            const f32 *raw = batch_normals[v];
            const f32 length = std::sqrt(raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2]);
            const f32 normal[3] = {length > 0 ? raw[0] / length : 0.0f, length > 0 ? raw[1] / length : 0.0f,
                                   length > 0 ? raw[2] / length : 1.0f};
            const f32 facing = normal[0] * e[0] + normal[1] * e[1] + normal[2] * e[2];
            // Reflects the view vector e in the normal. For e = (0, 0, -1) and an upward normal, r
            // is (0, 0, 1), size is 2 and both coordinates are 0.
            const f32 r[3] = {e[0] - 2 * facing * normal[0], e[1] - 2 * facing * normal[1], e[2] - 2 * facing * normal[2]};
            const f32 size = std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
            // When r is exactly (0, 0, -1) the size is zero, and the coordinates become 0 instead
            // of dividing by it. The results are centred on 0, not on 0.5.
            const f32 m = size > 0 ? 0.5f / size : 0.0f;
            batch_sphere_uv[v][0] = r[0] * m;
            batch_sphere_uv[v][1] = r[1] * m;
        }
    }
    if (!(model->flags & SKELMODEL_BLENDED)) {
        // The model's shadow goes to this frame's ground decals, drawn after
        // this pass.
        static skelmodel_shadow_strip strips[256];
        const i32 count = add_skelmodel_shadow(instance, strips, 256);
        for (i32 i = 0; i < count; i++)
            add_shbl_decal_strip({strips[i].start_x, strips[i].start_y}, {strips[i].end_x, strips[i].end_y},
                                 i32(std::lround(strips[i].half_width)));
    }
    // Vertices keep their numbers at every detail, so the first n coordinates of the block fit
    // whichever LOD was chosen.
    for (i32 v = 0; v < n; v++) batch_uv[first + v][0] = view->uv[2 * v], batch_uv[first + v][1] = view->uv[2 * v + 1];
    // The counts move on last: until here, first still marks where this instance's vertices were
    // written.
    batch_vertex_count += n;
    batch_index_count += 3 * triangles;
}

// Filing the items under their skins happens once a frame; later calls only filter that grouping
// by flags, so their items argument is not read.
void draw_skelmodel_list(i16 pass, u16 mask, u16 value, const skelmodel_draw_item *items, i32 count)
{
    (void)pass;
    if (!frame_grouped) {
        frame_grouped = true;
        for (i32 i = 0; i < count; i++) {
            const skelmodel *model = get_skelmodel(items[i].instance);
            if (!model) continue;
            if (model->skin == NONE || !add_skin_draw_item(model->skin, items[i].instance, items[i].opacity, items[i].edge))
                if (untextured_count < MAXIMUM_SKELMODELS) untextured_items[untextured_count++] = items[i].instance;
        }
    }
    // A pass counts as opaque only when it explicitly selects instances without the blended flag.
    // A mask that ignores the flag is drawn with blending.
    batch_opaque = (mask & SKELMODEL_BLENDED) && !(value & SKELMODEL_BLENDED);
    // The opaque pass cuts out texels at half alpha or below, while blended passes drop only fully
    // transparent ones.
    opengl_set_alpha_test(GL_GREATER, batch_opaque ? 0.5f : 0.0f);
    opengl_set_pn_triangles(false);
    // Makes the first instance open a new batch, even if its skin equals that of the last batch in
    // the previous pass.
    batch_open = false;
    batch_vertex_count = batch_index_count = 0;
    auto wanted = [&](i16 instance) {
        const skelmodel *model = get_skelmodel(instance);
        return model && (model->flags & mask) == value;
    };
    i16 slots[MAXIMUM_SKIN_SLOTS < 4096 ? MAXIMUM_SKIN_SLOTS : 4096];
    const i32 slot_total = get_skin_draw_slots(slots, i32(sizeof(slots) / sizeof(slots[0])));
    // Walking skin by skin keeps instances of one skin next to each other, so they can share
    // batches.
    for (i32 s = 0; s < slot_total; s++)
        for (i32 item = first_skin_draw_item(slots[s]); item != NONE; item = get_skin_draw_item(item)->next) {
            const skin_draw_item *record = get_skin_draw_item(item);
            if (wanted(record->instance)) draw_instance(record->instance, slots[s], get_skelmodel(record->instance)->opacity);
        }
    for (i32 i = 0; i < untextured_count; i++)
        if (wanted(untextured_items[i])) draw_instance(untextured_items[i], NONE, get_skelmodel(untextured_items[i])->opacity);
    // Draws the last batch, which no following instance would push out.
    flush_batch();
    batch_open = false;
}

void draw_skelmodels(i16 pass, u16 mask, u16 value)
{
    const skelmodel_draw_item *items = nullptr;
    const i32 count = get_queued_skelmodels(&items);
    draw_skelmodel_list(pass, mask, value, items, count);
}

// Tests the owner's upright cylinder, not the triangles, and needs no pose. The result counts in
// lengths of direction, so it is a true distance only for a unit vector.
f32 skelmodel_ray_distance(i16 instance, const f32 origin[3], const f32 direction[3])
{
    const skelmodel *model = get_skelmodel(instance);
    const object_data *object = skelmodel_owner_object(model);
    const skmd_block_view *view = skelmodel_block(model);
    if (!object || !view) return SKELMODEL_RAY_NO_HIT;
    // An object scale of 256 means 1.0. The extents are the radius, the reach below the position
    // and the reach above it.
    const f32 scale = f32(object->scale) / 256.0f;
    const f32 radius = f32(view->header->extents[0]) * scale;
    const f32 low = f32(object->position.z) - f32(view->header->extents[1]) * scale;
    const f32 high = f32(object->position.z) + f32(view->header->extents[2]) * scale;
    const f32 cx = origin[0] - f32(object->position.x), cy = origin[1] - f32(object->position.y);
    // Where the ray enters the infinite cylinder, then whether that point or
    // the cap it crosses lies between the heights.
    const f32 a = direction[0] * direction[0] + direction[1] * direction[1];
    f32 best = SKELMODEL_RAY_NO_HIT;
    // A vertical ray never crosses the side, so it is left to the caps.
    if (a > 0.0f) {
        const f32 b = 2.0f * (cx * direction[0] + cy * direction[1]);
        const f32 c = cx * cx + cy * cy - radius * radius;
        const f32 discriminant = b * b - 4.0f * a * c;
        if (discriminant >= 0.0f) {
            // The smaller root is the entry point. From 10 units away along x with radius 2: a =
            // 1, b = -20, c = 96, the discriminant is 16 and t = (20 - 4) / 2 = 8.
            const f32 t = (-b - std::sqrt(discriminant)) / (2.0f * a);
            const f32 z = origin[2] + t * direction[2];
            if (t >= 0.0f && z >= low && z <= high) best = t;
        }
    }
    if (direction[2] != 0.0f)
        for (const f32 cap : {low, high}) {
            const f32 t = (cap - origin[2]) / direction[2];
            const f32 x = cx + t * direction[0], y = cy + t * direction[1];
            if (t >= 0.0f && x * x + y * y <= radius * radius && t < best) best = t;
        }
    return best;
}

// Finds one slope for the whole instance from the global and local lights, then slides both ends
// of each bone's shadow segment along it to the ground.
i32 add_skelmodel_shadow(i16 instance, skelmodel_shadow_strip *strips, i32 maximum)
{
    const skelmodel *model = get_skelmodel(instance);
    const skmd_block_view *view = skelmodel_block(model);
    if (!view || (model->flags & SKELMODEL_BLENDED) || model->bone_transforms == NONE ||
        posed_frame[instance] != pose_frame)
        return 0;
    // The owner is the tree's: children carry none of their own.
    f32 scale = 614.4f * view->header->default_scale;
    // Climbs to the top of the tree, multiplying in each ancestor's default scale, since the
    // owner's position and scale are found only there.
    i16 root = instance;
    for (i32 depth = 0; depth < SKELMODEL_MAXIMUM_TREE_DEPTH; depth++) {
        const skelmodel *record = get_skelmodel(root);
        if (!record || record->parent == NONE) break;
        root = record->parent;
        if (const skmd_block_view *parent_view = skelmodel_block(get_skelmodel(root)))
            scale *= parent_view->header->default_scale;
    }
    const object_data *owner = skelmodel_owner_object(get_skelmodel(root));
    if (!owner) return 0;
    scale *= f32(owner->scale) / 256.0f;
    const f32 ground = f32(owner->position.z) / 512.0f;

    const global_light_definition *light = get_global_light();
    // Without a global light the shadow falls straight down.
    f32 l[3] = {0, 0, -15000.0f};
    if (light)
        for (i32 i = 0; i < 3; i++) l[i] = f32(light->direction[i]) / 65536.0f * 15000.0f;
    skelmodel_vertex_light nearby[3];
    // Called for its effect on l, which nearby lights bend; the lights themselves are not used.
    find_root_lights(model, nearby, l);
    // Keeps the divisor positive when the combined light runs level or upward.
    const f32 down = std::max(-l[2], 0.1f);
    f32 px = l[0] / down, py = l[1] / down;
    // Limits the slope to 1.5 on each axis, shrinking both parts together so that the direction
    // holds: (3, 1) becomes (1.5, 0.5).
    if (std::fabs(px) > 1.5f) {
        const f32 shrink = 1.5f / std::fabs(px);
        px *= shrink, py *= shrink;
    }
    if (std::fabs(py) > 1.5f) {
        const f32 shrink = 1.5f / std::fabs(py);
        px *= shrink, py *= shrink;
    }
    // Moves a point sideways by slope times height: 2 units above the ground with px = 0.2 shifts
    // x by 0.4 units, or about 205 world units. The clamp keeps the value inside the i32 range,
    // where the conversion is defined.
    auto to_ground = [&](const f32 p[3], i32 *x, i32 *y) {
        *x = i32(std::clamp((p[0] + px * (p[2] - ground)) * 512.0f, -2.0e9f, 2.0e9f));
        *y = i32(std::clamp((p[1] + py * (p[2] - ground)) * 512.0f, -2.0e9f, 2.0e9f));
    };
    i32 count = 0;
    for (i32 k = 0; k < view->header->bone_count && count < maximum; k++) {
        const skmd_bone &bone = view->bones[k];
        const u32 axis = (bone.flags >> SKMD_SHADOW_AXIS_SHIFT) & 3;
        // Axis 3 means no shadow. An empty or reversed segment is skipped as well and does not use
        // up a strip.
        if (axis == 3 || !(bone.shadow_start < bone.shadow_end)) continue;
        const skelmodel_placement &pose = transform_pool[model->bone_transforms + k];
        f32 start[3], end[3];
        for (i32 i = 0; i < 3; i++) {
            // Column axis of the rotation is that bone axis after posing, so any scale in the
            // rotation also stretches the segment.
            start[i] = pose.translation[i] + pose.rotation[i][axis] * bone.shadow_start;
            end[i] = pose.translation[i] + pose.rotation[i][axis] * bone.shadow_end;
        }
        skelmodel_shadow_strip &strip = strips[count++];
        to_ground(start, &strip.start_x, &strip.start_y);
        to_ground(end, &strip.end_x, &strip.end_y);
        strip.half_width = scale * bone.shadow_width;
    }
    return count;
}

void start_skelmodel_frame() { reset_skelmodel_frame_pool(); }
// Nothing outlives a frame but the pool, which the next frame starts again.
void end_skelmodel_frame() {}
