/*
 * Runs groups of short-lived particles, each drawn as a sprite or a model, that stand at a point
 * or follow an object or a model. new_group sets a group up from its definition, with any chained
 * groups and a light, and step_group then moves the group, asks
 * update_local_projectile_group_state for this step's opacity, count and size, emits particles up
 * to that count and moves them. Particles hang on a list in their group, and groups on lists for
 * their chain and their model. Deleting a group frees its particles but only releases its light,
 * which fades by itself. Random values come from local_random.
 */
#include "world/local_projectile_groups.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "render/sprites.h"
#include "map_actions/map_action_parameters.h"
#include "world/local_lights.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"
#include "world/world_internal.h"

static constexpr const char *SOURCE = "local_proj_group_definitions";

definition_group local_projectile_group_definitions = {"local proj group", 'lpgr', 1, 128,
    i16(sizeof(local_projectile_group_definition)), nullptr, postprocess_local_projectile_group_definition, nullptr,
    nullptr, local_projectile_group_definition_descriptor};
definition_group local_physics_definitions = {"local physics", 'phys', 1, 128,
    i16(sizeof(local_physics_definition)), nullptr, byte_swap_local_physics, nullptr, nullptr,
    local_physics_definition_descriptor};
data_array local_projectile_group_data_array = {"local proj grps", MAXIMUM_LOCAL_PROJECTILE_GROUPS,
    sizeof(local_projectile_group), 0};
data_array local_projectile_data_array = {"local projs", MAXIMUM_LOCAL_PROJECTILES, sizeof(local_projectile), 0};

void initialize_local_projectile_groups()
{
    allocate_definitions(&local_physics_definitions);
    allocate_definitions(&local_projectile_group_definitions);
    allocate_data_array(&local_projectile_group_data_array);
    allocate_data_array(&local_projectile_data_array);
}

void initialize_local_projectile_groups_for_new_map()
{
    make_definitions_invalid(&local_physics_definitions);
    make_definitions_valid(&local_physics_definitions);
    make_definitions_invalid(&local_projectile_group_definitions);
    make_definitions_valid(&local_projectile_group_definitions);
    make_data_array_valid(&local_projectile_group_data_array);
    make_data_array_valid(&local_projectile_data_array);
}

void dispose_local_projectile_groups()
{
    // Particles hold sprites and model instances of their own.
    for (i16 i = 0; i < local_projectile_group_data_array.high_index; i++)
        if (get_local_projectile_group(i)) delete_local_projectile_group(i);
    // The arrays are dropped only after the loop, since delete_local_projectile_group looks up
    // groups and particles in them to free what they hold.
    make_data_array_invalid(&local_projectile_data_array);
    make_data_array_invalid(&local_projectile_group_data_array);
    make_definitions_invalid(&local_projectile_group_definitions);
    make_definitions_invalid(&local_physics_definitions);
}

// One row for each physics kind. The row number is the kind stored in the definition, so the order
// of the table is part of the data format.
struct physics_kind_entry {
    const char *record_name;
    byte_swap_descriptor descriptor;
};
static constexpr physics_kind_entry physics_kinds[NUMBER_OF_LOCAL_PHYSICS_KINDS] = {
    {"linear physics", linear_physics_descriptor},
    {"cylindrical physics", cylindrical_physics_descriptor},
    {"spherical spring physics", spherical_spring_physics_descriptor},
    {"point attractor physics", point_attractor_physics_descriptor},
    {"converging physics", converging_physics_descriptor},
    {"explosive gas physics", explosive_gas_physics_descriptor},
};

// Swaps the part of the record whose layout depends on its kind, which a single group descriptor
// cannot describe. The kind must already be in native order here. With an unknown kind the block
// is left as it is and the record still loads, and both the group postprocess and get_physics then
// refuse to use it.
i32 byte_swap_local_physics(definition_group *, i16, tag_handle, void *record)
{
    auto *definition = static_cast<local_physics_definition *>(record);
    if (definition->kind >= 0 && definition->kind < NUMBER_OF_LOCAL_PHYSICS_KINDS) {
        const physics_kind_entry &entry = physics_kinds[definition->kind];
        byte_swap_data(entry.record_name, definition->block, i32(sizeof definition->block), 1, entry.descriptor);
    }
    return 1;
}

// The ready definition of a tag in a group; NONE for 0, -1 or a missing one.
static i16 find_ready(tag group_tag, tag subgroup_tag)
{
    if (subgroup_tag == 0 || subgroup_tag == NONE_TAG) return NONE;
    definition_group *group = find_definition_group(group_tag);
    if (!group || group->count < 0) return NONE;
    const i16 found = get_definition_index(group, subgroup_tag);
    // A definition that is found but not ready counts as missing, so whatever a group refers to
    // must be ready before the group's own postprocess runs.
    return definition_is_ready(group, found) ? found : i16(NONE);
}

// Resolves the tags a group definition names. A missing sprite or model refuses the definition by
// returning 0. Missing physics, chain or light leaves NONE and the group works without it.
i32 postprocess_local_projectile_group_definition(definition_group *, i16, tag_handle, void *record)
{
    auto *definition = static_cast<local_projectile_group_definition *>(record);
    // Everything is set to NONE before the first early return, so no index read from the tag
    // survives as if it had been looked up.
    definition->appearance_index = definition->collection_reference_index = NONE;
    definition->physics_index = definition->chain_index = definition->light_index = NONE;
    if (definition->flags & LPG_SKELMODEL) {
        definition->appearance_index = find_ready('skmd', definition->appearance_tag);
        if (definition->appearance_index == NONE) return 0;
    } else if (definition->flags & LPG_SPRITE) {
        definition->appearance_index = get_sprite_index(definition->appearance_tag);
        if (definition->appearance_index == NONE) return 0;
    } else {
        // The buffer is zeroed and takes at most 4 characters, so the name is always terminated.
        // The definition still loads, but new_group makes no group from one with neither the
        // sprite nor the model flag.
        char name[8] = {};
        const char *kind = tag_to_string(definition->appearance_tag);
        for (i32 i = 0; i < 4 && kind[i]; i++) name[i] = kind[i];
        log_message(SOURCE, __LINE__, "local_projectile_group '%s' (%s) uses a classic collection", name, "core");
    }
    definition->physics_index = find_ready('phys', definition->physics_tag);
    // A kind outside the table indexes nothing: such a group moves as one without physics.
    if (definition->physics_index != NONE) {
        const auto *physics = static_cast<const local_physics_definition *>(
            get_definition(&local_physics_definitions, definition->physics_index));
        if (physics->kind < 0 || physics->kind >= NUMBER_OF_LOCAL_PHYSICS_KINDS) definition->physics_index = NONE;
    }
    // A run-time mark on the loaded definition. update_local_projectile_groups_without_drawing
    // tests it together with LPG_TIMED.
    definition->flags |= LPG_LOADED;
    if (definition->flags & LPG_CHAIN) definition->chain_index = find_ready('lpgr', definition->chain_tag);
    definition->light_index = find_ready('loli', definition->light_tag);
    return 1;
}

