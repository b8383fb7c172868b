/*
 * Runs the lightning bolts: new_lightning takes a slot, fixes both ends and draws two random
 * control points, and update_lightning then moves each bolt's tip along the resulting cubic curve,
 * tick by tick. A bolt passes from growing to holding to fading and is deleted at the end of its
 * fade, or earlier when its definition is gone or its flag ends it past its length. Definitions
 * are checked at load, so that growth is positive wherever it is divided by. The shape comes from
 * global_random, so the number and order of draws matter to everything else that draws from it.
 */
#include "world/lightning.h"

#include "foundation/data_arrays.h"
#include "foundation/random.h"
#include "core/simulation_hooks.h"
#include "render/texture_stacks.h"
#include "world/mesh.h"
#include "world/objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

static void lightning_references(definition_group *, i16, void *, definition_visit_proc) {}

static i32 postprocess_lightning_definition(definition_group *, i16, tag_handle, void *data)
{
    lightning_definition *definition = static_cast<lightning_definition *>(data);
    // Both slots are cleared before the first early return, so that values from the tag never pass
    // for run-time ones.
    definition->texture_slots[0] = NONE;
    definition->texture_slots[1] = NONE;
    // A bolt grows by its segment length; none or a negative one would never end.
    if (definition->growth <= 0) return 0;
    if (definition->texture_stack_tag == NONE_TAG) return 0;
    const i16 stack = get_texture_stack(definition->texture_stack_tag, false);
    if (stack == NONE) return 0;
    // Each texture, when named, lies within the stack.
    const i32 count = get_texture_stack_count(stack);
    // NONE means the texture is not used. In a stack of 4, the values 0 to 3 pass and 4 refuses
    // the whole definition.
    for (i16 texture : {definition->texture, definition->second_texture})
        if (texture != NONE && (texture < 0 || texture >= count)) return 0;
    return 1;
}

definition_group lightning_definitions = {"lightning systems", 'ligh', 1, 4, i16(sizeof(lightning_definition)),
    lightning_references, postprocess_lightning_definition, nullptr, nullptr, lightning_definition_descriptor};

data_array lightning_data_array = {"lightning data", MAXIMUM_LIGHTNING_BOLTS, i16(sizeof(lightning_data)), 0};

static lightning_data *bolt_at(i16 index)
{
    // Bolt indices are kept by callers after the bolt may have died, so the range is checked
    // before the array is asked.
    if (index < 0 || index >= lightning_data_array.high_index) return nullptr;
    return static_cast<lightning_data *>(get_data_array_element(&lightning_data_array, index));
}

const lightning_data *get_lightning(i16 bolt) { return bolt_at(bolt); }

const lightning_definition *get_lightning_definition(const lightning_data *bolt)
{
    if (!definition_is_ready(&lightning_definitions, bolt->definition)) return nullptr;
    return static_cast<const lightning_definition *>(get_definition(&lightning_definitions, bolt->definition));
}

void initialize_lightning()
{
    allocate_definitions(&lightning_definitions);
    allocate_data_array(&lightning_data_array);
}

i32 initialize_lightning_for_new_map()
{
    // hook: the drawing's textures and batch start again with each map.
    run_hook(&simulation_hooks::reset_lightning_drawing);
    make_definitions_valid(&lightning_definitions);
    make_data_array_valid(&lightning_data_array);
    return 1;
}

void dispose_lightning()
{
    // hook: the drawing lets its textures go with the map.
    run_hook(&simulation_hooks::dispose_lightning_drawing);
    make_data_array_invalid(&lightning_data_array);
    make_definitions_invalid(&lightning_definitions);
}

static void object_centre(const object_data *object, world_point3d *out)
{
    *out = object->position;
    out->z += (object->lower_extent + object->upper_extent) / 2;
}

// Bolts lose their hold when an end object goes; a target that stays moves the end.
static void update_lightning_ends(lightning_data *bolt)
{
    // Only the target end follows its object. The start stays where it was set, and losing the
    // source merely begins the fade. The identifier check tells the original object from a later
    // one in the same slot.
    if (bolt->source_object != NONE && !get_object_checked(bolt->source_object, bolt->source_identifier))
        bolt->state = lightning_fading;
    if (bolt->target_object != NONE) {
        const object_data *target = get_object_checked(bolt->target_object, bolt->target_identifier);
        if (target)
            object_centre(target, &bolt->end);
        else
            bolt->state = lightning_fading;
    }
}

