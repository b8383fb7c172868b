/*
 * Runs projectiles from creation through flight to their end, with an array slot and a world
 * object that point at each other by index. new_projectile_group turns a group definition into
 * new_projectile calls; update_projectile then moves a projectile, collects contacts and picks one
 * outcome: settle, detonate or fizzle. Detonating and fizzling spawn further groups, so creation
 * and ending call each other, and detonation_depth bounds the nesting through instant hits.
 * Because such calls may free or reuse a slot, code that continues afterwards looks it up again by
 * index and identifier. The array and both definition groups have to be allocated and then made
 * valid for a map before projectiles can be created.
 */
#include "units/projectiles.h"

#include "core/game_data.h"
#include "core/simulation_hooks.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "world/skeletal_animations.h"
#include "world/skelmodel_instances.h"
#include "world/sprites.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "world/explosions.h"
#include "world/fire_cells.h"
#include "world/flags.h"
#include "world/lightning.h"
#include "world/local_projectile_groups.h"
#include "world/markers.h"
#include "world/media.h"
#include "world/mesh.h"
#include "world/mesh_effects.h"
#include "world/mesh_stains.h"
#include "world/mesh_subsections.h"
#include "world/objects.h"
#include "world/particle_systems.h"
#include "world/terrain.h"
#include "world/wind.h"

data_array projectile_data_array = {"projectile", MAXIMUM_PROJECTILES, i16(sizeof(projectile_data)), 0};

constexpr u32 OBJECT_EXPLOSION_PRIORITY = 0x400000;
constexpr u32 OBJECT_FLAG_FOLLOWS_MEDIA = 0x4000;
// The same bit as OBJECT_FLAG_FOGGED below, so an object that inherits this mark in a network game
// also gets its sprite trail puffs drawn with SPRITE_FOGGED.
constexpr u32 OBJECT_FLAG_SHARED = 0x4000000;
// Set on the target by projectiles with PROJECTILE_MARKS_TARGET. find_nearest_unit_for_projectile
// passes over units that carry it, so later searches choose a different unit.
constexpr u32 OBJECT_FLAG_TARGETED = 0x2000000;
constexpr u32 OBJECT_FLAG_NO_STAIN = 0x20000000;
// An object whose sprites follow the fog, like the ground under it.
constexpr u32 OBJECT_FLAG_FOGGED = 0x4000000;
// Cleared together with MONSTER_FLAG_OUT_OF_PLAY when release_projectile_owner gives the monster
// back.
constexpr u32 MONSTER_FLAG_HELD_BY_PROJECTILE = 0x2000000;
constexpr i32 MAXIMUM_NESTED_DETONATIONS = 16;
constexpr i32 SPENT_OBJECT_TICKS = 40;
constexpr i32 GUIDED_OVERSHOOT = 64;
constexpr i32 CONTACT_MARK_SPACING = 64;
constexpr i16 FAST_CONTACT_SPEED = 16;
constexpr i16 DETONATION_MARK_CLEARANCE = 1536;

// Definition indices of the two replacement trails, looked up again for each new map. Entry 0
// serves PROJECTILE_TRAIL_A and entry 1 PROJECTILE_TRAIL_B; with NONE, emit_trail keeps the trail
// of the projectile's own definition.
static i16 alternative_trails[2] = {NONE, NONE};
// Number of detonate_projectile calls now in progress past the limit check. It is shared by the
// whole chain of instant hits, so each way out of that function after the increment has to lower
// it again.
static i32 detonation_depth = 0;

// Run-time ---------------------------------------------------------------

projectile_data *get_projectile(i16 index)
{
    // high_index is one past the last slot to look at, and a negative value means the array cannot
    // be read yet. NONE falls out with the other negative indices, so callers may pass it without
    // a test of their own.
    if (index < 0 || index >= MAXIMUM_PROJECTILES || projectile_data_array.high_index < 0 ||
        index >= projectile_data_array.high_index)
        return nullptr;
    return static_cast<projectile_data *>(get_data_array_element(&projectile_data_array, index));
}

// An index alone cannot show that a slot still holds the same projectile, because a freed slot can
// be handed out again. Comparing the identifier taken earlier tells the old occupant from a new
// one.
static projectile_data *get_projectile_checked(i16 index, u16 identifier)
{
    projectile_data *projectile = get_projectile(index);
    return projectile && projectile->identifier == identifier ? projectile : nullptr;
}

static object_data *live_object(i16 index)
{
    if (index < 0 || index >= MAXIMUM_OBJECTS || object_data_array.high_index < 0 ||
        index >= object_data_array.high_index)
        return nullptr;
    return get_object(index);
}

static u32 game_time() { return game_globals ? game_globals->game_time : 0; }
static bool network_game() { return game_globals && game_globals->game_kind == game_kind_network; }

static i16 random_part(i16 base, i16 range)
{
    // The range is exclusive at its top. With base 20 and range 10, a draw of 32768 adds (32768 *
    // 10) >> 16 = 5 and gives 25, and the largest 16-bit draw gives 29. A range of 0 or less
    // returns the base and draws no random number, which matters to anything that depends on the
    // order of draws.
    i32 value = base;
    if (range > 0) value += (i32(global_random()) * range) >> 16;
    return i16(value);
}

// The comparison includes equality, so a chance of 65535 passes for every 16-bit draw.
static bool chance(u16 c) { return global_random() <= c; }

void initialize_projectiles()
{
    allocate_data_array(&projectile_data_array);
    allocate_definitions(&projectile_definitions);
    allocate_definitions(&projectile_group_definitions);
    // Lets projectile_monster_event drop references to a monster; projectiles hold owners and
    // targets as bare indices, without an identifier to check.
    register_monster_event_callback(projectile_monster_event);
}

void initialize_projectiles_for_new_map()
{
    make_data_array_valid(&projectile_data_array);
    make_definitions_valid(&projectile_definitions);
    make_definitions_valid(&projectile_group_definitions);
    // Looked up after the definition groups are made valid, since the search goes through them. A
    // tag that is absent or not ready leaves NONE, and emit_trail then falls back to the normal
    // trail.
    const tag trail_tags[2] = {'indc', 'inst'};
    for (i32 k = 0; k < 2; k++) {
        i16 index = get_optional_definition_index(&projectile_definitions, trail_tags[k]);
        alternative_trails[k] = definition_is_ready(&projectile_definitions, index) ? index : NONE;
    }
    detonation_depth = 0;
}

void dispose_projectiles()
{
    make_data_array_invalid(&projectile_data_array);
    make_definitions_invalid(&projectile_definitions);
    make_definitions_invalid(&projectile_group_definitions);
}

i16 get_alternative_trail_projectile(i32 which) { return which >= 0 && which < 2 ? alternative_trails[which] : NONE; }

static monster_data *live_monster(i16 index) { return index == NONE ? nullptr : get_monster(index); }

// Goes from a monster index to its object and gives null when either link is missing, so callers
// need one test for no target, no monster and no object.
static object_data *monster_object(i16 monster_index)
{
    monster_data *monster = live_monster(monster_index);
    return monster ? live_object(monster->object) : nullptr;
}

// Removes the projectile and its object once: a slot that detonation or
// fizzling already freed (and maybe gave to another) is left alone.
static void remove_projectile(i16 index, u16 identifier)
{
    projectile_data *projectile = get_projectile_checked(index, identifier);
    if (!projectile) return;
    const i16 object = projectile->object;
    object_data *data = live_object(object);
    // The object goes only while it still belongs to this projectile. One that has settled is an
    // object_kind_projectile_item whose owner_index holds a definition index, and it must outlive
    // the slot.
    if (data && (data->kind == object_kind_projectile || data->kind == object_kind_projectile_record) &&
        data->owner_index == index)
        delete_object(object);
    delete_data_array_element(&projectile_data_array, index);
}

// Clears both roles separately, since one projectile may have the same monster as owner and
// target. The unit type goes with the owner, so later damage is not credited to a unit type whose
// monster index is gone. The projectile itself flies on.
void projectile_monster_event(i16 monster_index, i32)
{
    for (i16 i = 0; i < projectile_data_array.high_index; i++) {
        projectile_data *projectile = get_projectile(i);
        if (!projectile) continue;
        if (projectile->owner == monster_index) {
            projectile->owner = NONE;
            projectile->owner_unit_type = 0xFFFF;
        }
        if (projectile->target == monster_index) projectile->target = NONE;
    }
}