// Other modules keep group indices that the frames may have freed: an index
// out of range or not in use is ignored.
local_projectile_group *get_local_projectile_group(i16 index)
{
    if (index < 0 || index >= local_projectile_group_data_array.high_index) return nullptr;
    return static_cast<local_projectile_group *>(get_data_array_element(&local_projectile_group_data_array, index));
}

static const local_projectile_group_definition *get_group_definition(i16 index)
{
    if (index < 0 || !definition_is_ready(&local_projectile_group_definitions, index)) return nullptr;
    return static_cast<const local_projectile_group_definition *>(
        get_definition(&local_projectile_group_definitions, index));
}

static i32 random_part(i32 base, i32 range) { return local_random_part(base, range, local_random()); }

// Clamps instead of wrapping: a base plus random part of 40000 becomes 32767 rather than a
// negative time.
static i16 saturate_i16(i32 value) { return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }
static u16 saturate_u16(i32 value) { return u16(value < 0 ? 0 : value > 65535 ? 65535 : value); }

local_projectile *get_local_projectile(i16 index)
{
    if (index < 0 || index >= local_projectile_data_array.high_index) return nullptr;
    return static_cast<local_projectile *>(get_data_array_element(&local_projectile_data_array, index));
}

// The physics record to move by, or null for a group without usable physics. Readiness and kind
// are tested at each use, so callers need no checks of their own.
static const local_physics_definition *get_physics(const local_projectile_group_definition *definition)
{
    if (definition->physics_index == NONE ||
        !definition_is_ready(&local_physics_definitions, definition->physics_index))
        return nullptr;
    const auto *physics = static_cast<const local_physics_definition *>(
        get_definition(&local_physics_definitions, definition->physics_index));
    return physics->kind >= 0 && physics->kind < NUMBER_OF_LOCAL_PHYSICS_KINDS ? physics : nullptr;
}

// The sprite at the particle, tinted by its group's colours and this frame's
// opacity (the sprite pass blends premultiplied: every channel scales) and
// sized by this frame's size.
static void place_particle_sprite(const local_projectile *particle, const local_projectile_group *group)
{
    if (particle->sprite == NONE) return;
    // A networked owner's effects show only where the local player sees.
    const u16 fogged = group && (group->flags & 4) ? SPRITE_FOGGED : 0;
    // Placed even when there is no group. Colour and size come from the group and are skipped
    // without one.
    place_sprite(particle->sprite, local_projectile_position(*particle), u16(SPRITE_VISIBLE | fogged));
    sprite *shown = get_sprite(particle->sprite);
    if (!shown || !group) return;
    // Opacity goes from 16 to 8 bits: 0xFFFF gives 255, which leaves the colours as they are. At
    // an opacity of 128 a colour of 200 becomes 200 × 128 / 255 = 100.
    const u32 opacity = group->frame_opacity >> 8;
    for (i32 c = 0; c < 3; c++) shown->colors[c] = u8(group->colors[c] * opacity / 255);
    shown->colors[3] = u8(opacity);
    // 255 stands for full size and is passed on as 256, while smaller sizes go through unchanged.
    // The ending state can also yield 256, which the same test covers.
    shown->scale = i16(group->frame_size >= 255 ? 256 : group->frame_size);
}

// Makes one particle, the n-th of `missing` emitted together; false when the
// array is full or its sprite or model cannot be made.
static bool emit_particle(i16 group_index, local_projectile_group *group,
    const local_projectile_group_definition *definition, i32 n, i32 missing)
{
    if (local_projectile_data_array.high_index < 0) return false;
    // One of the two stays NONE, and later code tells from that whether the particle is a sprite
    // or a model.
    i16 sprite = NONE;
    i16 model = NONE;
    if (definition->flags & LPG_SPRITE) {
        sprite = new_sprite(definition->appearance_index, NONE);
        if (sprite == NONE) return false;
    } else {
        model = new_skelmodel(definition->appearance_index, nullptr, nullptr, nullptr, nullptr, true);
        if (model == NONE) return false;
    }
    const i16 index = new_data_array_element(&local_projectile_data_array);
    // The appearance is made before the slot is taken, so when no slot is free it has to be given
    // back here or it would stay behind with no owner.
    if (index == NONE) {
        delete_sprite(sprite);
        delete_skelmodel(model);
        return false;
    }
    local_projectile *particle = get_local_projectile(index);
    particle->flags = 0;
    particle->model_instance = model;
    particle->sprite = sprite;
    particle->definition = group->definition;
    particle->group = group_index;
    particle->word = group->word;
    particle->base = group->point;
    particle->value = group->particle_value;
    particle->age = 0;
    // The life is drawn for each particle, so particles emitted together need not die together.
    particle->life = random_part(definition->life_base, definition->life_range);
    particle->reach = 0;
    set_up_local_projectile(particle, group, definition, get_physics(definition), n, missing);
    // New particles go in at the front of the group's list. The old first one gets this index as
    // its previous, and NONE there simply finds no particle.
    particle->previous = NONE;
    particle->next = group->first_particle;
    if (local_projectile *next = get_local_projectile(group->first_particle)) next->previous = index;
    group->first_particle = index;
    group->live_count++;
    if (model != NONE) {
        attach_skelmodel_to_local_projectile(model, index);
        // Group colours have 8 bits and model colours 16, so 255 becomes 65280.
        if (skelmodel *instance = get_skelmodel(model))
            for (i32 i = 0; i < 3; i++) instance->colors.first[i] = u16(group->colors[i] << 8);
        if (definition->model_animation != NONE) set_skelmodel_animation(model, definition->model_animation, 256, 0);
    }
    // Shown at its starting place at once, with the opacity and size the group has in this step.
    place_particle_sprite(particle, group);
    return true;
}

