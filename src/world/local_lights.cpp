/*
 * Keeps the local lights: their slots, the lists they hang on and their passage from fading in
 * through on to fading out. A light is made unattached, then handed to a model, to a projectile
 * group or to the world list, and each hand-over first unlinks it from its old place.
 * update_local_lights alone frees lights, once their fade-out is over, so holders let go by
 * releasing a light to the world and forgetting its index. Lookups tolerate a stale index by
 * returning null for one out of range.
 */
#include "world/local_lights.h"

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "core/simulation_hooks.h"
#include "world/global_light.h"
#include "world/skelmodel_instances.h"
#include "world/local_projectile_groups.h"

#include <cmath>
#include <cstring>

definition_group local_light_definitions = {"local lights", 'loli', 1, 64, sizeof(local_light_definition), nullptr,
    nullptr, nullptr, nullptr, local_light_definition_descriptor};
data_array local_light_data_array = {"local light", MAXIMUM_LOCAL_LIGHTS, sizeof(local_light), 0};

// Head of the doubly linked list of free-standing lights. Lights on models use the same previous
// and next fields with the head in the model, so a light can be on one list only.
static i16 first_world_light = NONE;

void initialize_local_lights()
{
    allocate_definitions(&local_light_definitions);
    allocate_data_array(&local_light_data_array);
    first_world_light = NONE;
}

void initialize_local_lights_for_new_map()
{
    make_definitions_valid(&local_light_definitions);
    make_data_array_valid(&local_light_data_array);
    first_world_light = NONE;
    // hook: the drawing's table of applied lights empties with the map.
    run_hook(&simulation_hooks::reset_frame_local_lights);
}

void dispose_local_lights()
{
    // hook: the drawing's table of applied lights empties with the map.
    run_hook(&simulation_hooks::reset_frame_local_lights);
    first_world_light = NONE;
    make_data_array_invalid(&local_light_data_array);
    make_definitions_invalid(&local_light_definitions);
}

// Other modules keep light indices that the lights' own life may have freed:
// an index out of range or not in use is ignored.
local_light *get_local_light(i16 index)
{
    if (index < 0 || index >= local_light_data_array.high_index) return nullptr;
    return static_cast<local_light *>(get_data_array_element(&local_light_data_array, index));
}

const local_light_definition *get_local_light_definition(i16 index)
{
    if (index < 0 || !definition_is_ready(&local_light_definitions, index)) return nullptr;
    return static_cast<const local_light_definition *>(get_definition(&local_light_definitions, index));
}

i16 new_local_light(i16 definition)
{
    // The definition is checked before a slot is taken, so a refusal leaves nothing to free.
    if (!get_local_light_definition(definition) || local_light_data_array.high_index < 0) return NONE;
    i16 index = new_data_array_element(&local_light_data_array);
    if (index == NONE) return NONE;
    local_light *light = get_local_light(index);
    light->definition = definition;
    light->state = local_light_fading_in;
    light->holder = light->previous = light->next = NONE;
    // Random starting phases keep lights of one definition from flickering in step.
    for (u16 &phase : light->phases) phase = local_random();
    return index;
}

// Unlinks the light without freeing it. In a list 5, 3, 8, removing 3 joins 5 and 8. The flags
// tell which head may need to move on, so they are cleared only afterwards. A projectile group has
// no list, and its own light field is left for the caller to clear.
void remove_local_light(i16 index)
{
    local_light *light = get_local_light(index);
    if (!light) return;
    local_light *previous = get_local_light(light->previous), *next = get_local_light(light->next);
    if (previous) previous->next = light->next;
    if (next) next->previous = light->previous;
    if (light->flags & LOCAL_LIGHT_ON_SKELMODEL) {
        skelmodel *model = get_skelmodel(light->holder);
        if (model && model->first_light == index) model->first_light = light->next;
    } else if ((light->flags & LOCAL_LIGHT_IN_WORLD) && first_world_light == index) {
        first_world_light = light->next;
    }
    light->flags &= u16(~(LOCAL_LIGHT_ON_SKELMODEL | LOCAL_LIGHT_ON_GROUP | LOCAL_LIGHT_IN_WORLD));
    light->holder = light->previous = light->next = NONE;
}