// Searches the square of cells around the point and returns a monster index, not an object index.
// A radius below 1 counts as 4, which covers 9 by 9 cells less those outside the mesh. Distance is
// measured on the ground plane, and on a tie the unit found first wins because the comparison is
// strict.
i16 find_nearest_unit_for_projectile(const world_point3d *point, i16 radius)
{
    if (!point) return NONE;
    i32 r = radius < 1 ? 4 : radius;
    const i32 width = get_mesh_width(), height = get_mesh_height();
    const i32 cx = point->x >> MESH_CELL_SHIFT, cy = point->y >> MESH_CELL_SHIFT;
    i16 best = NONE;
    i32 best_distance = INT32_MAX;
    for (i32 y = cy - r; y <= cy + r; y++) {
        if (y < 0 || y >= height) continue;
        for (i32 x = cx - r; x <= cx + r; x++) {
            if (x < 0 || x >= width) continue;
            // The count bounds the walk along next_in_cell, so a chain that loops back on itself
            // still ends after MAXIMUM_OBJECTS steps.
            i32 guard = 0;
            for (i16 o = get_first_object_in_cell(x, y); o != NONE && guard < MAXIMUM_OBJECTS; guard++) {
                object_data *object = get_object(o);
                if (!object) break;
                if (object->kind == object_kind_unit && !(object->flags & (OBJECT_HIDDEN | OBJECT_FLAG_TARGETED))) {
                    i32 d = distance2d({point->x, point->y}, {object->position.x, object->position.y});
                    if (d < best_distance) {
                        best_distance = d;
                        best = object->owner_index;
                    }
                }
                o = object->next_in_cell;
            }
        }
    }
    return best;
}

static void object_centre(const object_data *object, world_point3d *out)
{
    *out = object->position;
    // The extents are relative to position.z. With a lower extent of -20 and an upper one of 100,
    // the centre lies 40 above the position: -20 + 120 / 2.
    out->z += object->lower_extent + (object->upper_extent - object->lower_extent) / 2;
}

// Creation ---------------------------------------------------------------

static bool cell_is_liquid_above(const world_point3d &point)
{
    // Either bit of 0x1800 is enough, and the surface must be strictly above the point. Without a
    // cell the answer is false, so the projectile may be made.
    mesh_cell *cell = get_mesh_cell(point.x >> MESH_CELL_SHIFT, point.y >> MESH_CELL_SHIFT);
    return cell && (cell->flags & 0x1800) && cell->media_height > point.z;
}

// Called with every non-null spec before new_projectile has checked it, so it also sees requests
// that are then refused. Null switches it off.
static void (*projectile_observer)(const projectile_spec *) = nullptr;

void set_stand_in_projectile_observer(void (*observer)(const projectile_spec *)) { projectile_observer = observer; }