// Emits up to the wanted count; the first particle that cannot be made ends
// this frame's emission, so a full array is not retried thousands of times.
static void emit_particles(i16 group_index, u16 wanted)
{
    local_projectile_group *group = get_local_projectile_group(group_index);
    const local_projectile_group_definition *definition = group ? get_group_definition(group->definition) : nullptr;
    // The count only limits emission. When more particles live than are wanted, none is removed
    // here and the surplus dies in its own time.
    if (!definition || group->live_count >= wanted) return;
    // With 5 living and 8 wanted, 3 are made. Under LPG_ONE_AT_A_TIME only one is made per call,
    // and it is told that it is alone, with n = 0 and missing = 1.
    i32 missing = wanted - group->live_count;
    if ((definition->flags & LPG_ONE_AT_A_TIME) && missing >= 2) missing = 1;
    for (i32 n = 0; n < missing; n++)
        if (!emit_particle(group_index, group, definition, n, missing)) return;
}

// Unlinks a particle, corrects the group's counts and frees the sprite or model before the slot
// that names them. The definition may be null, and then the target count stays as it is.
static void delete_particle(local_projectile_group *group, const local_projectile_group_definition *definition,
    i16 index)
{
    local_projectile *particle = get_local_projectile(index);
    if (!particle) return;
    if (local_projectile *previous = get_local_projectile(particle->previous)) previous->next = particle->next;
    if (local_projectile *next = get_local_projectile(particle->next)) next->previous = particle->previous;
    if (group) {
        if (group->first_particle == index) group->first_particle = particle->next;
        if (group->live_count > 0) group->live_count--;
        // Here a death is not made good: with a target of 10, three deaths leave 7, so emission
        // does not refill the group.
        if (definition && (definition->flags & LPG_DEATH_LOWERS_TARGET) && group->target_count > 0)
            group->target_count--;
    }
    delete_sprite(particle->sprite);
    if (particle->model_instance != NONE) delete_skelmodel(i16(particle->model_instance));
    delete_data_array_element(&local_projectile_data_array, index);
}

// Takes the first particle again and again, since each deletion moves the head on. The null
// definition keeps this clearing from lowering the target count. The bound and the break end the
// loop on a damaged list, and the resets below leave the group empty in either case.
static void delete_all_particles(local_projectile_group *group)
{
    for (i32 guard = 0; guard < MAXIMUM_LOCAL_PROJECTILES && group->first_particle != NONE; guard++) {
        const i16 index = group->first_particle;
        if (!get_local_projectile(index)) break;
        delete_particle(group, nullptr, index);
    }
    group->first_particle = NONE;
    group->live_count = 0;
}

// Moves each particle of the group by t ticks and lets the dead ones go.
static void move_particles(local_projectile_group *group, const local_projectile_group_definition *definition,
    i32 t)
{
    const local_physics_definition *physics = get_physics(definition);
    // The size of the map in world units, at 512 to a mesh cell: a mesh 64 cells wide gives 32768.
    // The points are tested against it in 64 bits.
    const i64 width = i64(get_mesh_width()) * 512, height = i64(get_mesh_height()) * 512;
    i16 index = group->first_particle;
    for (i32 guard = 0; guard < MAXIMUM_LOCAL_PROJECTILES && index != NONE; guard++) {
        local_projectile *particle = get_local_projectile(index);
        if (!particle) break;
        // Read before anything can delete the particle, because its slot is freed along with its
        // links.
        const i16 next = particle->next;
        move_local_projectile(particle, group, definition, physics, t);
        place_particle_sprite(particle, group);
        const world_point3d at = local_projectile_position(*particle);
        // Leaving the map is tested first, so the terrain height is only looked up for points
        // within it.
        bool dies = at.x < 0 || at.y < 0 || at.x >= width || at.y >= height;
        if (!dies && (definition->flags & LPG_DIE_BELOW_TERRAIN))
            dies = at.z < mesh_height_at_point(at.x, at.y, HEIGHT_MODE_GROUND);
        // Either flag makes the particle age, but only LPG_AGE_WITH_LIFE lets it die of age. The
        // sum is formed in 64 bits and stops at INT32_MAX.
        if (!dies && (definition->flags & (LPG_AGE_WITH_LIFE | LPG_AGE))) {
            particle->age = i32(i64(particle->age) + t > INT32_MAX ? INT32_MAX : particle->age + t);
            dies = (definition->flags & LPG_AGE_WITH_LIFE) && particle->age > particle->life;
        }
        // Under this flag no animation runs, so a particle cannot die from one ending. Otherwise
        // the end of its animation is the end of the particle.
        if (!dies && !(definition->flags & LPG_NOT_ANIMATED)) {
            if (particle->sprite != NONE) {
                dies = animate_sprite(particle->sprite, i16(t)) != 0;
            } else if (particle->model_instance != NONE) {
                // A model is advanced by one call per tick, stopping at the call that reports its
                // end, whereas a sprite takes all t ticks in a single call.
                for (i32 i = 0; i < t && !dies; i++)
                    dies = (animate_skelmodel(i16(particle->model_instance)) & SKELMODEL_STATUS_ENDED) != 0;
            }
        }
        if (dies) {
            delete_particle(group, definition, index);
        } else {
            // The reach is the largest distance from the base along any one axis: an offset of
            // -300, 120, 40 gives 300. This loop only raises the group's largest_reach, so that
            // may stay larger than the living particles need.
            i32 reach = 0;
            for (i32 k = 0; k < 3; k++) {
                const i32 size = particle->offset[k] < 0 ? -particle->offset[k] : particle->offset[k];
                if (size > reach) reach = size;
            }
            particle->reach = u16(reach > 65535 || reach < 0 ? 65535 : reach);
            if (particle->reach > group->largest_reach) group->largest_reach = particle->reach;
        }
        index = next;
    }
}

