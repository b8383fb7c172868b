/*
 * Draws lightning bolts as strands of flat quads that face the camera. draw_lightning walks along
 * a bolt's curve, shifts each point at random and hands neighbouring points to queue_band, which
 * adds a quad to a shared vertex batch. A batch is drawn with one texture, so it is flushed when
 * full, around a fork with another texture and at the end of each bolt. Textures are made on first
 * use and kept in slots. reset_lightning_drawing has to run before the first drawing, because it
 * fills the texture corners.
 */
#include "render/lightning_drawing.h"

#include "foundation/data_arrays.h"
#include "foundation/random.h"
#include "render/frame.h"
#include "render/opengl_state.h"
#include "render/texture_stack_drawing.h"
#include "world/texture_stacks.h"
#include "world/lightning.h"
#include "world/mesh.h"
#include "world/objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The drawing's texture slots: (stack, texture) pairs and their textures.
constexpr i32 LIGHTNING_TEXTURE_SLOTS = 8;
struct lightning_texture_slot {
    tag stack_tag;
    i16 texture;
    opengl_texture *made;  // none when the stack's texture could not be made
};
static lightning_texture_slot texture_slots[LIGHTNING_TEXTURE_SLOTS];
static i32 texture_slot_count = 0;

static void empty_texture_slots()
{
    for (i32 i = 0; i < texture_slot_count; i++)
        if (texture_slots[i].made) delete_texture_from_stack(texture_slots[i].made);
    texture_slot_count = 0;
}

// One quad per four vertices: the shared corner table and the vertex buffer.
constexpr i32 LIGHTNING_BATCH_VERTICES = 64;
struct lightning_vertex {
    f32 x, y, z;
    u8 colour[4];
};
// One (u, v) pair per batch vertex, repeating every four vertices, so each quad has to start at a
// multiple of four.
static f32 corner_coordinates[LIGHTNING_BATCH_VERTICES * 2];
static lightning_vertex bolt_vertices[LIGHTNING_BATCH_VERTICES];
static i32 bolt_vertex_count = 0;

void reset_lightning_drawing()
{
    empty_texture_slots();
    bolt_vertex_count = 0;
    static const f32 corners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (i32 i = 0; i < LIGHTNING_BATCH_VERTICES * 2; i++) corner_coordinates[i] = corners[i & 7];
}

void dispose_lightning_drawing() { empty_texture_slots(); }

// Drawing draws from the local generator only.

static opengl_texture *slot_texture(tag stack_tag, i16 texture)
{
    if (texture == NONE) return nullptr;
    for (i32 i = 0; i < texture_slot_count; i++)
        if (texture_slots[i].stack_tag == stack_tag && texture_slots[i].texture == texture) return texture_slots[i].made;
    if (texture_slot_count >= LIGHTNING_TEXTURE_SLOTS) return nullptr;
    lightning_texture_slot &slot = texture_slots[texture_slot_count++];
    slot.stack_tag = stack_tag;
    slot.texture = texture;
    const i16 stack = get_texture_stack(stack_tag, false);
    // A failure is kept as null too, so a stack that is not there is not asked for again in every
    // frame.
    slot.made = stack == NONE ? nullptr : new_texture_from_stack(stack, 0, texture, 8, 8, false, false, true, true, false, 0);
    return slot.made;
}

static void flush_bolt_vertices(opengl_texture *texture)
{
    if (!bolt_vertex_count) return;
    opengl_set_texture(0, texture);
    opengl_set_vertex_array(3, GL_FLOAT, sizeof(lightning_vertex), &bolt_vertices[0].x);
    opengl_set_color_array(4, GL_UNSIGNED_BYTE, sizeof(lightning_vertex), bolt_vertices[0].colour);
    opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, corner_coordinates);
    opengl_draw_arrays(GL_QUADS, 0, bolt_vertex_count, bolt_vertex_count * 3 / 2);
    bolt_vertex_count = 0;
}