// Both indices are looked up before the light is removed, so a model that does not exist leaves
// the light where it was.
void attach_local_light_to_skelmodel(i16 index, i16 instance, i16 attachment_point)
{
    local_light *light = get_local_light(index);
    skelmodel *model = get_skelmodel(instance);
    if (!light || !model) return;
    remove_local_light(index);
    light->flags |= LOCAL_LIGHT_ON_SKELMODEL;
    light->holder = instance;
    light->attachment_point = u16(attachment_point);
    // The light goes in at the front, and the old first light, if there is one, gets it as its
    // previous.
    light->next = model->first_light;
    if (local_light *next = get_local_light(model->first_light)) next->previous = index;
    model->first_light = index;
    // Called after the linking, so that it finds the new light on the model's list.
    update_skelmodel_bounds(instance);
}

void attach_local_light_to_local_projectile_group(i16 index, i16 group)
{
    local_light *light = get_local_light(index);
    if (!light) return;
    // The group refers to its one light by index, so no list is joined, and the removal leaves
    // previous and next at NONE.
    remove_local_light(index);
    light->flags |= LOCAL_LIGHT_ON_GROUP;
    light->holder = group;
}

void add_local_light_to_world(i16 index)
{
    local_light *light = get_local_light(index);
    if (!light) return;
    // Must come before the head is read: a light that is already first would otherwise become its
    // own next and make the list endless.
    remove_local_light(index);
    light->flags |= LOCAL_LIGHT_IN_WORLD;
    light->next = first_world_light;
    if (local_light *next = get_local_light(first_world_light)) next->previous = index;
    first_world_light = index;
}

void fade_out_local_light(i16 index)
{
    local_light *light = get_local_light(index);
    // A light already fading keeps its age, so a second call does not start the fade again.
    if (!light || light->state == local_light_fading_out) return;
    light->state = local_light_fading_out;
    light->age = 0;
}

// After this the light ends on its own in update_local_lights. The former holder must drop the
// index, because the slot can go to another light.
void release_local_light_to_world(i16 index)
{
    fade_out_local_light(index);
    add_local_light_to_world(index);
}

i16 get_next_skelmodel_local_light(i16 index)
{
    const local_light *light = get_local_light(index);
    return light ? light->next : i16(NONE);
}

i16 get_local_light_radius(i16 index)
{
    const local_light *light = get_local_light(index);
    const local_light_definition *definition = light ? get_local_light_definition(light->definition) : nullptr;
    if (!definition) return 0;
    // Held to what an i16 can carry: 40000 becomes 32767 instead of wrapping to a negative radius.
    return i16(definition->radius < 0 ? 0 : definition->radius > 32767 ? 32767 : definition->radius);
}

i16 get_first_world_local_light() { return first_world_light; }

void update_local_lights()
{
    for (i16 i = 0; i < local_light_data_array.high_index; i++) {
        local_light *light = get_local_light(i);
        if (!light) continue;
        const local_light_definition *definition = get_local_light_definition(light->definition);
        // Stops at 32767, since a light with a negative on_time may stay on for good and a wrapped
        // age would be negative.
        if (light->age < 32767) light->age++;
        // Without a ready definition there are no times to compare with, so the light ages but
        // keeps its state.
        if (!definition) continue;
        // One change of state per tick. A fade_in_time of 0 still takes one tick, because the age
        // is 1 at the first test.
        if (light->state == local_light_fading_in && light->age >= definition->fade_in_time) {
            light->state = local_light_on;
            light->age = 0;
        } else if (light->state == local_light_on && definition->on_time >= 0 && light->age >= definition->on_time) {
            light->state = local_light_fading_out;
            light->age = 0;
        } else if (light->state == local_light_fading_out && light->age >= definition->fade_out_time) {
            // Unlinked first, or the neighbours and the list head would go on naming a freed slot.
            remove_local_light(i);
            delete_data_array_element(&local_light_data_array, i);
        }
    }
}

// In 64 bits: a base and a step near 65535 would overflow 32, and a channel
// past 255 would spill into the next.
void build_light_color_ramp(u32 *ramp, const u16 *base_color, const u16 *top_color)
{
    for (i64 i = 0; i < 65; i++) {
        u32 packed = 0;
        for (i32 c = 0; c < 3; c++) {
            const i64 base = base_color ? base_color[c] : 0;
            // The sum is held in 24 fraction bits until the shift. With no base and a top of
            // 65535, entry 32 gives 127 and entry 64 gives 255. With a base of 65535 as well,
            // entry 64 would be 511 and is held at 255.
            i64 channel = ((base << 16) + i * (i64(top_color[c]) << 10)) >> 24;
            if (channel > 255) channel = 255;
            packed |= u32(channel) << (8 * c);
        }
        ramp[i] = packed;
    }
}