// A group's point moved by the delta: particles that follow it go along.
static void follow_group(local_projectile_group *group, const local_projectile_group_definition *definition,
    const world_point3d &delta)
{
    // Particles without the flag stay behind where they were emitted.
    if (!(definition->flags & LPG_PARTICLES_FOLLOW) || (delta.x == 0 && delta.y == 0 && delta.z == 0)) return;
    i16 index = group->first_particle;
    for (i32 guard = 0; guard < MAXIMUM_LOCAL_PROJECTILES && index != NONE; guard++) {
        local_projectile *particle = get_local_projectile(index);
        if (!particle) break;
        // There are two ways to follow. By offset, the movement is added to each particle's own
        // offset and its base stays. Otherwise the base is set to the group's point and the offset
        // is kept. Doing both would move the particle twice.
        if (definition->flags & LPG_FOLLOW_BY_OFFSET) {
            particle->offset[0] += delta.x;
            particle->offset[1] += delta.y;
            particle->offset[2] += delta.z;
        } else {
            particle->base = group->point;
        }
        index = particle->next;
    }
}

// The chain is made from the definitions; `depth` holds those already in it,
// so a definition chaining itself (or a cycle) stops the chain there.
static i16 new_group(const local_projectile_group_spec *spec, const i16 *chain, i32 depth)
{
    const local_projectile_group_definition *definition = get_group_definition(spec->definition);
    // Without a sprite or a model there is nothing to emit, so a definition that loaded with
    // neither flag makes no group.
    if (!definition || !(definition->flags & (LPG_SKELMODEL | LPG_SPRITE))) return NONE;
    if (local_projectile_group_data_array.high_index < 0) return NONE;
    const i16 index = new_data_array_element(&local_projectile_group_data_array);
    if (index == NONE) return NONE;
    local_projectile_group *group = get_local_projectile_group(index);
    group->definition = spec->definition;
    group->flags = spec->flags;
    group->point = spec->point;
    // The height is added to the point and also kept in rise_height, because a group that follows
    // something has its point replaced on every step and adds rise_height again.
    group->point.z += definition->height;
    group->rise_height = definition->height;
    group->rise_speed = definition->rise_speed;
    for (u8 &color : group->colors) color = 255;
    // The links are set to NONE before any other call can walk them, since 0 is a valid index.
    group->followed_object = NONE;
    group->copied_radius = i16(-1);
    group->model_instance = group->attachment_point = NONE;
    group->previous_on_model = group->next_on_model = NONE;
    group->next_in_chain = group->previous_in_chain = group->light = NONE;
    // Followed only if the object still has the identifier in the spec. A zeroed followed_object
    // names object 0, so a caller that wants nothing followed has to say NONE.
    if (const object_data *object = get_object_checked(spec->followed_object, spec->followed_identifier)) {
        group->followed_object = spec->followed_object;
        group->followed_identifier = spec->followed_identifier;
        // Taken once, when the group is made. A later change of this flag on the object does not
        // reach the group from here.
        if (object->flags & 0x4000000) group->flags |= 4;
        const skelmodel *model = get_skelmodel(object->model_instance);
        if (model && (definition->flags & LPG_MODEL_COLORS))
            for (i32 i = 0; i < 3; i++) group->colors[i] = u8(model->colors.first[i] >> 8);
    }
    // Unlike the followed object, this one is read a single time: its place, radius and extents
    // are copied and its later movement is ignored.
    if (const object_data *object = get_object_checked(spec->copied_object, spec->copied_identifier)) {
        group->copied_point = object->position;
        group->copied_radius = object->radius;
        group->copied_lower = object->lower_extent;
        group->copied_upper = object->upper_extent;
    }
    // Burning cells, media, units, projectiles and models all make their
    // groups from zeroed records: a record's opacity of 0 means none was
    // given, and the group is drawn in full. 'opac' may still make one clear.
    group->opacity = spec->opacity == 0 ? u16(0xFFFF) : spec->opacity;
    group->frame_opacity = group->opacity;
    group->frame_size = 255;
    group->facing = spec->facing;
    group->word = spec->word;
    // Each group draws its own values, so two groups of the same definition can differ in particle
    // count and timing.
    group->particle_value = saturate_u16(random_part(definition->particle_value_base, definition->particle_value_range));
    group->target_count = saturate_u16(random_part(definition->target_count_base, definition->target_count_range));
    group->live_count = 0;
    group->first_particle = NONE;
    group->largest_reach = 0;
    if (definition->flags & LPG_FADE_IN) {
        group->fade_in_duration = saturate_i16(random_part(definition->fade_in_base, definition->fade_in_range));
        group->fade_in_delay = (definition->flags & LPG_FADE_IN_DELAY)
            ? saturate_i16(random_part(definition->fade_in_delay_base, definition->fade_in_delay_range))
            : i16(0);
    }
    if (definition->flags & LPG_TIMED) group->active_time_left = random_part(definition->active_base, definition->active_range);
    if (definition->flags & LPG_ENDING)
        group->ending_duration = saturate_i16(random_part(definition->ending_base, definition->ending_range));
    group->state = lpg_starting;
    group->state_timer = 0;
    // A group that fades in emits nothing yet, because its count may have to climb from zero, and
    // step_group starts the emission. Other groups have their full count from the first moment.
    if (!(definition->flags & LPG_FADE_IN)) emit_particles(index, group->target_count);

    // If A chains B and B chains A, B is made with A in its list and stops there, giving A, B. The
    // chain holds the definitions before this one, so a definition that names itself needs the
    // separate test. The limit on depth keeps the write to next_chain within its 128 entries.
    const i16 chained = definition->chain_index;
    bool cycle = false;
    for (i32 i = 0; i < depth; i++) cycle = cycle || chain[i] == chained;
    if (chained != NONE && !cycle && chained != spec->definition && depth < 127) {
        i16 next_chain[128];
        for (i32 i = 0; i < depth; i++) next_chain[i] = chain[i];
        next_chain[depth] = spec->definition;
        // Chained groups start from the same spec with just the definition changed, so they share
        // the point, the followed object and the word.
        local_projectile_group_spec copy = *spec;
        copy.definition = chained;
        const i16 next = new_group(&copy, next_chain, depth + 1);
        if (local_projectile_group *behind = get_local_projectile_group(next)) {
            // Looked up again, since the call above has taken further slots in the same array. The
            // two groups are then linked in both directions.
            group = get_local_projectile_group(index);
            group->next_in_chain = next;
            behind->previous_in_chain = index;
        }
    }
    group = get_local_projectile_group(index);
    if (definition->light_index != NONE) {
        // The light may come back as NONE when none is free. Attaching then does nothing and the
        // group goes on unlit.
        group->light = new_local_light(definition->light_index);
        attach_local_light_to_local_projectile_group(group->light, index);
    }
    return index;
}

