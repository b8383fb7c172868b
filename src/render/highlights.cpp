/*
 * Marks a frame's listed objects with coloured squares on the ground and with upright rings that
 * show vitality and energy. The list is emptied and refilled each frame; draw_highlights then
 * turns it into mesh decals, one list per texture and pass, and draws them, while
 * draw_highlight_rings builds quads on the CPU and sends them band by band. Both read the single
 * state below, whose pulse, turn and scroll advance only in build_highlight_decals, so the rings
 * scroll only if the decal passes run. Without a 'sest' stack nothing is built or drawn.
 */
#include "render/highlights.h"

#include "render/main_window.h"

#include <cmath>
#include <cstring>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "render/frame.h"
#include "render/opengl_state.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "render/texture_stack_drawing.h"
#include "world/texture_stacks.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "render/mesh_decals.h"
#include "world/objects.h"
#include "world/terrain.h"

// Object definition flags that ask for highlights.
constexpr u16 OBJECT_DEFINITION_HIGHLIGHT_DECAL = 0x1;
constexpr u16 OBJECT_DEFINITION_VITALITY_RINGS = 0x2;
// Object flags read here.
constexpr u32 OBJECT_PULSING = 0x10000;
constexpr u32 OBJECT_FEEDBACK = 0x80000000u;
// Contains the OBJECT_PULSING bit, so a pulsing unit isn't dimmed by object_opacity.
constexpr u32 OBJECT_FEEDBACK_EXCEPTIONS = 0x40010000u;
// Unit definition flags read here.
constexpr u32 UNIT_DEFINITION_TARGETABLE = 0x800;
constexpr u32 UNIT_DEFINITION_ALTERNATE_DECALS = 0x1000;

constexpr f32 TWO_PI = 6.2831853f;

namespace {
// Objects are kept as indices and looked up again at each use, so no pointer outlives the object
// it names. Entries at or beyond count are stale.
struct highlight_state {
    i16 objects[MAXIMUM_HIGHLIGHTS];
    i32 count = 0;
    bool loaded = false;  // the map has a 'sest' stack
    opengl_texture *textures[HIGHLIGHT_TEXTURES] = {};
    mesh_decal_list lists[HIGHLIGHT_DECAL_TEXTURES][2] = {};
    f32 pulse = 0.0f;
    bool falling = false;
    f32 turn = 0.0f;
    f32 ring_scroll = 0.0f;
    // At -1, a first pass at tick 0 counts as one elapsed tick.
    i32 last_drawn_time = -1;
    f32 ring_cos[HIGHLIGHT_RING_SEGMENTS] = {}, ring_sin[HIGHLIGHT_RING_SEGMENTS] = {};
    // One entry more than there are segments, so the last segment can end at 1.0 instead of
    // running back to 0.
    f32 ring_s[HIGHLIGHT_RING_SEGMENTS + 1] = {};
    bool choosing_target = false;
    bool told_no_texture = false;
} highlights;
}

void clear_highlights() { highlights.count = 0; }

void add_highlight(i16 object_index)
{
    if (highlights.count >= MAXIMUM_HIGHLIGHTS) return;
    highlights.objects[highlights.count++] = object_index;
}

i32 get_highlight_count() { return highlights.count; }
void set_highlight_targeting(bool choosing_target) { highlights.choosing_target = choosing_target; }

const mesh_decal_list *get_highlight_decal_list(i32 texture, i32 pass)
{
    if (texture < 0 || texture >= HIGHLIGHT_DECAL_TEXTURES || pass < 0 || pass > 1) return nullptr;
    return &highlights.lists[texture][pass];
}

highlight_animation get_highlight_animation()
{
    return {highlights.pulse, highlights.falling, highlights.turn, highlights.ring_scroll, highlights.last_drawn_time};
}