struct bolt_frame {
    const render_view *view;
    opengl_texture *texture;
    f32 half_width;       // world units
    u8 colour[4];
};

// A band from a to b facing the camera.
static void queue_band(bolt_frame &frame, const f32 a[3], const f32 b[3])
{
    // The cross product of the band's direction and the view direction is at right angles to both,
    // which turns the flat side to the camera. Its length varies, so it is divided out in scale.
    const f32 along[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const f32 forward[3] = {f32(frame.view->forward.i), f32(frame.view->forward.j), f32(frame.view->forward.k)};
    f32 side[3] = {along[1] * forward[2] - along[2] * forward[1], along[2] * forward[0] - along[0] * forward[2],
        along[0] * forward[1] - along[1] * forward[0]};
    f32 size = std::sqrt(side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
    // A band pointing straight along the view, or one whose ends coincide, has no such direction.
    // The view's right vector stands in, with 16384 taken as its length.
    if (size <= 0) {
        side[0] = frame.view->right.i, side[1] = frame.view->right.j, side[2] = frame.view->right.k;
        size = 16384;
    }
    const f32 scale = frame.half_width / size;
    const f32 *ends[4] = {a, b, b, a};
    // Together with the corner table, this order runs u from a to b and v across the band.
    const f32 signs[4] = {-1, -1, 1, 1};
    if (bolt_vertex_count + 4 > LIGHTNING_BATCH_VERTICES) flush_bolt_vertices(frame.texture);
    for (i32 i = 0; i < 4; i++) {
        lightning_vertex &v = bolt_vertices[bolt_vertex_count++];
        v.x = (ends[i][0] + signs[i] * side[0] * scale) / 512.0f;
        v.y = (ends[i][1] + signs[i] * side[1] * scale) / 512.0f;
        v.z = (ends[i][2] + signs[i] * side[2] * scale) / 512.0f;
        std::memcpy(v.colour, frame.colour, 4);
    }
}

static bool point_in_view(const render_view *view, const f32 p[3])
{
    // The floor matters below zero: -0.5 becomes -1 and so cell -1, where plain truncation would
    // give cell 0.
    const i32 cx = i32(std::floor(p[0])) >> 9, cy = i32(std::floor(p[1])) >> 9;
    return cx >= view->cell_left && cx < view->cell_right && cy >= view->cell_top && cy < view->cell_bottom;
}

// -J/2 .. J/2 from the local generator.
static f32 jitter(i64 amount) { return f32(-amount / 2 + ((i64(local_random()) * amount) >> 16)); }

void draw_lightning(const render_view *view)
{
    if (!view || lightning_data_array.high_index <= 0) return;
    opengl_set_depth(0, GL_LEQUAL);
    // What is added to the picture is scaled by alpha, so lowering a bolt's alpha fades it out.
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE);
    opengl_set_cull(-1);
    opengl_set_alpha_test(GL_ALWAYS, 0.0f);
    opengl_set_texture(1, nullptr);
    opengl_clear_normal_array();
    opengl_set_texture_env(0, GL_MODULATE);
    for (i16 index = 0; index < lightning_data_array.high_index; index++) {
        const lightning_data *bolt = get_lightning(index);
        const lightning_definition *definition = bolt ? get_lightning_definition(bolt) : nullptr;
        if (!definition || bolt->segment_count <= 0) continue;
        const i32 segments = bolt->segment_count;
        const i64 growth = definition->growth;
        const i64 grown = growth * bolt->growth_age;
        // The drawn stretch lies between lowest and grown, with growth as the length of one
        // segment. With growth 100, age 5, extra_length 200 and the flag set, it is 300 to 500, so
        // only the bands ending at k = 4 and 5 pass the test below. Without the flag the bolt
        // stays whole from its start.
        const i64 lowest = (definition->flags & LIGHTNING_DIES_PAST_ITS_LENGTH) ? grown - definition->extra_length : 0;
        i64 extent = 0;
        for (i64 axis : {i64(bolt->end.x) - bolt->start.x, i64(bolt->end.y) - bolt->start.y, i64(bolt->end.z) - bolt->start.z})
            extent = std::max(extent, axis < 0 ? -axis : axis);
        // Two thirds of the average step along the longest axis. An extent of 3072 over 8 segments
        // is 384 a step and gives 256, so points move by up to about 128 either way.
        const i64 amount = 2 * (extent * 256 / segments) / 768;

        bolt_frame frame = {view, slot_texture(definition->texture_stack_tag, definition->texture),
            f32(growth) / 2, {255, 255, 255, 255}};
        if (bolt->state == lightning_fading && definition->fading_time > 0) {
            // With fading_time 10 and state_age 4, 6 is left and alpha is 255 * 6 / 10 = 153. The
            // max keeps an age past the fading time from going negative.
            const i64 left = std::max<i64>(0, definition->fading_time - bolt->state_age);
            frame.colour[3] = u8(255 * left / definition->fading_time);
        }
        opengl_texture *fork_texture = definition->second_texture != NONE
                                           ? slot_texture(definition->texture_stack_tag, definition->second_texture)
                                           : frame.texture;
        const i32 strands = std::max<i16>(definition->strand_count, 1);
        for (i32 strand = 0; strand < strands; strand++) {
            f32 previous[3] = {0, 0, 0};
            for (i32 k = 0; k <= segments; k++) {
                const i64 t = i64(k) * 256 / segments;
                f32 point[3];
                point[0] = f32(lightning_curve_axis(bolt->start.x, bolt->controls[0].x, bolt->controls[1].x, bolt->end.x, t)) + jitter(amount);
                point[1] = f32(lightning_curve_axis(bolt->start.y, bolt->controls[0].y, bolt->controls[1].y, bolt->end.y, t)) + jitter(amount);
                point[2] = f32(lightning_curve_axis(bolt->start.z, bolt->controls[0].z, bolt->controls[1].z, bolt->end.z, t)) + jitter(amount);
                const bool drawn = k > 0 && (k - 1) * growth >= lowest && k * growth <= grown &&
                                   point_in_view(view, previous) && point_in_view(view, point);
                if (drawn) {
                    queue_band(frame, previous, point);
                    if (definition->fork_length > 0 && (local_random() & 3) == 0) {
                        const f32 along[3] = {point[0] - previous[0], point[1] - previous[1], point[2] - previous[2]};
                        const f32 size = std::sqrt(along[0] * along[0] + along[1] * along[1] + along[2] * along[2]);
                        // Stretches the band's direction to fork_length, so the fork carries on
                        // from the band's end. A band of no length leaves only the jitter.
                        const f32 reach = size > 0 ? definition->fork_length / size : 0;
                        const f32 tip[3] = {point[0] + along[0] * reach + jitter(definition->fork_length),
                            point[1] + along[1] * reach + jitter(definition->fork_length),
                            point[2] + along[2] * reach + jitter(definition->fork_length)};
                        // Bands already queued need the main texture, so they are drawn first. The
                        // swap lets queue_band work with the fork's texture, and the second flush
                        // and swap bring the main one back for the next band.
                        if (fork_texture != frame.texture) {
                            flush_bolt_vertices(frame.texture);
                            std::swap(frame.texture, fork_texture);
                            queue_band(frame, point, tip);
                            flush_bolt_vertices(frame.texture);
                            std::swap(frame.texture, fork_texture);
                        } else {
                            queue_band(frame, point, tip);
                        }
                    }
                }
                // Done for points that are not drawn too, so the next band starts from its real
                // neighbour.
                std::memcpy(previous, point, sizeof previous);
            }
        }
        // The next bolt may have another texture, so no vertices are carried over to it.
        flush_bolt_vertices(frame.texture);
    }
}