// A model particle may carry groups of its own whose particles are models
// again; data can make that a cycle, which would nest until every group and
// model is taken. Groups made that deep are refused.
constexpr i32 MAXIMUM_GROUP_NESTING = 8;
static i32 group_nesting = 0;

// Counts the groups in the making. new_group builds chains by calling itself, so a whole chain is
// one level, and only a group made while another is being made, as through a model particle, goes
// a level deeper.
i16 new_local_projectile_group(const local_projectile_group_spec *spec)
{
    if (!spec || group_nesting >= MAXIMUM_GROUP_NESTING) return NONE;
    group_nesting++;
    const i16 made = new_group(spec, nullptr, 0);
    group_nesting--;
    return made;
}

// Puts this group and the ones behind it in the chain into their ending state. The groups in front
// go on. Nothing is freed here: the next state update either plays the ending or deletes the
// group.
void stop_local_projectile_group(i16 index)
{
    // Chains are acyclic by construction; the bound guards a corrupt link.
    for (i32 guard = 0; guard < MAXIMUM_LOCAL_PROJECTILE_GROUPS; guard++) {
        local_projectile_group *group = get_local_projectile_group(index);
        if (!group) return;
        // A group that is already ending keeps its timer, so stopping it twice does not lengthen
        // the ending.
        if (group->state != lpg_ending) {
            group->state = lpg_ending;
            group->state_timer = 0;
        }
        if (group->light != NONE) {
            // The light fades out among the free-standing ones and frees itself, so the index is
            // dropped at once and cannot be released a second time.
            release_local_light_to_world(group->light);
            group->light = NONE;
        }
        index = group->next_in_chain;
    }
}

// Deletes one group and closes the chain around it: in A, B, C, deleting B links A to C. The light
// is released to fade on its own, while the particles go immediately.
void delete_local_projectile_group(i16 index)
{
    local_projectile_group *group = get_local_projectile_group(index);
    if (!group) return;
    local_projectile_group *previous = get_local_projectile_group(group->previous_in_chain);
    local_projectile_group *next = get_local_projectile_group(group->next_in_chain);
    if (previous) previous->next_in_chain = group->next_in_chain;
    if (next) next->previous_in_chain = group->previous_in_chain;
    if (group->light != NONE) release_local_light_to_world(group->light);
    delete_all_particles(group);
    // Detaching walks the chain: the groups behind this one stay on their model.
    group->next_in_chain = group->previous_in_chain = NONE;
    detach_local_projectile_group_from_skelmodel(index);
    // Last, because the steps above still read the group's fields and look it up by index.
    delete_data_array_element(&local_projectile_group_data_array, index);
}

// Applies to this group and those behind it. The value is the full opacity from which fading in
// and ending are scaled, and it shows from the next state update.
void set_local_projectile_group_opacity(i16 index, u16 opacity)
{
    for (i32 guard = 0; guard < MAXIMUM_LOCAL_PROJECTILE_GROUPS; guard++) {
        local_projectile_group *group = get_local_projectile_group(index);
        if (!group) return;
        group->opacity = opacity;
        index = group->next_in_chain;
    }
}

// Affects the named group only, not its chain. A lower count removes no living particles, it just
// holds back new ones.
void set_local_projectile_group_target_count(i16 index, u16 count)
{
    if (local_projectile_group *group = get_local_projectile_group(index)) group->target_count = count;
}

// f × value for a 16.16 fraction f in 0..1.
static u16 scale(u16 value, i32 fraction) { return u16((i64(value) * fraction) >> 16); }