// Derives the counts that depend on the distance between the ends. With a length of 1000 and a
// growth of 64, segment_count is 15 and length_over_128 is 7. update_lightning uses segment_count
// as the number of ticks to grow, so this must run again when an end is set.
static void measure(lightning_data *bolt, const lightning_definition *definition)
{
    i32 length = distance3d(bolt->start, bolt->end);
    bolt->segment_count = definition && definition->growth > 0 ? length / definition->growth : 0;
    bolt->length_over_128 = u16(length / 128);
}

// -L/4 + random × L/2 >> 16, in 64 bits.
static i32 spread(i64 length) { return i32(-length / 4 + ((i64(global_random()) * (length / 2)) >> 16)); }
// Unlike spread, this is not centred on zero, so control points are only ever lifted. For a length
// of 1000 a draw of 32768 gives 32768 × 250 >> 16 = 125.
static i32 rise(i64 length) { return i32((i64(global_random()) * (length / 4)) >> 16); }

// Takes a slot and sets up the whole bolt in it. The object indices are optional, but both points
// are required, and without an object the point given stays as the end.
i16 new_lightning(i16 definition_index, i16 source_object, const world_point3d *source, i16 target_object,
    const world_point3d *target)
{
    if (!mesh_is_loaded() || definition_index == NONE || !source || !target) return NONE;
    i16 index = new_data_array_element(&lightning_data_array);
    if (index == NONE) return NONE;
    lightning_data *bolt = bolt_at(index);
    bolt->definition = definition_index;
    const object_data *from = source_object != NONE ? get_object(source_object) : nullptr;
    const object_data *to = target_object != NONE ? get_object(target_object) : nullptr;
    // An object that cannot be found is stored as NONE, so the bolt runs to the plain point
    // instead of fading at once.
    bolt->source_object = from ? source_object : NONE;
    bolt->source_identifier = from ? from->identifier : 0;
    bolt->target_object = to ? target_object : NONE;
    bolt->target_identifier = to ? to->identifier : 0;
    bolt->start = *source;
    bolt->end = *target;
    bolt->previous_tip = bolt->tip = bolt->start;
    bolt->hit_object = NONE;
    bolt->state = lightning_growing;
    // Must come before the length is taken: it moves the end from the given point to the centre of
    // the target object, and the control points are laid out between the final ends.
    update_lightning_ends(bolt);

    i64 length = distance3d(bolt->start, bolt->end);
    // A quarter of the way along each axis. From x = 0 to x = 1000, dx is 250, so the control
    // points start from 250 and 750 before the random part is added.
    i32 dx = (bolt->end.x - bolt->start.x) / 4, dy = (bolt->end.y - bolt->start.y) / 4,
        dz = (bolt->end.z - bolt->start.z) / 4;
    // The draws run x, y, z for the first point, then for the second.
    bolt->controls[0].x = bolt->start.x + dx + spread(length);
    bolt->controls[0].y = bolt->start.y + dy + spread(length);
    bolt->controls[0].z = bolt->start.z + dz + rise(length);
    bolt->controls[1].x = bolt->end.x - dx + spread(length);
    bolt->controls[1].y = bolt->end.y - dy + spread(length);
    bolt->controls[1].z = bolt->end.z - dz + rise(length);
    measure(bolt, get_lightning_definition(bolt));
    bolt->state_age = 0;
    bolt->growth_age = 0;
    return index;
}

// Moves the ends but not the control points, so the curve bends rather than being drawn anew. On a
// bolt with a target object, the next update puts the end back at that object's centre.
void set_lightning_endpoints(i16 index, const world_point3d *start, const world_point3d *end)
{
    lightning_data *bolt = bolt_at(index);
    if (!bolt) return;
    if (start) bolt->start = *start;
    if (end) bolt->end = *end;
    measure(bolt, get_lightning_definition(bolt));
}

u16 get_lightning_state(i16 index)
{
    const lightning_data *bolt = bolt_at(index);
    return bolt ? bolt->state : u16(lightning_fading);
}

void fade_lightning(i16 index)
{
    if (lightning_data *bolt = bolt_at(index)) {
        // The age restarts only on the change to fading, so repeated calls do not prolong the
        // fade.
        if (bolt->state != lightning_fading) bolt->state_age = 0;
        bolt->state = lightning_fading;
    }
}

// Goes from a to b by t/256. At t = 256 the result is exactly b, and the 64-bit product cannot
// overflow for world coordinates.
static i64 lerp(i64 a, i64 b, i64 t) { return a + (((b - a) * t) >> 8); }