void load_highlight_textures()
{
    highlights.count = 0;
    highlights.told_no_texture = false;
    highlights.last_drawn_time = -1;
    highlights.pulse = 0.0f;
    highlights.falling = false;
    // Done before the stack is looked up, so the lists are valid and empty on a map without 'sest'
    // too.
    for (auto &pair : highlights.lists)
        for (mesh_decal_list &list : pair) {
            initialize_mesh_decal_list(&list);
            list.texture = nullptr;
        }
    const i16 stack = get_texture_stack('sest', false);
    highlights.loaded = stack != NONE;
    if (!highlights.loaded) return;
    for (i16 t = 0; t < HIGHLIGHT_TEXTURES; t++) {
        // Loaded again without an end of map between: the old records go.
        if (highlights.textures[t]) delete_texture_from_stack(highlights.textures[t]);
        // The ground decals' shapes are clear at their edges, and the decal
        // covers whole cells beyond its square: clamped, the texture shows
        // once in the square and clear around it, where repeated it would
        // tile the cells. The rings' textures scroll, so they repeat.
        const bool repeat = t >= HIGHLIGHT_DECAL_TEXTURES;
        highlights.textures[t] = new_texture_from_stack(stack, 0, t, 0, 4, false, repeat, true, true, false, 0);
    }
    // The lists draw with the stack's textures; none draws nothing.
    for (i32 t = 0; t < HIGHLIGHT_DECAL_TEXTURES; t++)
        for (mesh_decal_list &list : highlights.lists[t]) list.texture = highlights.textures[t];
    highlights.turn = 0.0f;
    highlights.ring_scroll = 0.0f;
    for (i32 k = 0; k < HIGHLIGHT_RING_SEGMENTS; k++) {
        // Steps of 36 degrees: k = 5 gives pi, the point opposite the first.
        const f32 a = f32(k) * 0.2f * 3.14159265f;
        highlights.ring_cos[k] = std::cos(a);
        highlights.ring_sin[k] = std::sin(a);
        highlights.ring_s[k] = f32(k) * 0.1f;
    }
    highlights.ring_s[HIGHLIGHT_RING_SEGMENTS] = 1.0f;
}

void free_highlight_textures()
{
    highlights.count = 0;
    // The lists go before the textures, because each list points at one of them.
    for (auto &pair : highlights.lists)
        for (mesh_decal_list &list : pair) {
            delete_mesh_decal_list(&list);
            list.texture = nullptr;
        }
    for (opengl_texture *&texture : highlights.textures) {
        if (texture) delete_texture_from_stack(texture);
        texture = nullptr;
    }
    highlights.loaded = false;
}

// Logs once per map, not once per frame; load_highlight_textures clears the flag.
static void tell_no_texture()
{
    if (highlights.told_no_texture) return;
    highlights.told_no_texture = true;
    log_message(__FILE__, __LINE__, "a highlight texture of 'sest' could not be made; it is not drawn");
}

static i32 current_game_time() { return game_globals ? i32(game_globals->game_time) : 0; }

static u8 opacity_byte(f32 value)
{
    // Written as a negated comparison so that NaN also gives 0; converting NaN or a negative
    // number to u8 would be undefined. Fractions are cut off: 42.24 becomes 42.
    if (!(value > 0.0f)) return 0;
    return value >= 255.0f ? 255 : u8(value);
}