// Advances the group's state by the given ticks and returns the opacity, count and size for this
// step, stored values untouched. A frame marked deleted means that the group no longer exists and
// that its pointer must not be used. An index not in use gives the same answer.
local_projectile_group_frame update_local_projectile_group_state(i16 index, i16 ticks)
{
    local_projectile_group_frame frame = {0, 0, 0, true};
    local_projectile_group *group = get_local_projectile_group(index);
    if (!group) return frame;
    const local_projectile_group_definition *definition = get_group_definition(group->definition);
    if (!definition) {
        delete_local_projectile_group(index);
        return frame;
    }
    const u32 flags = definition->flags;
    frame = {group->opacity, group->target_count, 255, false};
    const i32 t = ticks < 0 ? 0 : ticks;
    if (group->state == lpg_starting) {
        group->state_timer = saturate_i16(group->state_timer + t);
        const i32 delay = group->fade_in_delay < 0 ? 0 : group->fade_in_delay;
        const i32 duration = group->fade_in_duration;
        // With a delay of 10, a duration of 20 and the timer at 15, 5 ticks have passed and the
        // fraction is 16384, a quarter: size is 64 and an opacity of 65535 becomes 16383. During
        // the delay the fraction is 0. A duration of 0 goes straight to active, so it never
        // divides.
        if ((flags & LPG_FADE_IN) && duration > 0 && group->state_timer < delay + duration) {
            const i32 elapsed = group->state_timer < delay ? 0 : group->state_timer - delay;
            const i32 fraction = i32((i64(elapsed) << 16) / duration);
            if (flags & LPG_FADE_IN_OPACITY) frame.opacity = scale(frame.opacity, fraction);
            if (flags & LPG_FADE_IN_COUNT) frame.count = scale(group->target_count, fraction);
            if (flags & LPG_FADE_IN_SIZE) frame.size = u16(fraction >> 8);
        } else {
            group->state = lpg_active;
            group->state_timer = 0;
        }
    } else if (group->state == lpg_active) {
        if (flags & LPG_TIMED) {
            // Time runs out below zero, not at zero. This step still returns full values, and the
            // ending begins with the next update.
            group->active_time_left -= t;
            if (group->active_time_left < 0) stop_local_projectile_group(index);
        } else if ((flags & LPG_UNTIL_EMPTY) && group->live_count == 0) {
            stop_local_projectile_group(index);
        }
    } else {
        group->state_timer = saturate_i16(group->state_timer + t);
        const bool emptied = (flags & LPG_UNTIL_EMPTY) && group->live_count == 0;
        // A definition without an ending is deleted at the first update after the stop. An
        // ending_duration of 0 or less also leaves here, since the timer is never negative, so the
        // division below has a positive divisor.
        if (!(flags & LPG_ENDING) || group->state_timer >= group->ending_duration || emptied) {
            delete_local_projectile_group(index);
            frame.deleted = true;
            return frame;
        }
        // Counts up from 0 as the ending runs. At 10 of 40 ticks it is 16384, so opacity is scaled
        // by 49152, which is three quarters.
        const i32 fraction = i32((i64(group->state_timer) << 16) / group->ending_duration);
        if (flags & LPG_ENDING_OPACITY) frame.opacity = scale(frame.opacity, 65536 - fraction);
        // No new particles are made during the ending, and those alive play out their time.
        if (flags & LPG_ENDING_DROPS_COUNT) frame.count = 0;
        else if (flags & LPG_ENDING_COUNT) frame.count = scale(group->target_count, fraction);
        // Shrinks from 256 at the start of the ending towards 0.
        if (flags & LPG_ENDING_SIZE) frame.size = u16((65536 - fraction) >> 8);
    }
    return frame;
}

// One step of a group: rise, follow its object or model, its state, then
// emission and its particles (once per tick for definitions that ask).
static void step_group(i16 index, i16 ticks)
{
    local_projectile_group *group = get_local_projectile_group(index);
    const local_projectile_group_definition *definition = group ? get_group_definition(group->definition) : nullptr;
    if (!definition) {
        delete_local_projectile_group(index);
        return;
    }
    i32 t = ticks;
    // Kept from before the rise and the following, so that the delta below covers both.
    const world_point3d before = group->point;
    i32 rise_ticks = t;
    if (group->state == lpg_starting && (definition->flags & LPG_FADE_IN)) {
        // A step that crosses the end of the fade-in rises only for the ticks left in it. With 3
        // ticks left and a step of 5, the rise is worked out for 3.
        const i32 left = group->fade_in_delay + group->fade_in_duration - group->state_timer;
        if (left < rise_ticks) rise_ticks = left < 0 ? 0 : left;
    }
    const i32 acceleration = definition->rise_acceleration;
    // The rise over several ticks in one go. For 4 ticks, an acceleration of 2 and a speed of 3 it
    // is 2 × 8 + 4 × 3 = 28, and the speed becomes 11.
    const i32 rise = ((rise_ticks + 1) >> 1) * (acceleration * rise_ticks) + rise_ticks * group->rise_speed;
    group->rise_height = saturate_i16(group->rise_height + rise);
    group->rise_speed = saturate_i16(group->rise_speed + acceleration * rise_ticks);
    // This is what moves a free-standing group. When the group follows an object or a model the
    // point is replaced below, and the rise comes back through rise_height.
    group->point.z += rise;
    if (group->followed_object != NONE) {
        if (const object_data *object = get_object_checked(group->followed_object, group->followed_identifier)) {
            group->point = object->position;
            group->point.z += group->rise_height;
        } else {
            // The object is gone. The group forgets it and ends at the last point it had.
            group->followed_object = NONE;
            stop_local_projectile_group(index);
        }
    } else if (group->model_instance != NONE) {
        const skelmodel *model = get_skelmodel(group->model_instance);
        // The model's slot may have been reused, and the identifier stored at attachment shows it.
        // Detaching comes first, so the group does not play its ending tied to another model.
        if (!model || u16(model->identifier) != group->model_identifier) {
            detach_local_projectile_group_from_skelmodel(index);
            stop_local_projectile_group(index);
        } else {
            get_skelmodel_attachment_point(group->model_instance, group->attachment_point, &group->point);
            group->point.z += group->rise_height;
        }
    }
    const world_point3d delta = {group->point.x - before.x, group->point.y - before.y, group->point.z - before.z};
    // Runs before the state update, which may delete the group along with its particles.
    follow_group(group, definition, delta);
    const local_projectile_group_frame frame = update_local_projectile_group_state(index, ticks);
    // The state update has deleted the group, so the pointer taken at the top must not be used any
    // more.
    if (frame.deleted) return;
    group = get_local_projectile_group(index);
    if (!group) return;
    group->frame_opacity = frame.opacity;
    group->frame_size = frame.size;
    // For 3 ticks, a definition with LPG_EACH_TICK gets three rounds of emission and one-tick
    // movement, and any other gets one round of 3 ticks. A step of 0 ticks means no round at all
    // for the first kind. New particles move in the round that made them.
    const i32 passes = (definition->flags & LPG_EACH_TICK) ? t : 1;
    const i32 step = (definition->flags & LPG_EACH_TICK) ? 1 : t;
    for (i32 pass = 0; pass < passes; pass++) {
        emit_particles(index, frame.count);
        move_particles(group, definition, step);
    }
}