// Returns the new projectile's index or NONE. NONE does not prove that nothing happened: an
// instant hit is created, detonated and removed inside this call. The refusals at the top come
// before a slot is taken, and each later failure has to give back the slot, and the object once
// there is one.
i16 new_projectile(const projectile_spec *spec)
{
    if (spec && projectile_observer) projectile_observer(spec);
    if (!spec || spec->definition == NONE) return NONE;
    projectile_definition *definition = get_projectile_definition(spec->definition);
    if (!definition || projectile_data_array.high_index < 0) return NONE;
    const u32 dflags = definition->flags;

    i16 target = spec->target;
    world_point3d position = spec->position;
    // The search replaces the target given in the spec. With no unit in reach the projectile is
    // not made at all, even if the spec named a target.
    if (dflags & PROJECTILE_TARGETS_NEAREST_UNIT) {
        target = find_nearest_unit_for_projectile(&position, definition->target_search_radius);
        if (target == NONE) return NONE;
    }
    if ((dflags & PROJECTILE_STARTS_AT_TARGET) && target != NONE) {
        if (object_data *object = monster_object(target)) object_centre(object, &position);
    }
    // Tested on the position after the possible move to the target, and before a slot is
    // allocated, so a refusal leaves nothing to undo.
    if ((dflags & PROJECTILE_EXTINGUISHABLE) && cell_is_liquid_above(position)) return NONE;

    const i16 index = new_data_array_element(&projectile_data_array);
    if (index == NONE) return NONE;
    projectile_data *projectile = get_projectile(index);
    // Kept for the removals at the end of the function. The instant detonation there can free this
    // slot and let a nested creation take it, and remove_projectile must then leave the newcomer
    // alone.
    const u16 identifier = projectile->identifier;

    const object_definition *object_definition = get_object_definition(definition->object_definition_index);
    object_creation creation = {};
    creation.definition_index = definition->object_definition_index;
    creation.kind = object_kind_projectile;
    creation.owner_index = index;
    creation.importance = i16(definition->importance);
    creation.slot = NONE;
    creation.model_definition = NONE;
    creation.collection = 0xFFFF;
    creation.scale = u16(random_part(object_definition->base_scale, object_definition->random_scale_range));
    u32 color = spec->color;

    i16 taken_instance = NONE;
    bool instance_shows_this_model = false;
    if (definition->model_index != NONE) {
        creation.flags |= OBJECT_CREATION_MODEL_BASED;
        creation.model_definition = definition->model_index;
        // A model handed over by the caller is adopted only if its identifier still matches and it
        // has no owner, which is why the ending code detaches it first. If it already shows the
        // wanted definition, model_definition goes back to NONE so that new_object is not asked
        // for a second instance.
        if (spec->flags & PROJECTILE_SPEC_REUSE_MODEL) {
            skelmodel *model = get_skelmodel(i16(spec->model));
            if (model && u16(model->identifier) == spec->model_identifier) {
                if (model->colors.word) color = model->colors.word;
                if (model->owner == NONE) {
                    taken_instance = i16(spec->model);
                    instance_shows_this_model = model->definition == definition->model_index;
                    if (instance_shows_this_model) creation.model_definition = NONE;
                }
            }
        }
    } else if (definition->collection_index != NONE) {
        creation.collection = u16(definition->collection_index);
        creation.tint = u16(definition->color_table_index < 0 ? 0 : definition->color_table_index);
    }
    (void)color;

    // Speed, jitter (in 64 bits), wind.
    world_vector3d velocity = spec->velocity;
    // The scale is 8-bit fixed point, where 256 means 1.0, and one draw serves the three
    // components so the direction is kept. A velocity of 200 at scale 384 becomes (200 * 384) >> 8
    // = 300.
    const i64 scale = random_part(definition->speed_scale_base, definition->speed_scale_range);
    velocity.i = i16((i64(velocity.i) * scale) >> 8);
    velocity.j = i16((i64(velocity.j) * scale) >> 8);
    velocity.k = i16((i64(velocity.k) * scale) >> 8);
    // Each component gets its own draw, spread evenly over -j to +j. With j = 2 there are five
    // steps: the product shifted down gives 0 to 4, and subtracting j gives -2 to 2.
    if (definition->velocity_jitter > 0) {
        const i64 j = definition->velocity_jitter;
        for (i16 *component : {&velocity.i, &velocity.j, &velocity.k})
            *component = i16(*component + ((i64(global_random()) * (2 * j + 1)) >> 16) - j);
    }
    // Wind is added after scaling and jitter, so the definition's speed scale does not affect it.
    // The shift drops 16 fraction bits: a wind value of 0x30000 adds 3.
    if (dflags & PROJECTILE_TAKES_WIND) {
        i32 wind[3];
        get_wind_velocity(wind);
        velocity.i = i16(velocity.i + (wind[0] >> 16));
        velocity.j = i16(velocity.j + (wind[1] >> 16));
        velocity.k = i16(velocity.k + (wind[2] >> 16));
    }
    if (dflags & PROJECTILE_STARTS_AT_MEDIA_SURFACE) {
        if (mesh_cell *cell = get_mesh_cell(position.x >> MESH_CELL_SHIFT, position.y >> MESH_CELL_SHIFT))
            position.z = cell->media_height;
    }
    // Copied once the position is final; the moves to the target and to the media surface above
    // must come before this.
    creation.position = position;
    // The creation words carry the velocity in 0 to 2 and the five orientation values in 3 to 7.
    // They are unsigned, so signed components travel as their bit patterns.
    creation.words[0] = u16(velocity.i);
    creation.words[1] = u16(velocity.j);
    creation.words[2] = u16(velocity.k);
    for (i32 w = 0; w < 5; w++) creation.words[3 + w] = u16(spec->orientation[w]);

    const i16 object_index = new_object(&creation);
    if (object_index == NONE) {
        // There is no object yet, so the slot is freed directly and not through remove_projectile.
        delete_data_array_element(&projectile_data_array, index);
        return NONE;
    }
    object_data *object = get_object(object_index);
    // An adopted instance of the right model moves to the new object. One of another model passes
    // its animation state to the instance new_object made and is then deleted, because nothing
    // else owns it. The copy has to come before the deletion.
    if (taken_instance != NONE) {
        if (instance_shows_this_model) {
            detach_skelmodel(taken_instance);
            attach_skelmodel_to_object(taken_instance, object_index);
            object->model_instance = taken_instance;
            object->flags &= ~OBJECT_HIDDEN;
        } else {
            if (object->model_instance != NONE) copy_skelmodel_animation_state(object->model_instance, taken_instance);
            delete_skelmodel(taken_instance);
        }
    }

    // Only the low five bits of the spec's flags stay with the projectile. Requests that matter
    // just during creation are read from spec->flags further down.
    projectile->flags = spec->flags & 0x1F;
    projectile->definition = spec->definition;
    projectile->object = object_index;
    projectile->damage_word = spec->damage_word;
    // A lifetime or delay of 0 or less from the tag means none.
    i16 lifetime = random_part(definition->lifetime_base, definition->lifetime_range);
    projectile->lifetime = lifetime > 0 ? lifetime : 0;
    i16 delay = random_part(definition->launch_delay_base, definition->launch_delay_range);
    projectile->delay = delay > 0 ? delay : 0;
    projectile->target = target;
    projectile->trail_chance = definition->initial_trail_chance;
    projectile->density = get_particle_density_at_point(&object->position);
    // Owner fields start empty and are filled below from the owner and then from the source
    // projectile.
    projectile->owner_unit_type = 0xFFFF;
    projectile->owner = NONE;
    projectile->launch_group = NONE;
    projectile->lightning = NONE;
    projectile->lightning_identifier = 0;
    // Negative means no distance measured yet; the first one update_projectile takes then becomes
    // the closest.
    projectile->closest_distance = -1;
    projectile->mark_point = {0, 0};
    // A counter of 0 or more, read as a signed byte, sends the object down the fading branch of
    // update_projectile, so it plays out its animation and is removed without flying.
    if (spec->flags & PROJECTILE_SPEC_START_SPENT) object->rest_counter = 0;
    // Taken from the velocity after scale, jitter and wind. Steering rebuilds the horizontal
    // velocity from this length, so turning does not change the speed: components 30 and 40 give
    // 50.
    if (dflags & PROJECTILE_GUIDED)
        projectile->horizontal_speed = i32(isqrt(u32(i32(velocity.i) * velocity.i) + u32(i32(velocity.j) * velocity.j)));
    if (spec->flags & PROJECTILE_HAS_TARGET_POINT) projectile->target_point = spec->target_point;

    // Object flags from the definition.
    if (dflags & PROJECTILE_SPECIAL_COLLISIONS) object->flags |= OBJECT_SPECIAL_COLLISION;
    if (dflags & PROJECTILE_SPINS) object->flags |= OBJECT_FLOATS;
    if (dflags & PROJECTILE_STARTS_AT_MEDIA_SURFACE) object->flags |= OBJECT_FLAG_FOLLOWS_MEDIA;
    // A local preference marking a body (see simulation_hooks.h): as before, it
    // reaches the object's flags.
    if ((dflags & PROJECTILE_NO_STAIN_IN_NETWORK_GAMES) &&
        (run_hook(&simulation_hooks::game_preference_flags) & GAME_PREFERENCE_LOCKED))
        object->flags |= OBJECT_FLAG_NO_STAIN;
    if (dflags & PROJECTILE_STAINS) object->flags &= ~(OBJECT_IN_MEDIA | OBJECT_SUBMERGED);
    // Half of the 16-bit draws lie below 32768, so about every second such projectile is mirrored.
    if ((dflags & PROJECTILE_MAY_BE_MIRRORED) && global_random() < 32768) object->flags |= OBJECT_MIRRORED_X;
    if (dflags & PROJECTILE_NEVER_COLLIDES) object->flags |= OBJECT_NEVER_COLLIDES;
    if (definition->item_class == 8 || definition->item_class == 9) object->flags |= OBJECT_EXPLOSION_PRIORITY;
    // A projectile made where an object already counts as resting would skip its flight step, so
    // both rest flags are cleared before the first update.
    object->flags &= ~(OBJECT_AT_REST | OBJECT_CAME_TO_REST);
    // Stays hidden until update_projectile has counted the delay down and clears the flag.
    if (projectile->delay) object->flags |= OBJECT_HIDDEN;

    // The flight sequence.
    const u16 sequence_flags = (dflags & PROJECTILE_DETONATES_AT_SEQUENCE_END) ? 8 : 11;
    // A model plays at the fixed rate 0x10000, while a sprite sequence draws its rate from the
    // definition. A projectile with neither keeps no sequence from here.
    if (definition->model_index != NONE)
        set_object_animation(object_index, definition->flight_sequence, 0x10000, 0, 0, sequence_flags);
    else if (definition->collection_index != NONE)
        set_object_sequence(object_index, definition->flight_sequence,
            random_part(definition->sequence_rate_base, definition->sequence_rate_range), 0, 0, sequence_flags);

    // Owner, source projectile, source object.
    if (monster_data *owner = live_monster(spec->owner)) {
        projectile->owner = spec->owner;
        projectile->owner_unit_type = owner->unit_index;
        if (object_data *owner_object = live_object(owner->object)) {
            object->ignored_object = owner->object;
            if (network_game() && (owner_object->flags & OBJECT_FLAG_SHARED)) object->flags |= OBJECT_FLAG_SHARED;
        }
    }
    // Runs after the owner block on purpose: a child takes the owner, unit type and damage word of
    // its source, even when the spec named others, so fragments and trails are credited to the
    // original shooter. The target is inherited only if the child has none.
    if (projectile_data *source = get_projectile(spec->source_projectile)) {
        projectile->damage_word = source->damage_word;
        projectile->owner_unit_type = source->owner_unit_type;
        projectile->owner = source->owner;
        if (projectile->target == NONE) projectile->target = source->target;
    }
    if (object_data *source = live_object(spec->source_object)) {
        if ((dflags & PROJECTILE_SHARES_SOURCE_TINT) && source->collection == object->collection)
            object->tint = source->tint;
        // With the same collection and sequence the new object continues at the source's frame and
        // view and does not start the sequence afresh.
        if (source->collection == object->collection && source->sequence == object->sequence) {
            object->frame = source->frame;
            object->view = source->view;
        }
        if (network_game() && (source->flags & OBJECT_FLAG_SHARED)) object->flags |= OBJECT_FLAG_SHARED;
    }
    // Uses projectile->target and not the local variable, because the target may just have come
    // from the source projectile.
    if (object_data *target_object = monster_object(projectile->target)) {
        if (dflags & PROJECTILE_MARKS_TARGET) target_object->flags |= OBJECT_FLAG_TARGETED;
        if (network_game() && (target_object->flags & OBJECT_FLAG_SHARED)) object->flags |= OBJECT_FLAG_SHARED;
    }
    if ((object->flags & OBJECT_FLAG_SHARED) && object->model_instance != NONE)
        skelmodel_mark_projectile_groups(object->model_instance);
    // The low three bits of the tint name the trail variant and the higher bits are kept. A tint
    // of 42 becomes 41 for trail A or 44 for trail B. relaunch_resting_projectile reads the value
    // 1 back from a settled object, whose projectile flags are gone.
    if (spec->flags & PROJECTILE_TRAIL_A) object->tint = u8((object->tint & ~7) | 1);
    if (spec->flags & PROJECTILE_TRAIL_B) object->tint = u8((object->tint & ~7) | 4);
    // The flag makes the first update that gets as far as flight processing choose detonation,
    // unless another outcome comes first.
    if (dflags & PROJECTILE_STARTS_AT_TARGET) projectile->flags |= PROJECTILE_DETONATING;

    bool failed = false;
    // A bolt needs an end: the centre of the target's object or, failing that, an explicit target
    // point. Without either, or if no bolt can be made, the projectile is marked failed and
    // removed below.
    if (dflags & PROJECTILE_LIGHTNING) {
        object_data *owner_object = monster_object(projectile->owner);
        object_data *target_object = monster_object(projectile->target);
        world_point3d to = projectile->target_point;
        if (target_object) object_centre(target_object, &to);
        i16 bolt = NONE;
        if (target_object || (projectile->flags & PROJECTILE_HAS_TARGET_POINT))
            bolt = new_lightning(definition->lightning_index, owner_object ? get_monster(projectile->owner)->object : NONE,
                &position, target_object ? get_monster(projectile->target)->object : NONE, &to);
        projectile->lightning = bolt;
        if (bolt == NONE) failed = true;
    }
    if (definition->local_group_index != NONE) {
        local_projectile_group_spec group = {};
        group.definition = definition->local_group_index;
        group.point = object->position;
        group.followed_object = object_index;
        group.followed_identifier = object->identifier;
        group.copied_object = NONE;
        group.facing = object->facing;
        new_local_projectile_group(&group);
    }
    // Played before the instant-hit branch, which removes the object the sound is attached to.
    play_object_sound(object_index, definition->launch_sound_index);

    // PROJECTILE_INSTANT_HIT detonates here only with a target, and without one it is removed
    // silently by the next branch. PROJECTILE_INSTANT_HIT_WITHOUT_TARGET detonates either way.
    const bool instant = (dflags & PROJECTILE_INSTANT_HIT_WITHOUT_TARGET) ||
                         ((dflags & PROJECTILE_INSTANT_HIT) && projectile->target != NONE);
    if (instant && !failed) {
        object_data *target_object = monster_object(projectile->target);
        i16 hit = target_object ? get_monster(projectile->target)->object : NONE;
        detonate_projectile(nullptr, 0, index, hit, false);
        // Detonation normally removes the projectile itself, but it returns early for some dormant
        // ones and leaves them in place. This call covers that case and does nothing when the slot
        // is already free.
        remove_projectile(index, identifier);
        return NONE;
    }
    if (failed || (dflags & PROJECTILE_INSTANT_HIT)) {
        remove_projectile(index, identifier);
        return NONE;
    }
    return index;
}

// Groups -----------------------------------------------------------------