static u32 decal_color(u8 red, u8 green, u8 blue, u8 alpha)
{
    // Copying the bytes keeps red first in memory whatever the machine's byte order, which
    // shifting into a word would not.
    const u8 bytes[4] = {red, green, blue, alpha};
    u32 word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// The object's model, when it is drawn with one.
static const skelmodel *object_model(const object_data *object)
{
    if (!(object->flags2 & OBJECT_MODEL_BASED) || object->model_instance == NONE) return nullptr;
    return get_skelmodel(object->model_instance);
}

static const skmd_block_header *model_block(const skelmodel *model)
{
    const skmd_block_view *block = model ? get_skelmodel_block(model->definition, model->block) : nullptr;
    return block ? block->header : nullptr;
}

static const monster_definition *unit_definition(const object_data *object)
{
    // For a unit object, owner_index is the monster's index; for other kinds it must not be looked
    // up as one.
    if (object->kind != object_kind_unit) return nullptr;
    const monster_data *unit = get_monster(object->owner_index);
    return unit ? get_monster_definition(unit->definition_index) : nullptr;
}

// Opacity of feedback-only highlights and of faded models.
static f32 object_opacity(const object_data *object, const skelmodel *model)
{
    // The two factors multiply: a feedback unit whose model has opacity 128 gets 0.33 * 128 / 255,
    // about 0.17.
    f32 o = 1.0f;
    if (object->kind == object_kind_unit && (object->flags & OBJECT_FEEDBACK) &&
        !(object->flags & OBJECT_FEEDBACK_EXCEPTIONS))
        o = 0.33f;
    if (model) o *= f32(model->opacity) / 255.0f;
    return o;
}

// A square of half size h (cells) about c (cells), turned by the angle in
// degrees, as corners in world units in the decal's order.
static void add_square(mesh_decal_list *list, u16 kind, f32 cx, f32 cy, f32 h, f32 degrees, u32 color)
{
    const i16 decal = new_mesh_decal(list, kind);
    // With no decal to be had, this square is left out and the others still go in.
    if (decal == NONE) return;
    const f32 radians = degrees * 3.14159265f / 180.0f, c = std::cos(radians), s = std::sin(radians);
    static const f32 signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    i32 corners[4][2];
    for (i32 i = 0; i < 4; i++) {
        // Each corner is turned about the centre, then converted from cells to world units. With
        // centre (10, 10), h = 1 and 90 degrees, the first corner (-1, -1) lands on (11, 9),
        // stored as (5632, 4608).
        const f32 x = signs[i][0] * h, y = signs[i][1] * h;
        corners[i][0] = i32(std::lround((cx + x * c - y * s) * 512.0f));
        corners[i][1] = i32(std::lround((cy + x * s + y * c) * 512.0f));
    }
    set_mesh_decal_quad(decal, corners, i16(-32768));
    if (mesh_decal *record = static_cast<mesh_decal *>(get_data_array_element(&mesh_decal_data_array, decal)))
        record->color = color;
}

// Adds two squares for the object: one that turns with the animation, coloured by relation, and
// one aligned to the object's facing, whose texture and colour also depend on targeting.
static void build_highlight_decal(const object_data *object, i32 pass)
{
    // Floating objects belong to pass 1 and the rest to pass 0, so running both passes marks an
    // object once.
    if ((object->flags & OBJECT_FLOATS) ? pass != 1 : pass != 0) return;
    const skelmodel *model = object_model(object);
    const skmd_block_header *block = model_block(model);
    const f32 o = object_opacity(object, model);
    // Half size in cells, from the model block when there is one, otherwise three times the
    // radius: a radius of 128 gives 384 / 512 = 0.75.
    const f32 h = block ? f32(block->extents[6]) / 512.0f : f32(object->radius) * 3.0f / 512.0f;
    const f32 cx = f32(object->position.x) / 512.0f, cy = f32(object->position.y) / 512.0f;

    // Objects that aren't units keep kind 2. For units, a clear bit 0x2 gives 0 and all three low
    // bits set give 1; anything else, such as 0x3, stays 2.
    i32 kind = 2;
    const monster_definition *unit = unit_definition(object);
    if (object->kind == object_kind_unit) {
        const u8 relation = get_monster_relation_flags(object->owner_index);
        if (!(relation & 0x2)) kind = 0;
        else if ((relation & 0x7) == 0x7) kind = 1;
    }
    const bool targeted = unit && (unit->flags & UNIT_DEFINITION_TARGETABLE) && highlights.choosing_target;
    const bool alternate = unit && (unit->flags & UNIT_DEFINITION_ALTERNATE_DECALS);
    const u16 decal_kind = pass == 1 ? MESH_DECAL_ABOVE_MEDIA : 0;

    static const u8 kind_colors[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const u8 *base = kind_colors[kind];
    // The lists are drawn in texture order, so this square comes after a facing square of texture
    // 0 or 1 and before one of texture 3 or 4.
    add_square(&highlights.lists[2][pass], decal_kind, cx, cy, h + 0.01f, highlights.turn,
        decal_color(base[0], base[1], base[2], opacity_byte(o * 128.0f)));

    // The pulse lies within -0.2..0.5 here, so at full opacity this runs from 77 to 255.5, which
    // opacity_byte caps at 255.
    const f32 pulsing = (highlights.pulse * 255.0f + 128.0f) * o;
    u32 color;
    // Targeting is tested first and overrides the relation colours.
    if (targeted) color = decal_color(0, 255, 255, opacity_byte(pulsing));
    else if (kind == 0) color = decal_color(255, 0, 0, opacity_byte(o * 204.0f));
    else {
        // Only kinds 1 and 2 get here, so only kind 1 can pulse; kind 2 keeps a steady alpha.
        const u8 alpha = opacity_byte((object->flags & OBJECT_PULSING) && kind != 2 ? pulsing : o * 128.0f);
        color = kind == 1 ? decal_color(255, 255, 0, alpha) : decal_color(0, 0, 255, alpha);
    }
    const i32 texture = targeted ? (alternate ? 3 : 0) : (alternate ? 4 : 1);
    // A full circle of facing is 65536, so 16384 becomes 90 degrees, plus the fixed 90 makes 180.
    add_square(&highlights.lists[texture][pass], decal_kind, cx, cy, h,
        f32(object->facing) * 360.0f / 65536.0f + 90.0f, color);
}

static const object_definition *definition_of(const object_data *object)
{
    return get_object_definition(object->definition_index);
}

// Returns null for an index outside the object array, so callers must test the result before using
// it.
static const object_data *listed_object(i32 n)
{
    const i16 index = highlights.objects[n];
    if (index < 0 || index >= object_data_array.high_index) return nullptr;
    return get_object(index);
}

// Calling this for both passes in one tick advances the animation once, since the second call
// finds no elapsed ticks. It adds to whatever the lists already hold, so they have to be emptied
// between frames.
void build_highlight_decals(i16 pass)
{
    if (!highlights.loaded || pass < 0 || pass > 1) return;
    const i32 now = current_game_time();
    i32 dt = now - highlights.last_drawn_time;
    // The clock can be behind the last drawn time, for instance when it falls back to 0 without a
    // game; that counts as one tick.
    if (dt < 0) dt = 1;
    highlights.last_drawn_time = now;

    // The limits are applied before the decals are built, since the step at the end may overshoot.
    // At 0.055 a tick, the way from -0.2 to 0.5 takes 13 ticks, reaching 0.515, which is cut to
    // 0.5 before it falls again.
    if (highlights.pulse >= 0.5f) {
        highlights.pulse = 0.5f;
        highlights.falling = true;
    } else if (highlights.pulse < -0.2f) {
        highlights.pulse = -0.2f;
        highlights.falling = false;
    }
    for (i32 n = 0; n < highlights.count; n++) {
        const object_data *object = listed_object(n);
        if (object && (definition_of(object)->flags & OBJECT_DEFINITION_HIGHLIGHT_DECAL))
            build_highlight_decal(object, pass);
    }
    // A full turn takes 1200 ticks, and the ring textures shift by one whole repeat every 200.
    highlights.turn += -0.3f * f32(dt);
    highlights.ring_scroll += 0.005f * f32(dt);
    highlights.pulse += f32(dt) * (highlights.falling ? -0.055f : 0.055f);
}

void draw_highlights(const render_view *, i16 pass)
{
    if (!highlights.loaded || pass < 0 || pass > 1) return;
    build_highlight_decals(pass);
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_texture_env(0, GL_MODULATE);
    for (i32 t = 0; t < HIGHLIGHT_DECAL_TEXTURES; t++) {
        mesh_decal_list &list = highlights.lists[t][pass];
        // Skipped before the texture test, so a missing texture is reported only when something
        // needed it.
        if (list.first == NONE) continue;
        if (!highlights.textures[t]) {
            // Nothing to draw with; the decals live one frame all the same.
            tell_no_texture();
            delete_mesh_decal_list(&list);
            continue;
        }
        draw_mesh_decals(&list, true, nullptr);
    }
}

// Turns (x, y) about p by the angle whose cosine and sine are given.
static void turn_about(f32 *x, f32 *y, f32 px, f32 py, f32 c, f32 s)
{
    // Both differences are taken first because x is overwritten before y is computed.
    const f32 dx = *x - px, dy = *y - py;
    *x = px + dx * c - dy * s;
    *y = py + dx * s + dy * c;
}

static f32 clamp01(f32 v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Computes geometry only and needs no OpenGL context. The quads come in groups of
// HIGHLIGHT_RING_SEGMENTS, the fraction band and then the full band for each meter;
// draw_highlight_rings steps through them by that size, so the order must hold.
i32 build_highlight_ring(const render_view *view, i16 object_index, highlight_ring_quad *out, i32 capacity)
{
    if (!highlights.loaded || !view || object_index < 0 || object_index >= object_data_array.high_index) return 0;
    const object_data *object = get_object(object_index);
    if (!object) return 0;

    const f32 px = f32(object->position.x) / 512.0f, py = f32(object->position.y) / 512.0f;
    const skelmodel *model = object_model(object);
    const skmd_block_header *block = model_block(model);
    f32 r0, low, high;
    // r0 is in cells, while low and high stay in world units until the heights z1 and z2 are
    // formed.
    if (block) {
        r0 = f32(block->extents[6]) / 512.0f;
        low = f32(block->extents[7]);
        high = f32(block->extents[8]);
    } else {
        r0 = 3.0f * f32(object->radius) / 512.0f;
        low = f32(object->lower_extent);
        high = f32(object->upper_extent);
    }
    const f32 band = high - low;
    // The model's opacity counts only when its block was found.
    const f32 alpha = object_opacity(object, block ? model : nullptr);

    // Without a maximum there is nothing to show a fraction of.
    const i16 maximum = definition_of(object)->base_vitality;
    const f32 h = maximum > 0 ? clamp01(f32(object->vitality) / f32(maximum)) : 0.0f;
    f32 m = 0.0f;
    bool second_meter = false;
    if (const monster_definition *unit = unit_definition(object)) {
        const i16 meter_maximum = i16(unit->maximum_energy);
        if (meter_maximum > 0) {
            second_meter = true;
            // The monster is known to exist here, because unit_definition has already looked it
            // up.
            m = clamp01(f32(get_monster(object->owner_index)->energy) / f32(meter_maximum));
        }
    }

    // The radius follows the object's size in whole world units: r0 = 0.75 gives 384 / 337 *
    // 0.0855, about 0.097 cells or 50 world units.
    const f32 r = std::trunc(512.0f * r0) / 337.0f * 0.09f * 0.95f;
    // The ring is laid out beside the object, about 0.75 * r0 from its centre, and later turned
    // about the object into place.
    const f32 cx = px + 0.65f * r0, cy = py - 0.367f * r0;
    const f32 facing = f32(view->angles[VIEW_FACING]);
    // Taken from the view's facing, so the rings move round the object with the camera. The second
    // ring sits 25600 / 65536 of a circle, about 141 degrees, from the first.
    const f32 phi1 = (facing + 16384.0f + 16062.745098f) * TWO_PI / 65536.0f;
    const f32 phis[2] = {phi1, phi1 - 25600.0f * TWO_PI / 65536.0f};
    const f32 w = highlights.ring_scroll;
    // Lower texture edge of the fraction bands of both rings: 1.0 with an empty or absent second
    // meter, 0.5 with a full one.
    const f32 tb = 1.0f - 0.5f * m;
    // Red share of the vitality colour: 0 at full vitality, 0.625 at half, 1 at a fifth.
    const f32 lost = 1.25f * (1.0f - h);

    i32 written = 0;
    for (i32 pass = 1; pass <= (second_meter ? 2 : 1); pass++) {
        const f32 psi = 1.5707963f + phis[pass - 1], c = std::cos(psi), s = std::sin(psi);
        // The ground is sampled once, under the turned centre, so the ring's base is level even on
        // a slope.
        f32 tcx = cx, tcy = cy;
        turn_about(&tcx, &tcy, px, py, c, s);
        f32 z0 = f32(mesh_height_at_point(i32(std::lround(tcx * 512.0f)), i32(std::lround(tcy * 512.0f)),
                     HEIGHT_MODE_LEVEL_OR_GROUND)) / 512.0f;
        // A floating object's ring is lifted to the media surface, but only where the cell has
        // media and the surface is above the ground.
        if (object->flags & OBJECT_FLOATS) {
            const mesh_cell *cell = get_mesh_cell(i32(std::floor(tcx)), i32(std::floor(tcy)));
            if (cell && (cell->flags & CELL_MEDIA_BITS)) {
                const f32 surface = f32(mesh_height_at_point(i32(std::lround(tcx * 512.0f)),
                                            i32(std::lround(tcy * 512.0f)), HEIGHT_MODE_MEDIA)) / 512.0f;
                if (surface > z0) z0 = surface;
            }
        }
        const f32 fraction = pass == 1 ? h : m;
        // With a band of 256 world units and a fraction of 0.5, the partial band ends 0.25 cells
        // above the base and the full one 0.5.
        const f32 z1 = z0 + band / 512.0f * fraction, z2 = z0 + band / 512.0f;
        f32 fraction_color[4], full_color[4];
        if (pass == 1) {
            const f32 fc[4] = {lost, h, 0.0f, (0.5f * lost + 0.6f) * alpha};
            // Blue fades from 0.4 at full vitality to nothing at 0.68, where lost reaches 0.4.
            const f32 uc[4] = {lost, h, 0.4f - lost, alpha};
            std::memcpy(fraction_color, fc, sizeof(fc));
            std::memcpy(full_color, uc, sizeof(uc));
        } else {
            const f32 mc[4] = {0.3f, 0.1f, 1.0f, alpha};
            std::memcpy(fraction_color, mc, sizeof(mc));
            std::memcpy(full_color, mc, sizeof(mc));
        }
        for (i32 band_kind = 0; band_kind < 2; band_kind++) {
            const f32 top = band_kind == 0 ? z1 : z2;
            // A small capacity cuts the output short instead of overrunning it, and the last band
            // may then be incomplete.
            for (i32 k = 0; k < HIGHLIGHT_RING_SEGMENTS && written < capacity; k++) {
                // The corner index wraps to close the circle, but the texture coordinate doesn't:
                // the last segment runs from 0.9 to 1.0 and meets the first without a seam.
                const i32 k1 = (k + 1) % HIGHLIGHT_RING_SEGMENTS;
                f32 ax = cx + r * highlights.ring_cos[k], ay = cy + r * highlights.ring_sin[k];
                f32 bx = cx + r * highlights.ring_cos[k1], by = cy + r * highlights.ring_sin[k1];
                turn_about(&ax, &ay, px, py, c, s);
                turn_about(&bx, &by, px, py, c, s);
                highlight_ring_quad &q = out[written++];
                q.texture = i16(band_kind == 0 ? 5 : 6);
                q.pass = i16(pass);
                // Top edge first, then the bottom edge backwards; the texture coordinates below
                // follow the same order.
                const f32 corners[4][3] = {{ax, ay, top}, {bx, by, top}, {bx, by, z0}, {ax, ay, z0}};
                std::memcpy(q.corners, corners, sizeof(corners));
                const f32 s0 = highlights.ring_s[k], s1 = highlights.ring_s[k + 1];
                // The fraction band scrolls around the ring, the full band along its height; both
                // go past 1, which is why these textures are loaded as repeating.
                if (band_kind == 0) {
                    const f32 st[4][2] = {{s0 + w, 0.0f}, {s1 + w, 0.0f}, {s1 + w, tb}, {s0 + w, tb}};
                    std::memcpy(q.texture_coordinates, st, sizeof(st));
                    std::memcpy(q.color, fraction_color, sizeof(fraction_color));
                } else {
                    const f32 st[4][2] = {{s0, w}, {s1, w}, {s1, 1.0f + w}, {s0, 1.0f + w}};
                    std::memcpy(q.texture_coordinates, st, sizeof(st));
                    std::memcpy(q.color, full_color, sizeof(full_color));
                }
            }
        }
    }
    return written;
}

namespace {
struct ring_vertex {
    f32 position[3];
    f32 texture_coordinates[2];
    f32 color[4];
};
}

// Draws one band: its quads share a texture and a colour.
static void draw_ring_band(const highlight_ring_quad *quads, i32 count)
{
    // Room for a single band. The caller passes all the quads that remain, so the loop's second
    // limit is what stops at the band's end.
    static ring_vertex vertices[4 * HIGHLIGHT_RING_SEGMENTS];
    static u16 indices[4 * HIGHLIGHT_RING_SEGMENTS];
    i32 n = 0;
    for (i32 i = 0; i < count && i < HIGHLIGHT_RING_SEGMENTS; i++)
        for (i32 v = 0; v < 4; v++, n++) {
            std::memcpy(vertices[n].position, quads[i].corners[v], sizeof(vertices[n].position));
            std::memcpy(vertices[n].texture_coordinates, quads[i].texture_coordinates[v],
                sizeof(vertices[n].texture_coordinates));
            std::memcpy(vertices[n].color, quads[i].color, sizeof(vertices[n].color));
            indices[n] = u16(n);
        }
    if (!n) return;
    // The first quad's texture serves the whole band, so quads of different bands must not be
    // mixed in one call.
    opengl_set_texture(0, highlights.textures[quads[0].texture]);
    opengl_set_vertex_array(3, GL_FLOAT, sizeof(ring_vertex), vertices[0].position);
    opengl_set_texcoord_array(0, 2, GL_FLOAT, sizeof(ring_vertex), vertices[0].texture_coordinates);
    opengl_set_color_array(4, GL_FLOAT, sizeof(ring_vertex), vertices[0].color);
    opengl_draw_elements(GL_QUADS, 0, n - 1, n, GL_UNSIGNED_SHORT, indices);
    opengl_unlock_arrays();
}

void draw_highlight_rings(const render_view *view)
{
    if (!opengl_context_exists()) return;
    if (!highlights.loaded || !view) return;
    // Holds the largest result: two meters of two bands each.
    static highlight_ring_quad quads[4 * HIGHLIGHT_RING_SEGMENTS];
    bool state_set = false;
    for (i32 n = 0; n < highlights.count; n++) {
        const object_data *object = listed_object(n);
        if (!object || !(definition_of(object)->flags & OBJECT_DEFINITION_VITALITY_RINGS)) continue;
        const i32 count = build_highlight_ring(view, highlights.objects[n], quads, i32(std::size(quads)));
        if (!count) continue;
        // The state is set once, before the first object that has rings, so a frame without any
        // leaves it untouched.
        if (!state_set) {
            opengl_set_depth(0, GL_LEQUAL);
            opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            opengl_set_alpha_test(-1, 0.0f);
            opengl_set_cull(-1);
            opengl_clear_normal_array();
            opengl_set_texture_env(0, GL_MODULATE);
            opengl_set_texture(1, nullptr);
            opengl_clear_texcoord_array(1);
            state_set = true;
        }
        // Band by band as built: the vitality ring's fraction and full bands,
        // then the second meter's.
        for (i32 first = 0; first < count; first += HIGHLIGHT_RING_SEGMENTS) {
            if (!highlights.textures[quads[first].texture]) {
                tell_no_texture();
                continue;
            }
            draw_ring_band(quads + first, count - first);
        }
    }
}