void update_local_projectile_groups_without_drawing(i16 ticks)
{
    // Held to 0..15, so a long gap is not caught up in full and cannot turn into a huge step.
    const i16 t = ticks < 0 ? i16(0) : ticks > 15 ? i16(15) : ticks;
    for (i16 i = 0; i < local_projectile_group_data_array.high_index; i++) {
        local_projectile_group *group = get_local_projectile_group(i);
        if (!group) continue;
        const local_projectile_group_definition *definition = get_group_definition(group->definition);
        // Timed groups of loaded definitions are not worth catching up.
        if (!definition || ((definition->flags & LPG_TIMED) && (definition->flags & LPG_LOADED))) {
            delete_local_projectile_group(i);
            continue;
        }
        step_group(i, t);
    }
    delete_expendable_sprites();
}

// Stores the index of the entry's definition for create_marker_group, with 0xFFFF for one that is
// not ready.
void local_projectile_group_marker_palette_proc(marker_palette_entry *entry)
{
    if (!entry) return;
    const i16 index = get_definition_index(&local_projectile_group_definitions, entry->definition_tag);
    entry->definition_index = get_group_definition(index) ? u16(index) : u16(0xFFFF);
}

// The marker's group carries the marker's identifier in its word, so a slot
// reused by another group is not taken for the marker's.
static local_projectile_group *get_marker_group(const marker_data *marker)
{
    local_projectile_group *group = get_local_projectile_group(i16(marker->data_index));
    return group && group->word == u16(marker->identifier) ? group : nullptr;
}

// Makes the group for a marker and records its index in the marker. The marker's identifier goes
// into the group's word, by which get_marker_group and the map action find it again.
static i16 create_marker_group(marker_data *marker)
{
    const marker_palette_entry *entry = get_marker_palette_entry(marker->type, marker->palette_index);
    if (!entry || entry->definition_index == 0xFFFF) return NONE;
    local_projectile_group_spec spec = {};
    spec.definition = i16(entry->definition_index);
    spec.point = marker->position;
    spec.point.z += marker->type_value;
    // Must be set by hand: the zeroed spec would otherwise name object 0 for both.
    spec.followed_object = spec.copied_object = NONE;
    spec.opacity = 0xFFFF;
    spec.facing = marker->facing;
    spec.word = u16(marker->identifier);
    const i16 group = new_local_projectile_group(&spec);
    // A failure is recorded as well, so the marker does not keep the index of an earlier group.
    marker->data_index = group == NONE ? NO_MARKER_DATA : u16(group);
    return group;
}

i16 place_local_projectile_group_marker(marker_data *marker)
{
    // A dormant marker gets no group when placed. The map action can make one later and clears the
    // flag as it does.
    if (!marker || (marker->flags & MARKER_FLAG_DORMANT)) return NONE;
    return create_marker_group(marker);
}

// Switches marker groups on, changes their opacity and stops them, in that order, so one action
// can start a group and give it its opacity. Without any identifiers it does nothing to any group.
i32 map_action_local_projectile_group(i16 action)
{
    i16 identifiers[1024];
    const i32 count = map_action_get_parameters(action, 'grou', parameter_groups, identifiers, 1024);
    if (count > 0 && map_action_has_flag(action, '__on', parameter_flag)) {
        for (i32 i = 0; i < count; i++) {
            marker_data *marker = get_marker_by_identifier(LOCAL_PROJECTILE_GROUP_MARKER_TYPE, identifiers[i]);
            // A marker whose group still lives is left alone, so running the action again does not
            // stack a second group on it.
            if (!marker || get_marker_group(marker)) continue;
            marker->flags &= ~MARKER_FLAG_DORMANT;
            create_marker_group(marker);
        }
    }
    i32 opacity = 0;
    const bool set_opacity = map_action_get_i32(action, 'opac', parameter_integers, &opacity, 0) != 0;
    const bool stop = map_action_has_flag(action, '_off', parameter_flag);
    for (i16 g = 0; count > 0 && g < local_projectile_group_data_array.high_index; g++) {
        local_projectile_group *group = get_local_projectile_group(g);
        if (!group) continue;
        bool listed = false;
        // Groups are matched by word, not by the marker's stored index. Chained groups copy the
        // word from the spec, so they are matched in their own right.
        for (i32 i = 0; i < count && !listed; i++) listed = group->word == u16(identifiers[i]);
        if (!listed) continue;
        // Clamped before the cast: 70000 becomes 65535 rather than wrapping to a small opacity.
        if (set_opacity) set_local_projectile_group_opacity(g, u16(opacity < 0 ? 0 : opacity > 65535 ? 65535 : opacity));
        if (stop) stop_local_projectile_group(g);
    }
    // Groups never steer the script: done whatever was found.
    return 2;
}

// True when an object owning the model, or a model above it, is networked.
static bool model_owner_is_networked(i16 instance)
{
    // Climbs from the model through its parents until there is no model, and the bound ends the
    // climb if the parents form a loop.
    for (i32 guard = 0; guard < 64; guard++) {
        const skelmodel *model = get_skelmodel(instance);
        if (!model) return false;
        if (model->flags & SKELMODEL_OWNER_OBJECT) {
            // The owner is a stored index, so it is tested against the object array before it is
            // looked up.
            if (model->owner >= 0 && model->owner < object_data_array.high_index) {
                const object_data *owner = get_object(model->owner);
                if (owner && (owner->flags & 0x4000000)) return true;
            }
        }
        instance = model->parent;
    }
    return false;
}