i16 new_projectile_group_element(const projectile_group_spawn *spawn, i16 height_base, i16 height_range,
    i16 projectile_definition_index, u32 part_flags, bool skip_stains)
{
    projectile_definition *definition = get_projectile_definition(projectile_definition_index);
    if (!spawn || !definition) return NONE;
    // Lets a spawner leave out stain-making parts while the other parts of the group still appear.
    if (skip_stains && (definition->flags & PROJECTILE_STAINS)) return NONE;
    const i32 fraction = random_part(height_base, height_range);
    object_data *object = live_object(spawn->object);
    world_point3d start = spawn->point;
    // With SPAWN_AT_POINT or without a live object the spawn point stays as the start. Otherwise
    // the projectile starts at the object, or spread through its volume if the part does not ask
    // for the exact position.
    if (!(spawn->flags & SPAWN_AT_POINT) && object) {
        if (part_flags & PROJECTILE_PART_AT_SPAWN_POINT) {
            start = object->position;
        } else {
            // The start is drawn over a square of side 2r + 1 around the object: r = 10 gives
            // offsets from -10 to 10. The height fraction is in 256ths of the span between the
            // extents, so 128 with extents 0 and 200 puts the start 100 up.
            const i32 r = object->radius;
            start.x = object->position.x + ((i32(global_random()) * (2 * r + 1)) >> 16) - r;
            start.y = object->position.y + ((i32(global_random()) * (2 * r + 1)) >> 16) - r;
            start.z = object->position.z + object->lower_extent +
                      i32((i64(fraction) * (object->upper_extent - object->lower_extent)) >> 8);
        }
    }
    // Replaces whatever height was chosen above, after x and y are final, since the ground height
    // depends on them.
    if (part_flags & PROJECTILE_PART_ON_TERRAIN) start.z = mesh_height_at_point(start.x, start.y, HEIGHT_MODE_GROUND);

    projectile_spec spec = {};
    spec.definition = projectile_definition_index;
    spec.flags = u16(((spawn->flags & SPAWN_TRAIL_A) ? PROJECTILE_TRAIL_A : 0) |
                     ((spawn->flags & SPAWN_TRAIL_B) ? PROJECTILE_TRAIL_B : 0) |
                     ((spawn->flags & SPAWN_DORMANT) ? PROJECTILE_DORMANT : 0) |
                     ((spawn->flags & SPAWN_SPENT) ? PROJECTILE_SPEC_START_SPENT : 0));
    if ((spawn->flags & SPAWN_CLASS_8_DETONATES) && (definition->item_class == 8 || definition->item_class == 9))
        spec.flags |= PROJECTILE_DETONATING;
    spec.position = start;
    if (spawn->flags & SPAWN_USES_VELOCITY) {
        spec.velocity = spawn->velocity;
    } else {
        // Clamped because the direction helper takes a 16-bit speed; a speed of 40000 would
        // otherwise turn negative in the cast.
        i32 speed = spawn->speed < 0 ? 0 : spawn->speed > 32767 ? 32767 : spawn->speed;
        // The pieces fly outward from the spawn point. When the start coincides with it there is
        // no direction to scale, and the velocity stays zero.
        if (start.x != spawn->point.x || start.y != spawn->point.y || start.z != spawn->point.z)
            scaled_direction3d(&spec.velocity, start, spawn->point, i16(speed));
    }
    if (spawn->flags & SPAWN_PASSES_MODEL) {
        spec.flags |= PROJECTILE_SPEC_REUSE_MODEL;
        spec.model = spawn->model;
        spec.model_identifier = spawn->model_identifier;
    }
    // A unit's object supplies the owner itself. If the object is a projectile, its index goes in
    // as the source, and new_projectile then replaces both this owner and the damage word set
    // below with the source's.
    spec.owner = object && object->kind == object_kind_unit ? object->owner_index : spawn->owner;
    spec.source_projectile = object && object->kind == object_kind_projectile ? object->owner_index : NONE;
    spec.source_object = spawn->color_source_object;
    spec.target = NONE;
    spec.color = spawn->color;
    spec.damage_word = 256;
    i16 index = new_projectile(&spec);
    if (index != NONE && (spawn->flags & SPAWN_RANDOM_DELAY)) {
        projectile_data *projectile = get_projectile(index);
        // Replaces the definition's own launch delay with 0 to 29 updates, so pieces spawned
        // together do not all appear at once.
        projectile->delay = i16((i32(global_random()) * 30) >> 16);
        if (projectile->delay)
            if (object_data *made = live_object(projectile->object)) made->flags |= OBJECT_HIDDEN;
    }
    return index;
}

// Plays the group's shared effects once and then creates its parts. A missing definition makes the
// whole call do nothing, so callers can pass NONE for no group. A dormant spawn leaves out the
// mesh effect and the sound but still makes the local group and the parts.
void new_projectile_group(const projectile_group_spawn *spawn)
{
    if (!spawn) return;
    projectile_group_definition *definition = get_projectile_group_definition(spawn->definition);
    if (!definition) return;
    object_data *object = live_object(spawn->object);
    if (!(spawn->flags & SPAWN_DORMANT)) {
        if (definition->mesh_effect_index != NONE)
            new_mesh_effect(definition->mesh_effect_index, object ? object->position.x : spawn->point.x,
                object ? object->position.y : spawn->point.y);
        if (object) play_object_sound(spawn->object, definition->sound_index);
    }
    if (definition->local_group_index != NONE) {
        local_projectile_group_spec group = {};
        group.definition = definition->local_group_index;
        if (object) object_centre(object, &group.point);
        else group.point = spawn->point;
        group.followed_object = group.copied_object = NONE;
        object_data *source = live_object(spawn->color_source_object);
        // Passes on the colour part of the tint without its low three bits, which hold the trail
        // variant.
        group.word = u16(source ? source->tint >> 3 : 0);
        new_local_projectile_group(&group);
    }
    // A count outside 0 to 15 is treated as 0 rather than cut down to 15, so the loop stays within
    // the parts array and a bad count spawns no parts.
    const i32 count = definition->part_count < 0 ? 0 : definition->part_count > MAXIMUM_PROJECTILE_GROUP_PARTS
                                                           ? 0
                                                           : definition->part_count;
    for (i32 p = 0; p < count; p++) {
        const projectile_group_part &part = definition->parts[p];
        // The number is drawn once per part, and then each projectile passes or fails the chance
        // by itself. A base of 3 and a range of 3 give 3 to 5 tries, of which fewer may appear.
        const i16 n = random_part(part.count_base, part.count_range);
        for (i16 k = 0; k < n; k++) {
            if (!chance(part.chance)) continue;
            new_projectile_group_element(spawn, part.height_fraction_base, part.height_fraction_range,
                part.projectile_index, part.flags, (spawn->flags & SPAWN_SKIPS_STAINS) != 0);
        }
    }
}

// Endings ----------------------------------------------------------------

void release_projectile_owner(i16 projectile_index)
{
    // Does not touch the projectile: callers that also want it gone remove it after this call,
    // because the owner is read from the slot here.
    projectile_data *projectile = get_projectile(projectile_index);
    if (!projectile) return;
    monster_data *owner = live_monster(projectile->owner);
    if (!owner) return;
    // Puts the owner back into play by clearing both monster flags, then shows its object again if
    // it still has one.
    owner->flags &= ~(MONSTER_FLAG_HELD_BY_PROJECTILE | MONSTER_FLAG_OUT_OF_PLAY);
    if (object_data *object = live_object(owner->object)) object->flags &= ~OBJECT_HIDDEN;
}

// Ends a projectile without damage: it spawns the fizzle group, then the single fizzle projectile
// if there is one, and then removes itself. The old object stays alive until the end because the
// new pieces copy position, velocity and colour from it.
void fizzle_projectile(i16 index)
{
    projectile_data *projectile = get_projectile(index);
    if (!projectile) return;
    const u16 identifier = projectile->identifier;
    projectile_definition *definition = get_projectile_definition(projectile->definition);
    object_data *object = live_object(projectile->object);
    if (definition && object) {
        const i16 instance = object->model_instance;
        // Detached before the group is spawned, since new_projectile takes over a passed model
        // only when that model has no owner.
        if (instance != NONE) detach_skelmodel(instance);
        const skelmodel *model = get_skelmodel(instance);
        const u16 model_identifier = model ? u16(model->identifier) : 0;
        projectile_group_spawn spawn = {};
        spawn.flags = SPAWN_USES_VELOCITY | (model ? SPAWN_PASSES_MODEL : 0);
        spawn.definition = definition->fizzle_group_index;
        spawn.color_source_object = projectile->object;
        spawn.object = projectile->object;
        spawn.owner = projectile->owner;
        spawn.point = object->position;
        spawn.velocity = object->velocity;
        spawn.speed = magnitude3d(object->velocity);
        spawn.model = u16(instance);
        spawn.model_identifier = model_identifier;
        new_projectile_group(&spawn);
        // The object is looked up again, because spawning the group may have removed it.
        if (definition->fizzle_projectile_index != NONE && (object = live_object(projectile->object))) {
            projectile_spec spec = {};
            spec.definition = definition->fizzle_projectile_index;
            spec.position = object->position;
            spec.velocity = object->velocity;
            spec.orientation[0] = object->ground_clearance;
            spec.orientation[1] = i16(object->facing);
            spec.orientation[2] = object->pitch;
            spec.orientation[3] = object->roll;
            spec.owner = NONE;
            // The owner is left as NONE, yet the new projectile still gets one: new_projectile
            // copies owner, unit type and damage word from this source.
            spec.source_projectile = index;
            spec.source_object = projectile->object;
            spec.target = NONE;
            new_projectile(&spec);
        }
        // If no new piece adopted the model, nothing owns it and it must be deleted here. The
        // identifier check keeps a different model that has since taken the same slot.
        const skelmodel *orphan = get_skelmodel(instance);
        if (orphan && u16(orphan->identifier) == model_identifier && orphan->owner == NONE && orphan->parent == NONE)
            delete_skelmodel(instance);
    }
    remove_projectile(index, identifier);
}