// The cubic curve at t/256, per axis by repeated interpolation.
i32 lightning_curve_axis(i32 p0, i32 p1, i32 p2, i32 p3, i64 t)
{
    // Three rounds of interpolation reduce four points to one. For 0, 100, 200, 300 at t = 128 the
    // rounds give 50, 150, 250, then 100, 200, then 150.
    i64 a = lerp(p0, p1, t), b = lerp(p1, p2, t), c = lerp(p2, p3, t);
    i64 ab = lerp(a, b, t), bc = lerp(b, c, t);
    return i32(lerp(ab, bc, t));
}

// Deals damage at points no more than about 64 units apart along the stretch the tip has just
// covered. A stretch of 200 units gives n = 3, with points at one third, two thirds and the end. k
// starts at 1 because the starting point belongs to the previous stretch, and a stretch under 64
// units deals none.
static void damage_along(const lightning_definition *definition, const world_point3d &from, const world_point3d &to)
{
    i32 n = distance3d(from, to) / 64;
    for (i32 k = 1; k <= n; k++) {
        damage_origin origin{};
        origin.group = NONE;
        origin.attacker = NONE;
        origin.point = {i32(from.x + (i64(to.x) - from.x) * k / n), i32(from.y + (i64(to.y) - from.y) * k / n),
            i32(from.z + (i64(to.z) - from.z) * k / n)};
        origin.scale = 256;
        // A copy, so that the area flag is not written into the shared definition.
        damage_definition damage = definition->damage;
        damage.flags |= DAMAGE_AREA;
        inflict_damage(NONE, &damage, &origin);
    }
}

void update_lightning()
{
    for (i16 index = 0; index < lightning_data_array.high_index; index++) {
        lightning_data *bolt = bolt_at(index);
        if (!bolt) continue;
        const lightning_definition *definition = get_lightning_definition(bolt);
        if (!definition) {
            delete_data_array_element(&lightning_data_array, index);
            continue;
        }
        // Uses the age before it is raised below, so on a bolt's first tick nothing has grown and
        // the tip is still at the start.
        i64 grown = i64(definition->growth) * bolt->growth_age;
        i64 length = distance3d(bolt->start, bolt->end);
        u16 state_before = bolt->state;
        update_lightning_ends(bolt);
        // Covers a bolt that began to fade just now because an object was lost. Without the reset
        // its time spent growing or holding would count against the fade.
        if (bolt->state != state_before) bolt->state_age = 0;
        bolt->growth_age++;
        bolt->state_age++;
        // With a growth of 100, a length of 1000 and an extra length of 200, the bolt goes when
        // grown reaches 1300, the first value above 1200, whatever state it is in.
        if ((definition->flags & LIGHTNING_DIES_PAST_ITS_LENGTH) && grown > definition->extra_length + length) {
            delete_data_array_element(&lightning_data_array, index);
            continue;
        }
        if (bolt->state == lightning_fading && bolt->state_age > definition->fading_time) {
            delete_data_array_element(&lightning_data_array, index);
            continue;
        }
        // The age was already raised this tick, so a segment_count of 10 ends the growth on the
        // 11th tick. The else allows one change of state per tick.
        if (bolt->state == lightning_growing && bolt->state_age > bolt->segment_count) {
            bolt->state = lightning_holding;
            bolt->state_age = 0;
        } else if (bolt->state == lightning_holding && bolt->state_age > definition->holding_time) {
            bolt->state = lightning_fading;
            bolt->state_age = 0;
        }
        // Position on the curve in 256ths: 500 grown of a length of 1000 gives 128. Ends that
        // coincide count as fully grown, which also avoids dividing by zero.
        i64 t = length == 0 ? 256 : grown * 256 / length;
        // From t = 256 on the tip is the end itself, so a grown bolt stays on a target that moves.
        world_point3d tip = bolt->end;
        if (t >= 0 && t < 256) {
            tip.x = lightning_curve_axis(bolt->start.x, bolt->controls[0].x, bolt->controls[1].x, bolt->end.x, t);
            tip.y = lightning_curve_axis(bolt->start.y, bolt->controls[0].y, bolt->controls[1].y, bolt->end.y, t);
            tip.z = lightning_curve_axis(bolt->start.z, bolt->controls[0].z, bolt->controls[1].z, bolt->end.z, t);
        }
        bolt->tip = tip;
        // Damage comes from movement only. A bolt at rest on its end does no more, but one whose
        // end moves damages along the way its tip goes.
        if (tip.x != bolt->previous_tip.x || tip.y != bolt->previous_tip.y || tip.z != bolt->previous_tip.z) {
            if (definition->flags & LIGHTNING_DAMAGES) damage_along(definition, bolt->previous_tip, tip);
            bolt->previous_tip = tip;
        }
    }
}