// Takes this group and those behind it in the chain off their models. Each is unlinked from its
// own model's list, and the model's head moves on if it named that group.
void detach_local_projectile_group_from_skelmodel(i16 index)
{
    for (i32 guard = 0; guard < MAXIMUM_LOCAL_PROJECTILE_GROUPS; guard++) {
        local_projectile_group *group = get_local_projectile_group(index);
        if (!group) return;
        if (group->model_instance != NONE) {
            local_projectile_group *previous = get_local_projectile_group(group->previous_on_model);
            local_projectile_group *next = get_local_projectile_group(group->next_on_model);
            if (previous) previous->next_on_model = group->next_on_model;
            if (next) next->previous_on_model = group->previous_on_model;
            skelmodel *model = get_skelmodel(group->model_instance);
            if (model && model->first_projectile_group == index) model->first_projectile_group = group->next_on_model;
        }
        // Cleared for groups that were on no model too, so after the call no group of the chain
        // names one.
        group->model_instance = group->attachment_point = NONE;
        group->previous_on_model = group->next_on_model = NONE;
        index = group->next_in_chain;
    }
}

// Attaches the one group given, at the front of the model's list. The detaching inside it reaches
// the whole chain behind that group, so a caller that attaches every group of a chain must go from
// front to back.
void attach_local_projectile_group_to_skelmodel(i16 index, i16 instance, i16 attachment_point)
{
    local_projectile_group *group = get_local_projectile_group(index);
    skelmodel *model = get_skelmodel(instance);
    if (!group || !model) return;
    detach_local_projectile_group_from_skelmodel(index);
    group->model_instance = instance;
    // Stored for step_group, which compares it on each step to notice that the model has been
    // replaced.
    group->model_identifier = u16(model->identifier);
    group->attachment_point = attachment_point;
    group->previous_on_model = NONE;
    group->next_on_model = model->first_projectile_group;
    if (local_projectile_group *next = get_local_projectile_group(model->first_projectile_group))
        next->previous_on_model = index;
    model->first_projectile_group = index;
    const local_projectile_group_definition *definition = get_group_definition(group->definition);
    // Copied at the moment of attaching, as the high byte of each 16-bit channel: 0x8000 becomes
    // 0x80.
    if (definition && (definition->flags & LPG_MODEL_COLORS))
        for (i32 i = 0; i < 3; i++) group->colors[i] = u8(model->colors.first[i] >> 8);
    if (model_owner_is_networked(instance)) group->flags |= 4;
}

i16 get_next_skelmodel_local_projectile_group(i16 index)
{
    const local_projectile_group *group = get_local_projectile_group(index);
    return group ? group->next_on_model : i16(NONE);
}

void mark_local_projectile_group_chain(i16 index)
{
    for (i32 guard = 0; guard < MAXIMUM_LOCAL_PROJECTILE_GROUPS; guard++) {
        local_projectile_group *group = get_local_projectile_group(index);
        if (!group) return;
        // The same bit that create and attach set for a networked owner. It makes the sprites
        // fogged and is passed on to the visitor of model particles.
        group->flags |= 4;
        index = group->next_in_chain;
    }
}

// The visiting flag only breaks cycles of chained definitions.
void mark_local_projectile_group_dependencies(i16 index, i32 argument)
{
    // The index is tested before the flags are touched. This also ends the recursion at a
    // chain_index of NONE.
    if (index < 0 || index >= local_projectile_group_definitions.count ||
        !local_projectile_group_definitions.definition_flags)
        return;
    u16 &flags = local_projectile_group_definitions.definition_flags[index];
    if (flags & DEFINITION_VISITING) return;
    const local_projectile_group_definition *definition = get_group_definition(index);
    if (!definition) return;
    // Set while the definition's dependencies are followed and cleared afterwards, so a definition
    // reached by two separate paths is marked twice, but one that leads back to itself is not
    // entered again.
    flags |= DEFINITION_VISITING;
    if ((definition->flags & LPG_SKELMODEL) && definition->appearance_index != NONE)
        mark_skeletal_model_dependencies(definition->appearance_index, argument);
    if (definition->flags & LPG_CHAIN) mark_local_projectile_group_dependencies(definition->chain_index, argument);
    flags &= u16(~DEFINITION_VISITING);
}

void step_local_projectile_groups(i16 ticks_covered)
{
    const i16 t = ticks_covered < 0 ? i16(0) : ticks_covered > 15 ? i16(15) : ticks_covered;
    // The upper bound is read on each turn, so a group made during the loop in a later slot is
    // stepped in the same call. Slots emptied on the way are skipped.
    for (i16 i = 0; i < local_projectile_group_data_array.high_index; i++)
        if (get_local_projectile_group(i)) step_group(i, t);
}

// Calls visit for every model particle of every group, with its position, the group's opacity in
// this step and whether it is fogged. Sprite particles are passed over.
void for_each_local_projectile_model(local_projectile_model_procedure visit, void *context)
{
    if (!visit) return;
    for (i16 i = 0; i < local_projectile_group_data_array.high_index; i++) {
        const local_projectile_group *group = get_local_projectile_group(i);
        if (!group) continue;
        i16 index = group->first_particle;
        for (i32 guard = 0; guard < MAXIMUM_LOCAL_PROJECTILES && index != NONE; guard++) {
            const local_projectile *particle = get_local_projectile(index);
            if (!particle) break;
            if (particle->model_instance != NONE)
                visit({i16(particle->model_instance), local_projectile_position(*particle), group->frame_opacity,
                          (group->flags & 4) != 0},
                    context);
            // The link is read after the call, so visit must not delete the particle it is given.
            index = particle->next;
        }
    }
}

// Either output may be null when the caller does not need it. On false neither is written.
bool get_local_projectile_placement(i16 index, world_point3d *position, angle *facing)
{
    const local_projectile *particle = get_local_projectile(index);
    if (!particle) return false;
    if (position) *position = local_projectile_position(*particle);
    if (facing) *facing = particle->facing;
    return true;
}