// Applies the detonation in a fixed order: stain, mark, damage, fragment group, fire, release of
// the owner. With keep the projectile survives and can detonate again; otherwise it is removed. A
// null point means the object's centre, and strength sets the speed of the fragments.
void detonate_projectile(const world_point3d *point, i16 strength, i16 index, i16 hit_object, bool keep)
{
    projectile_data *projectile = get_projectile(index);
    if (!projectile) return;
    const u16 identifier = projectile->identifier;
    projectile_definition *definition = get_projectile_definition(projectile->definition);
    if (!definition) {
        remove_projectile(index, identifier);
        return;
    }
    const u32 dflags = definition->flags;
    const bool dormant = (projectile->flags & PROJECTILE_DORMANT) != 0;
    // A dormant projectile that is neither an instant hit nor a stain maker stays as it was; it is
    // not removed here.
    if (dormant && !(dflags & (PROJECTILE_INSTANT_HIT | PROJECTILE_STAINS))) return;
    // An instant hit whose group holds instant hits would nest without end.
    if (detonation_depth >= MAXIMUM_NESTED_DETONATIONS) {
        // Detonations run at depths 0 to 15. A seventeenth nested one is dropped without effect,
        // which ends a group whose instant hits would spawn the same group again.
        remove_projectile(index, identifier);
        return;
    }
    detonation_depth++;
    // Rolled before the detonating flag, the stain and the damage, so a dud has none of these
    // effects and ends as a fizzle.
    if (chance(definition->dud_chance)) {
        // A dud's fizzle may make instant hits too: it counts as a level.
        fizzle_projectile(index);
        detonation_depth--;
        return;
    }
    // Set before damage is dealt. If the blast reaches this projectile's own object,
    // damage_projectile sees the flag and does not detonate it a second time.
    projectile->flags |= PROJECTILE_DETONATING;
    object_data *object = live_object(projectile->object);
    const bool no_stain = object && (object->flags & OBJECT_FLAG_NO_STAIN);
    if ((dflags & PROJECTILE_STAINS) && object && !no_stain)
        add_mesh_stain(&object->position, definition->stain[0], definition->stain[1], definition->stain[2],
            definition->stain[3]);

    i16 group = definition->detonation_group_index;
    bool reported = false;
    // A dormant projectile gets no mark and deals no damage, though its stain above and its group
    // below still happen.
    if (!dormant && object) {
        // High detonations leave no terrain mark: the object's ground clearance must be below
        // 1536.
        if (object->ground_clearance < DETONATION_MARK_CLEARANCE && definition->detonation_mark_index != NONE)
            add_random_terrain_mark(definition->detonation_mark_index, &object->position);
        if (definition->damage.type != 0xFFFF) {
            damage_origin origin = {};
            origin.group = NONE;
            origin.attacker = projectile->owner;
            monster_data *owner = live_monster(projectile->owner);
            origin.attacker_identifier = owner ? i16(owner->identifier) : 0;
            object_centre(object, &origin.point);
            origin.velocity = object->velocity;
            origin.owner_word = i16(projectile->damage_word);
            origin.word_34 = i16(projectile->owner_unit_type);
            if (dflags & PROJECTILE_DETONATES_AT_FIRST_UPDATE) origin.flags |= DAMAGE_ORIGIN_FIRST_UPDATE;
            // For this damage flag the owner's order_object replaces the damage word and is then
            // cleared, so one detonation uses it up.
            if ((definition->damage.flags & 0x400) && owner) {
                origin.owner_word = i16(owner->order_object);
                owner->order_object = NONE;
            }
            // The damage is passed as a copy, so the shared definition keeps its values whatever
            // the call writes to it.
            damage_definition damage = definition->damage;
            inflict_damage(hit_object, &damage, &origin);
            // The damage code can answer through origin with a group that replaces the
            // definition's own. That group is then spawned at the centre of the object hit rather
            // than at the projectile.
            if (origin.flags & DAMAGE_ORIGIN_REPORTED_GROUP) {
                group = origin.group;
                reported = true;
            }
        }
    }
    // Dealing damage can set off other detonations and remove this projectile or its object, so
    // pointers taken before it are no longer valid and both are fetched again.
    projectile = get_projectile_checked(index, identifier);
    object = projectile ? live_object(projectile->object) : nullptr;
    if (projectile && object) {
        // A projectile that is kept still needs its model, so detaching applies only to one about
        // to be removed. The detached model is deleted after the group has spawned if it is still
        // without owner and parent.
        const i16 instance = keep ? NONE : object->model_instance;
        if (instance != NONE) detach_skelmodel(instance);
        projectile_group_spawn spawn = {};
        spawn.flags = (dormant ? SPAWN_DORMANT : 0) | ((projectile->flags & PROJECTILE_TRAIL_A) ? SPAWN_TRAIL_A : 0);
        spawn.definition = group;
        spawn.color_source_object = projectile->object;
        spawn.object = projectile->object;
        spawn.owner = projectile->owner;
        if (point) spawn.point = *point;
        else object_centre(object, &spawn.point);
        if (reported)
            if (object_data *hit = live_object(hit_object)) object_centre(hit, &spawn.point);
        // The definition's minimum acts as a floor for live projectiles. With a minimum of 40, a
        // strength of 0 gives 40 and a strength of 90 stays 90. A dormant one uses the strength as
        // passed.
        spawn.speed = dormant ? strength : (strength > definition->minimum_strength ? strength : definition->minimum_strength);
        new_projectile_group(&spawn);
        const skelmodel *orphan = get_skelmodel(instance);
        if (orphan && orphan->owner == NONE && orphan->parent == NONE) delete_skelmodel(instance);

        // The group may have held instant hits that reached this projectile, so it is checked once
        // more before the fire and the release of the owner.
        projectile = get_projectile_checked(index, identifier);
        object = projectile ? live_object(projectile->object) : nullptr;
        // The fire module knows whether the map burns.
        if (object && (dflags & PROJECTILE_IGNITES))
            ignite_cell(i16(projectile->damage_word), projectile->owner, 0, i16(object->position.x >> MESH_CELL_SHIFT),
                i16(object->position.y >> MESH_CELL_SHIFT));
        // Must come before the removal below, as the owner is read from the projectile's slot.
        if (projectile && (dflags & PROJECTILE_RELEASES_OWNER)) release_projectile_owner(index);
    }
    detonation_depth--;
    if (!keep) {
        remove_projectile(index, identifier);
    } else if ((projectile = get_projectile_checked(index, identifier))) {
        // Without this the flag would make the next update detonate the projectile again at once,
        // and damage_projectile would go on ignoring it.
        projectile->flags &= ~PROJECTILE_DETONATING;
    }
}

// Turns a flying projectile into a resting item. The object lives on while the slot is freed, so
// owner_index changes its meaning from projectile index to definition index, which is what
// relaunch_resting_projectile reads to fly it again.
void settle_projectile(i16 index)
{
    projectile_data *projectile = get_projectile(index);
    if (!projectile) return;
    projectile_definition *definition = get_projectile_definition(projectile->definition);
    object_data *object = live_object(projectile->object);
    if (object) {
        object->kind = object_kind_projectile_item;
        object->owner_index = projectile->definition;
        object->flags |= OBJECT_AT_REST | OBJECT_CAME_TO_REST;
        // A carried flag keeps object bit 20 through its flights; at rest it is the flag again.
        if ((object->flags & 0x100000) || (definition && (definition->flags & PROJECTILE_SPINS)))
            mark_object_as_flag(projectile->object);
    }
    // The slot is deleted directly, because the object has to remain in the world.
    delete_data_array_element(&projectile_data_array, index);
}

// Gives a resting item a projectile again so it can fly or detonate. It builds a new projectile
// with its own object, then moves that into the old object's place, so object_index stays the one
// in use. NONE means the object was not a resting item or nothing could be made.
i16 relaunch_resting_projectile(i16 object_index, u16 owner_word)
{
    object_data *object = live_object(object_index);
    if (!object || object->kind != object_kind_projectile_item) return NONE;
    projectile_spec spec = {};
    spec.definition = object->owner_index;
    // The projectile flags were lost on settling, but the low bits of the tint still tell that it
    // was a trail A piece, and such pieces come back dormant.
    spec.flags = (object->tint & 7) == 1 ? u16(PROJECTILE_TRAIL_A | PROJECTILE_DORMANT) : 0;
    spec.position = object->position;
    spec.velocity = object->velocity;
    spec.orientation[0] = object->ground_clearance;
    spec.orientation[1] = i16(object->facing);
    spec.orientation[2] = object->pitch;
    spec.orientation[3] = object->roll;
    spec.damage_word = owner_word;
    spec.owner = spec.source_projectile = spec.source_object = spec.target = NONE;
    const i16 index = new_projectile(&spec);
    projectile_data *projectile = get_projectile(index);
    if (!projectile) return NONE;
    object_data *made = live_object(projectile->object);
    if (!made) return NONE;
    // These bits are carried over before the replacement. new_projectile builds its object from
    // the definition and would not restore them.
    made->flags |= object->flags & (0x100000 | OBJECT_SOLID);
    const i16 made_index = projectile->object;
    replace_object(object_index, made_index);
    projectile->object = object_index;
    // Ties the object back to the new slot. remove_projectile compares this index before deleting
    // the object, so a wrong value would leave the object behind.
    if (object_data *kept = live_object(object_index)) kept->owner_index = index;
    return index;
}

// Applies damage to a flying or resting projectile object and detonates it when damage_object
// reports success. Area damage marked immediate goes straight to that test. Other damage first
// pushes the object, and the push stays even if no detonation follows.
void damage_projectile(const damage_definition *damage, damage_origin *origin, i16 object_index)
{
    object_data *object = live_object(object_index);
    if (!object || !damage || !origin) return;
    if (damage->flags & DAMAGE_IMMEDIATE_AREA) {
        if (!damage_object(object_index, damage, origin->amount, 0, nullptr, nullptr)) return;
        // A resting item has no slot to detonate, so it is relaunched first. A flying one already
        // has its projectile index in owner_index.
        i16 index = object->kind == object_kind_projectile_item ? relaunch_resting_projectile(object_index, 0)
                                                                : object->owner_index;
        projectile_data *projectile = get_projectile(index);
        // Skips a projectile that is in the middle of its own detonation, which would otherwise
        // start again from inside its own damage.
        if (projectile && !(projectile->flags & PROJECTILE_DETONATING))
            detonate_projectile(nullptr, 0, index, NONE, false);
        return;
    }
    const bool was_at_rest = (object->flags & OBJECT_AT_REST) != 0;
    world_vector3d push;
    if (object->position.x == origin->point.x && object->position.y == origin->point.y &&
        object->position.z == origin->point.z)
        push = {0, 0, origin->push};  // no direction: straight up
    else
        scaled_direction3d(&push, object->position, origin->point, origin->push);
    object->velocity.i = i16(object->velocity.i + push.i);
    object->velocity.j = i16(object->velocity.j + push.j);
    object->velocity.k = i16(object->velocity.k + push.k);
    // An object lying on the ground cannot be driven into it: a vertical velocity of -30 becomes
    // 30, so it hops up instead.
    if (was_at_rest && object->velocity.k < 0) object->velocity.k = i16(-object->velocity.k);
    object->pitch = i16(arctangent(magnitude3d({object->velocity.i, object->velocity.j, 0}), object->velocity.k));
    // Clearing the rest flags lets the flight step move the object again.
    object->flags &= ~(OBJECT_AT_REST | OBJECT_CAME_TO_REST);
    if (!damage_object(object_index, damage, origin->amount, 0, nullptr, nullptr)) return;
    // Damaging the object may have removed it, so it is fetched again before its kind is read.
    object = live_object(object_index);
    if (!object) return;
    i16 index = object->kind == object_kind_projectile_item ? relaunch_resting_projectile(object_index, 0)
                                                            : object->owner_index;
    projectile_data *projectile = get_projectile(index);
    // The push is passed on as the detonation strength, so a hard hit can throw the fragments
    // faster than the definition's minimum.
    if (projectile && !(projectile->flags & PROJECTILE_DETONATING))
        detonate_projectile(nullptr, origin->push, index, NONE, false);
}

// Wraps an existing object in a projectile without a definition, which carries it through a delay
// and a transfer. update_projectile animates it until the transfer ends, releases the owner, and
// removes the slot together with the object. The flag chooses transfer state 1 over 2 and keeps
// the object visible during the delay.
i16 new_inert_projectile(bool flag, i16 object_index, i16 delay, i16 transfer_period)
{
    object_data *object = live_object(object_index);
    if (!object) return NONE;
    const i16 index = new_data_array_element(&projectile_data_array);
    if (index == NONE) return NONE;
    projectile_data *projectile = get_projectile(index);
    projectile->definition = NONE;
    projectile->object = object_index;
    projectile->target = NONE;
    // Read before kind and owner_index are overwritten below; afterwards the object no longer
    // tells which unit it belonged to.
    projectile->owner = object->kind == object_kind_unit ? object->owner_index : NONE;
    projectile->owner_unit_type = 0xFFFF;
    projectile->lightning = NONE;
    // No group by default. If the field is set later and there is a delay, update_projectile
    // spawns that group at the object when the delay runs out.
    projectile->launch_group = NONE;
    projectile->closest_distance = -1;
    projectile->delay = delay > 0 ? delay : 0;
    object->kind = object_kind_projectile_record;
    object->owner_index = index;
    object->transfer_state = flag ? 1 : 2;
    object->transfer_phase = 0;
    object->transfer_period = u8(transfer_period);
    if (projectile->delay && !flag) object->flags |= OBJECT_HIDDEN;
    return index;
}

// Flight -----------------------------------------------------------------

void steer_guided_projectile(i16 index)
{
    projectile_data *projectile = get_projectile(index);
    projectile_definition *definition = projectile ? get_projectile_definition(projectile->definition) : nullptr;
    object_data *object = projectile ? live_object(projectile->object) : nullptr;
    object_data *target = projectile ? monster_object(projectile->target) : nullptr;
    if (!definition || !object || !target) return;
    const angle heading = arctangent(object->velocity.i, object->velocity.j);
    const angle wanted = arctangent(target->position.x - object->position.x, target->position.y - object->position.y);
    // update_projectile calls this only when the low three bits of game_time are 7, once in eight
    // ticks, so the per-tick rate is multiplied by 8. A rate of 100 allows a turn of up to 800
    // angle units per call in either direction.
    const i32 limit = (8 * i32(definition->homing_turn_rate)) & 0xFFFF;
    i32 turn = signed_angle_difference(heading, wanted);
    if (turn > limit) turn = limit;
    if (turn < -limit) turn = -limit;
    const angle turned = angle(heading + turn);
    // The horizontal velocity is rebuilt from the stored speed and the new heading, so rounding
    // does not pile up over many turns. The vertical component is left alone.
    object->velocity.i = i16((i64(cosine(turned)) * projectile->horizontal_speed) >> TRIG_SHIFT);
    object->velocity.j = i16((i64(sine(turned)) * projectile->horizontal_speed) >> TRIG_SHIFT);
}

static void emit_trail(i16 index, projectile_data *projectile, const projectile_definition *definition,
    object_data *object)
{
    // The same flag decides what trail_index means: a sprite type here, a projectile definition
    // below.
    if (definition->flags & PROJECTILE_SPRITE_TRAIL) {
        // The puff is drawn-only: it lives on the draw list, which frees it
        // when its sequence runs out; one that cannot be listed would never
        // be drawn nor freed, so it goes at once.
        if (object->flags & OBJECT_FLAG_NO_STAIN) return;
        const i16 puff = new_sprite(definition->trail_index, NONE);
        const sprite *made = get_sprite(puff);
        if (!made) return;
        u16 flags = u16(made->flags | 0x2 | SPRITE_EXPENDABLE);
        if (object->flags & OBJECT_FLAG_FOGGED) flags |= SPRITE_FOGGED;
        place_sprite(puff, object->position, flags);
        if (!run_hook(&simulation_hooks::add_sprite_to_draw_list, puff)) delete_sprite(puff);
        return;
    }
    i16 trail = definition->trail_index;
    u16 flags = 0;
    // A variant trail is used only if its definition was ready at map start. The flag goes along
    // to the new projectile, so its tint and any trail of its own follow the same variant.
    if ((projectile->flags & PROJECTILE_TRAIL_A) && alternative_trails[0] != NONE) {
        trail = alternative_trails[0];
        flags = PROJECTILE_TRAIL_A;
    } else if ((projectile->flags & PROJECTILE_TRAIL_B) && alternative_trails[1] != NONE) {
        trail = alternative_trails[1];
        flags = PROJECTILE_TRAIL_B;
    }
    projectile_spec spec = {};
    spec.definition = trail;
    spec.flags = flags;
    spec.position = object->position;
    spec.velocity = object->velocity;
    spec.orientation[0] = object->ground_clearance;
    spec.orientation[1] = i16(object->facing);
    spec.orientation[2] = object->pitch;
    spec.orientation[3] = object->roll;
    spec.owner = NONE;
    // Naming the parent as source hands its owner, damage word and target to the trail piece,
    // although the spec leaves owner and target empty.
    spec.source_projectile = index;
    spec.source_object = projectile->object;
    spec.target = NONE;
    const skelmodel *model = get_skelmodel(object->model_instance);
    spec.color = model ? model->colors.word : 0;
    new_projectile(&spec);
}

// Moves the object toward the bolt's end for one physics step and asks for a detonation whenever
// the object exists. The object reported as hit is the target's own, whatever the physics step
// touched; with only a target point it is NONE.
u32 update_lightning_projectile(i16 index, i16 *hit_object, bool *detonate)
{
    if (hit_object) *hit_object = NONE;
    if (detonate) *detonate = false;
    projectile_data *projectile = get_projectile(index);
    object_data *object = projectile ? live_object(projectile->object) : nullptr;
    if (!object) return 0;
    // The bolt's end: its target unit's centre, else its target point.
    world_point3d end = projectile->target_point;
    object_data *target = monster_object(projectile->target);
    if (target) object_centre(target, &end);
    scaled_direction3d(&object->velocity, end, object->position, 128);
    object->radius = 128;
    object->lower_extent = -64;
    object->upper_extent = 64;
    const u32 contact = update_object_physics(projectile->object);
    if (target && hit_object) *hit_object = get_monster(projectile->target)->object;
    if (detonate) *detonate = true;
    return contact;
}

// One update ends in a single outcome. Steps may set it at different places, and the ending itself
// runs in the switch at the close of update_projectile, when nothing else still needs the
// projectile.
enum outcome { outcome_none, outcome_settle, outcome_detonate, outcome_fizzle };

// The caller has checked that the slot is in use. The numbered steps depend on their order:
// fading, delay and object holding each return early, before the definition is needed. Any call
// that may spawn or damage is followed by a fresh lookup of projectile and object.
static void update_projectile(i16 index)
{
    projectile_data *projectile = get_projectile(index);
    const u16 identifier = projectile->identifier;
    object_data *object = live_object(projectile->object);
    if (!object) {
        delete_data_array_element(&projectile_data_array, index);
        return;
    }
    const i16 object_index = projectile->object;

    // 1. A spent object fades out.
    if (i8(object->rest_counter) >= 0) {
        // The counter runs from 0 and the object is removed once the value read exceeds 40, which
        // happens on the 42nd update. A negative value means the object is not spent.
        animate_object(object_index);
        const i8 count = i8(object->rest_counter);
        object->rest_counter = u8(count + 1);
        if (count > SPENT_OBJECT_TICKS) remove_projectile(index, identifier);
        return;
    }
    // 2. The launch delay.
    if (projectile->delay) {
        // The update that brings the delay to 0 goes on with the steps below. With a delay of 3,
        // two updates return here and the third launches.
        if (--projectile->delay) return;
        if (projectile->launch_group != NONE) {
            projectile_group_spawn spawn = {};
            spawn.definition = projectile->launch_group;
            spawn.object = object_index;
            spawn.color_source_object = object_index;
            spawn.owner = projectile->owner;
            spawn.point = {object->position.x, object->position.y, object->position.z};
            new_projectile_group(&spawn);
            if (!(projectile = get_projectile_checked(index, identifier)) || !(object = live_object(object_index)))
                return;
        }
        if (!(object->flags2 & OBJECT_STAYS_HIDDEN)) object->flags &= ~OBJECT_HIDDEN;
    }
    // 3. An object holder.
    if (projectile->definition == NONE) {
        animate_object(object_index);
        // Animating may have removed the object, hence the new lookup. The owner is released
        // first, because removal frees the slot that names it.
        if ((object = live_object(object_index)) && (object->flags & OBJECT_TRANSFER_ENDED)) {
            release_projectile_owner(index);
            remove_projectile(index, identifier);
        }
        return;
    }
    projectile_definition *definition = get_projectile_definition(projectile->definition);
    if (!definition) {
        remove_projectile(index, identifier);
        return;
    }
    const u32 dflags = definition->flags;

    // 4. Homing.
    if ((game_time() & 7) == 7 && (dflags & PROJECTILE_GUIDED) && projectile->target != NONE &&
        !(object->flags & OBJECT_AT_REST))
        steer_guided_projectile(index);

    outcome result = outcome_none;
    i16 hit_object = NONE;
    bool keep = false;

    // 5. Animation.
    if (!(object->flags & OBJECT_AT_REST) ||
        (dflags & (PROJECTILE_DETONATES_AT_SEQUENCE_END | PROJECTILE_DETONATES_AT_TRANSFER_END |
                      PROJECTILE_ANIMATES_AT_REST))) {
        animate_object(object_index);
        if (!(object = live_object(object_index))) return;
        if (((dflags & PROJECTILE_DETONATES_AT_SEQUENCE_END) && (object->flags & OBJECT_SEQUENCE_ENDED)) ||
            ((dflags & PROJECTILE_DETONATES_AT_TRANSFER_END) && (object->flags & OBJECT_TRANSFER_ENDED))) {
            // Dormancy is lifted so that detonate_projectile does not return early and leave a
            // finished sequence standing.
            projectile->flags &= ~PROJECTILE_DORMANT;
            result = outcome_detonate;
        }
    }

    // 6. The trail.
    if ((definition->trail_index != NONE) && !(object->flags & OBJECT_SUBMERGED) &&
        projectile->trail_count < definition->trail_limit) {
        // The counter before the increment must exceed the period. With a period of 5 the first
        // piece can come on the 7th update, when the old value is 6, and a failed roll is repeated
        // on the next update because the counter is reset only on success.
        const i16 old = projectile->trail_counter;
        if (projectile->trail_counter < 32767) projectile->trail_counter++;
        if (old > definition->trail_period && chance(projectile->trail_chance)) {
            projectile->trail_count++;
            projectile->trail_counter = 0;
            emit_trail(index, projectile, definition, object);
            if (!(projectile = get_projectile_checked(index, identifier)) || !(object = live_object(object_index)))
                return;
            const u16 goal = definition->trail_chance_goal, step = definition->trail_chance_step;
            // After each piece the chance moves toward the goal by one step without passing it.
            // From 100 with goal 250 and step 100 it becomes 200, then 250, and it falls toward a
            // lower goal in the same way.
            if (projectile->trail_chance < goal)
                projectile->trail_chance = u16(goal - projectile->trail_chance > step ? projectile->trail_chance + step : goal);
            else if (projectile->trail_chance > goal)
                projectile->trail_chance = u16(projectile->trail_chance - goal > step ? projectile->trail_chance - step : goal);
        }
    }

    u32 contact = 0;
    i16 contact_sound = NONE;
    // A bolt has its own movement, so flight, media, contact and rest handling are skipped and the
    // result goes straight to detonation.
    if ((dflags & PROJECTILE_LIGHTNING) && projectile->lightning != NONE) {
        bool detonate = false;
        contact = update_lightning_projectile(index, &hit_object, &detonate);
        if (!(projectile = get_projectile_checked(index, identifier)) || !live_object(object_index)) return;
        if (detonate) result = outcome_detonate;
    } else if (result == outcome_none) {
        // 8. Flight.
        if (!(object->flags & OBJECT_AT_REST)) {
            if (dflags & PROJECTILE_FACES_VELOCITY) {
                object->facing = arctangent(object->velocity.i, object->velocity.j);
                object->pitch = i16(arctangent(magnitude3d({object->velocity.i, object->velocity.j, 0}), object->velocity.k));
            }
            // The turn grows with the sum of the signed velocity components: a sum of 10 turns the
            // object by 1280 angle units in one update.
            if (dflags & PROJECTILE_SPINS)
                object->facing = angle(object->facing + 128 * (object->velocity.i + object->velocity.j + object->velocity.k));
            contact = update_object_physics(object_index);
            if (!(projectile = get_projectile_checked(index, identifier)) || !(object = live_object(object_index)))
                return;
            if ((dflags & PROJECTILE_GUIDED) && (projectile->flags & PROJECTILE_HAS_TARGET_POINT)) {
                const i32 d = distance2d({object->position.x, object->position.y},
                    {projectile->target_point.x, projectile->target_point.y});
                // Records the closest approach to the target point. Once the distance has grown
                // more than 64 beyond it, the projectile has flown past and detonates: with a
                // closest distance of 100, 164 still flies on and 165 ends it.
                if (projectile->closest_distance < 0 || d < projectile->closest_distance) {
                    projectile->closest_distance = d;
                } else if (d > projectile->closest_distance + GUIDED_OVERSHOOT) {
                    // Zeroed along with the velocity, since steering would otherwise rebuild the
                    // horizontal motion from this stored speed.
                    projectile->horizontal_speed = 0;
                    object->velocity.i = object->velocity.j = 0;
                    result = outcome_detonate;
                }
            }
        }
        // 9. Media.
        if (contact & (CONTACT_ENTERED_MEDIA | CONTACT_LEFT_MEDIA)) {
            i16 kind = definition->media_contact_kind;
            // The tag may choose kinds 0 to 2, and other values mean no splash. Flags then
            // override it: stain makers use 3, and extinguishable projectiles 5 even when they
            // also spin. Those that only spin use 4.
            if (kind < 0 || kind > 2) kind = NONE;
            if (dflags & PROJECTILE_STAINS) kind = 3;
            else if (dflags & PROJECTILE_SPINS) kind = (dflags & PROJECTILE_EXTINGUISHABLE) ? 5 : 4;
            else if (dflags & PROJECTILE_EXTINGUISHABLE) kind = 5;
            if (kind != NONE) {
                projectile_group_spawn spawn = {};
                spawn.flags = SPAWN_USES_VELOCITY | SPAWN_AT_POINT;
                spawn.definition = get_media_projectile(kind);
                spawn.object = object_index;
                spawn.color_source_object = NONE;
                spawn.owner = projectile->owner;
                mesh_cell *cell = get_mesh_cell(object->position.x >> MESH_CELL_SHIFT, object->position.y >> MESH_CELL_SHIFT);
                // The splash sits at the media surface and not at the object, which may already be
                // below it; SPAWN_AT_POINT keeps that point.
                spawn.point = {object->position.x, object->position.y, cell ? cell->media_height : object->position.z};
                const i32 k = object->velocity.k < 0 ? -object->velocity.k : object->velocity.k;
                // The splash goes upward whether the projectile entered or left: a vertical speed
                // of -300 becomes 600. Doubling is done in 32 bits and capped at 32767 to fit the
                // field.
                spawn.velocity = {object->velocity.i, object->velocity.j, i16(2 * k > 32767 ? 32767 : 2 * k)};
                new_projectile_group(&spawn);
                if (!(projectile = get_projectile_checked(index, identifier)) || !(object = live_object(object_index)))
                    return;
            }
            if ((contact & CONTACT_ENTERED_MEDIA) && chance(definition->media_detonation_chance)) result = outcome_detonate;
        }
        // 10. Other contacts.
        if (contact & (CONTACT_GROUND | CONTACT_HEIGHT_LIMIT | CONTACT_OBJECT | CONTACT_IMPASSABLE)) {
            // Only remembered here. It is played near the end, and not at all if the projectile
            // detonates in this update.
            contact_sound = definition->contact_sound_index;
            if (contact & CONTACT_OBJECT) {
                // The upper 16 bits of the contact word hold the index of the object that was hit.
                hit_object = i16(contact >> 16);
                object->ignored_object = hit_object;
                object_data *hit = live_object(hit_object);
                // Only a unit's object names a unit in its owner word.
                if (hit && hit->kind == object_kind_unit) projectile->target = hit->owner_index;
            }
            if (!chance(definition->contact_detonation_chance)) {
                // A contact that does not detonate may leave a mark on the ground, but only 64 or
                // more away from the previous one, so a sliding projectile does not mark each
                // step.
                if ((contact & CONTACT_GROUND) && definition->contact_mark_index != NONE &&
                    distance2d(projectile->mark_point, {object->position.x, object->position.y}) >= CONTACT_MARK_SPACING) {
                    add_random_terrain_mark(definition->contact_mark_index, &object->position);
                    projectile->mark_point = {object->position.x, object->position.y};
                }
            } else if (definition->damage.type != 4 || object->velocity.i >= FAST_CONTACT_SPEED ||
                       object->velocity.j >= FAST_CONTACT_SPEED || object->velocity.k >= FAST_CONTACT_SPEED) {
                result = outcome_detonate;
            }
            if (dflags & PROJECTILE_CONTACT_RESETS_TRAIL) projectile->trail_chance = definition->initial_trail_chance;
        }
        // 11. At rest.
        if (object->flags & OBJECT_AT_REST) {
            if (!(dflags & PROJECTILE_NOT_TILTED)) orient_object_to_terrain(object_index, HEIGHT_MODE_GROUND);
            // Detonation goes before settling when a definition has both flags, and an outcome
            // already chosen above is not replaced.
            if (result == outcome_none) {
                if (dflags & PROJECTILE_DETONATES_AT_REST) result = outcome_detonate;
                else if (dflags & PROJECTILE_SETTLES) result = outcome_settle;
            }
        }
        // 12. Put out.
        if ((dflags & PROJECTILE_EXTINGUISHABLE) && result == outcome_none) {
            // Being in media puts it out at once. Otherwise the density taken at creation is
            // rolled against on one tick in 32, shifted by the index so the projectiles do not all
            // roll together: index 5 rolls at times 27, 59 and so on.
            if (object->flags & OBJECT_IN_MEDIA) result = outcome_fizzle;
            else if (((index + game_time()) & 31) == 0 && projectile->density && chance(projectile->density))
                result = outcome_fizzle;
        }
    }
    // 13. Lifetime.
    if (projectile->lifetime > 0 && --projectile->lifetime == 0 && result == outcome_none)
        result = (dflags & PROJECTILE_FIZZLES_AT_END_OF_LIFE) ? outcome_fizzle : outcome_detonate;
    // 14.
    if (result == outcome_none &&
        ((projectile->flags & PROJECTILE_DETONATING) || (dflags & PROJECTILE_DETONATES_AT_FIRST_UPDATE)))
        result = outcome_detonate;
    // 15.
    if (contact_sound != NONE && result != outcome_detonate) play_object_sound(object_index, contact_sound);
    // 16.
    switch (result) {
    case outcome_settle: settle_projectile(index); break;
    case outcome_detonate:
        // Such a projectile survives its detonations while it has lifetime left. Lifetime was
        // already counted down above, so in the update where it reaches 0, or for one that never
        // had a lifetime, the detonation is the last.
        if (dflags & PROJECTILE_DETONATES_AT_EVERY_CONTACT) keep = projectile->lifetime > 0;
        else keep = (dflags & PROJECTILE_SURVIVES_DETONATION) || (contact & CONTACT_SPECIAL);
        detonate_projectile(nullptr, 0, index, hit_object, keep);
        break;
    case outcome_fizzle: fizzle_projectile(index); break;
    default: break;
    }
}

void update_projectiles()
{
    // Projectiles made during the pass are seen by it when they lie above
    // the index being run; the high index is read again each time.
    for (i16 i = 0; i < projectile_data_array.high_index; i++)
        if (get_projectile(i)) update_projectile(i);
}

// Dependencies and markers ------------------------------------------------

void mark_projectile_object_dependencies(i16 projectile_index)
{
    projectile_data *projectile = get_projectile(projectile_index);
    // The argument 0 means no colour-variant list. An object holder has NONE as its definition,
    // for which nothing is marked.
    if (projectile) mark_projectile_dependencies(projectile->definition, 0);
}

// Gives false for a missing projectile and for an object holder without a definition.
bool projectile_survives_damage(i16 projectile_index)
{
    projectile_data *projectile = get_projectile(projectile_index);
    projectile_definition *definition = projectile ? get_projectile_definition(projectile->definition) : nullptr;
    return definition && (definition->flags & PROJECTILE_SURVIVES_DETONATION);
}

void projectile_marker_palette_proc(marker_palette_entry *entry)
{
    if (!entry) return;
    i16 index = get_definition_index(&projectile_definitions, entry->definition_tag);
    // 0xFFFF records that the definition cannot be used, and projectile_marker_placement_proc
    // refuses such an entry.
    entry->definition_index = definition_is_ready(&projectile_definitions, index) ? u16(index) : 0xFFFF;
}

// Places a map marker's projectile and returns the index of its object, not of the projectile. A
// refused marker returns NONE, leaves its run-time fields alone and does not raise the palette
// counter.
i16 projectile_marker_placement_proc(marker_data *marker)
{
    if (!marker) return NONE;
    marker_palette_entry *entry = get_marker_palette_entry(marker->type, marker->palette_index);
    if (!entry || entry->definition_index == 0xFFFF || !get_projectile_definition(i16(entry->definition_index)))
        return NONE;
    if (game_globals && marker->minimum_difficulty > game_globals->difficulty_level) return NONE;
    projectile_spec spec = {};
    spec.definition = i16(entry->definition_index);
    spec.position = marker->position;
    spec.velocity = marker->velocity;
    spec.orientation[0] = marker->height;
    spec.orientation[1] = i16(marker->facing);
    spec.orientation[2] = i16(marker->pitch);
    spec.owner = spec.source_projectile = spec.source_object = spec.target = NONE;
    // The user word: big-endian at the start of the user data.
    spec.color = u32(marker->user_data[0]) << 24 | u32(marker->user_data[1]) << 16 | u32(marker->user_data[2]) << 8 |
                 u32(marker->user_data[3]);
    const i16 index = new_projectile(&spec);
    projectile_data *projectile = get_projectile(index);
    // Also taken when the definition is an instant hit, which new_projectile has finished and
    // removed by the time it returns.
    if (!projectile) return NONE;
    // Saved now because settling below frees the projectile slot while the object remains.
    i16 object_index = projectile->object;
    // The object takes the marker's own identifier before it is read back into data_identifier
    // below, so marker and object agree.
    set_data_array_element_identifier(&object_data_array, object_index, marker->identifier);
    // With this bit set the projectile is armed to detonate once it is updated. Without it, a
    // marker with no vertical velocity becomes a resting item at once, and one with vertical
    // velocity starts in flight.
    if (marker->flags & 4) {
        projectile->flags |= PROJECTILE_DETONATING;
    } else if (marker->velocity.k == 0) {
        settle_projectile(index);
    }
    object_data *object = live_object(object_index);
    marker->data_index = u16(object_index);
    marker->data_identifier = object ? object->identifier : 0;
    entry->counter++;
    return object_index;
}
