/*
 * Turns scenery definitions and map markers into objects, and handles their animation, damage,
 * destruction and the terrain cells they block. Postprocessing resolves each definition's tags to
 * indexes that the later code reads through get_scenery_definition. A marker passes through
 * place_scenery_marker to new_scenery, which builds the object; damage_scenery later breaks it
 * into remains or deletes it. An intact object has kind object_kind_scenery_other and broken
 * remains have object_kind_scenery, and the footprint code relies on that difference. Storage is
 * allocated once, made valid for each map and invalidated on disposal.
 */
#include "world/scenery.h"

#include "world/mesh_subsections.h"

#include "core/game_data.h"
#include "core/simulation_hooks.h"
#include "foundation/data_arrays.h"
#include "core/recording.h"
#include "foundation/random.h"
#include "render/collections.h"
#include "world/skeletal_models.h"
#include "world/skelmodel_instances.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/collection_references.h"
#include "world/explosions.h"
#include "world/flags.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"

// Hands the visitor the object tag together with the address of its index field. The other tags of
// a definition are resolved in scenery_postprocess.
static void scenery_references(definition_group *, i16, void *data, definition_visit_proc visit)
{
    scenery_definition *definition = static_cast<scenery_definition *>(data);
    visit('obje', definition->object_tag, &definition->object_definition, 0);
}

// A sequence the collection holds; -1 (none) always passes.
static bool sequence_exists(i16 collection, i16 sequence)
{
    return sequence == NONE || (collection != NONE && sequence >= 0 && sequence < get_collection_sequence_count(collection));
}

// The collection a reference names, -1 when it cannot be loaded.
static i16 reference_collection(i16 reference_index)
{
    const collection_reference *reference =
        static_cast<const collection_reference *>(get_definition(&collection_reference_definitions, reference_index));
    if (!reference) return NONE;
    return get_definition_index(&collection_definitions, reference->collection_tag);
}

// An index for a tag that may be absent (none: -1, quietly).
static i16 optional_index(definition_group *group, tag subgroup)
{
    return subgroup == NONE_TAG ? NONE : get_definition_index(group, subgroup);
}

// Resolves the definition's tags to indexes and returns 0 when a required one fails: a named
// projectile, the intact model of model-based scenery, or the collection reference, collection and
// sequences of sprite scenery. Projectile groups and the destroyed model may be absent, so later
// code must test those indexes for NONE.
static i32 scenery_postprocess(definition_group *, i16, tag_handle, void *data)
{
    scenery_definition *definition = static_cast<scenery_definition *>(data);
    definition->object_definition = get_definition_index(&object_definitions, definition->object_tag);
    definition->projectile_definition = NONE;
    i32 ready = 1;
    if (definition->projectile_tag != NONE_TAG) {
        definition->projectile_definition = get_definition_index(&projectile_definitions, definition->projectile_tag);
        // A missing projectile clears the result but does not return, so the fields below are
        // still filled in.
        if (definition->projectile_definition == NONE) ready = 0;
    }
    definition->damaged_group = optional_index(&projectile_group_definitions, definition->damaged_group_tag);
    definition->destroyed_group = optional_index(&projectile_group_definitions, definition->destroyed_group_tag);
    // These three are reset before the branch because each kind of scenery fills in only its own
    // fields. Sprite scenery therefore keeps NONE in both model indexes, and
    // mark_scenery_dependencies relies on that to skip them.
    definition->collection_reference = NONE;
    definition->intact_model = NONE;
    definition->destroyed_model = NONE;
    if (definition->flags & SCENERY_MODEL_BASED) {
        definition->intact_model = optional_index(&skeletal_model_definitions, definition->intact_model_tag);
        definition->destroyed_model = optional_index(&skeletal_model_definitions, definition->destroyed_model_tag);
        if (definition->intact_model == NONE) return 0;
    } else {
        definition->collection_reference =
            get_definition_index(&collection_reference_definitions, definition->collection_reference_tag);
        if (definition->collection_reference == NONE) return 0;
        i16 collection = reference_collection(definition->collection_reference);
        if (collection == NONE) return 0;
        if (!sequence_exists(collection, definition->idle_sequence)) return 0;
        if (!sequence_exists(collection, definition->destroyed_sequence)) return 0;
    }
    return ready;
}

definition_group scenery_definitions = {"scenery", 'scen', 2, MAXIMUM_SCENERY_DEFINITIONS,
    i16(sizeof(scenery_definition)), scenery_references, scenery_postprocess, nullptr, nullptr,
    scenery_definition_descriptor};

data_array animated_scenery_array = {"anim. scenery", MAXIMUM_ANIMATED_SCENERY, i16(sizeof(animated_scenery_data)), 0};

// Returns null for a definition that is not ready, so a single null test covers both a bad index
// and a failed load.
const scenery_definition *get_scenery_definition(i16 definition_index)
{
    if (!definition_is_ready(&scenery_definitions, definition_index)) return nullptr;
    return static_cast<const scenery_definition *>(get_definition(&scenery_definitions, definition_index));
}

// Checks the index against high_index before the array is touched, so NONE and indexes past the
// used range give null. The public getter wraps this one to hand out a const pointer.
static animated_scenery_data *animated_scenery(i16 index)
{
    if (index < 0 || index >= animated_scenery_array.high_index) return nullptr;
    return static_cast<animated_scenery_data *>(get_data_array_element(&animated_scenery_array, index));
}

const animated_scenery_data *get_animated_scenery(i16 index) { return animated_scenery(index); }

void initialize_scenery()
{
    allocate_definitions(&scenery_definitions);
    allocate_data_array(&animated_scenery_array);
}

// Needs the storage from initialize_scenery, and must run before a map's markers are placed,
// because placing them reads definitions and may add animation elements.
void initialize_scenery_for_new_map()
{
    make_definitions_valid(&scenery_definitions);
    make_data_array_valid(&animated_scenery_array);
}

void dispose_scenery()
{
    make_data_array_invalid(&animated_scenery_array);
    make_definitions_invalid(&scenery_definitions);
}

// The scenery definition of a scenery object (kind 1 owns it directly, kind 0
// is a broken one, kind 4 an item whose owner is its projectile).
static const scenery_definition *object_scenery_definition(const object_data *object)
{
    if (object->kind != object_kind_scenery && object->kind != object_kind_scenery_other) return nullptr;
    return get_scenery_definition(object->owner_index);
}

// Builds an object from a definition and a placement, and returns its index, or NONE when the
// definition is not ready, the placement is null or no object can be made. The creation record is
// filled first; sequence, flags, subsections and animation are applied to the finished object
// afterwards.
i16 new_scenery(i16 definition_index, const scenery_placement *placement, i16 slot)
{
    const scenery_definition *definition = get_scenery_definition(definition_index);
    if (!definition || !placement) return NONE;
    const object_definition *object_type = get_object_definition(definition->object_definition);

    object_creation creation{};
    creation.flags = OBJECT_CREATION_AT_REST;
    // Scenery that names a projectile becomes an item owned by the projectile definition, not by
    // the scenery definition. object_scenery_definition returns null for that kind, so
    // damage_scenery gives such an object plain damage without scenery effects.
    if (definition->projectile_definition != NONE) {
        creation.kind = object_kind_projectile_item;
        creation.owner_index = definition->projectile_definition;
    } else {
        creation.kind = object_kind_scenery_other;
        creation.owner_index = definition_index;
    }
    creation.definition_index = definition->object_definition;
    // Scale is the base plus a random share of the range: base 256, range 64 and a draw of 32768
    // give 256 + 32 = 288. This is the first random draw here, followed by the tint for sprites
    // and then the facing. Adding, dropping or reordering draws changes what later callers of
    // global_random receive.
    creation.scale = u16(object_type->base_scale + ((i32(global_random()) * object_type->random_scale_range) >> 16));
    creation.position = placement->position;
    for (i32 i = 0; i < 8; i++) creation.words[i] = placement->words[i];
    creation.collection = 0xFFFF;
    creation.model_definition = NONE;
    creation.slot = NONE;
    if (slot != NONE) {
        creation.flags |= OBJECT_CREATION_USE_SLOT;
        creation.slot = slot;
    }
    if (definition->flags & SCENERY_MODEL_BASED) {
        creation.flags |= OBJECT_CREATION_MODEL_BASED;
        creation.model_definition = definition->intact_model;
    } else {
        const collection_reference *reference = static_cast<const collection_reference *>(
            get_definition(&collection_reference_definitions, definition->collection_reference));
        i16 collection = reference_collection(definition->collection_reference);
        creation.collection = collection == NONE ? 0xFFFF : u16(collection);
        // A reference without permutations still takes its draw, and the first tint.
        u16 draw = global_random();
        i16 count = reference ? reference->permutation_count : 0;
        // The remainder picks one of the permutations: a draw of 10 with 4 permutations gives tint
        // 2. Testing the count first also avoids a division by zero.
        creation.tint = count > 0 ? u16(draw % count) : 0;
    }
    // Replaces the facing copied from the placement, so it has to come after the loop that copies
    // the words.
    if (definition->flags & SCENERY_RANDOM_FACING) creation.words[4] = global_random();

    i16 object_index = new_object(&creation);
    if (object_index == NONE) return NONE;
    if (definition->flags & SCENERY_MODEL_BASED)
        set_object_animation(object_index, definition->idle_sequence, 0x10000, 0, 0, 11);
    else
        set_object_sequence(object_index, definition->idle_sequence, 256, 0, 0, 11);

    object_data *object = get_object(object_index);
    // Moving objects collide with the models the subsections list.
    if (definition->flags & SCENERY_MODEL_BASED) add_object_to_subsections(object_index);
    // The solid flag is copied onto the object so that destroy_scenery can clear it for the
    // remains without touching the shared definition.
    if (definition->flags & SCENERY_SOLID) object->flags |= OBJECT_SOLID;
    if (definition->flags & SCENERY_MARKED_MODEL) object->flags |= 0x4000000;
    object->flags |= 0x100;
    if (definition->flags & SCENERY_ACTIVATABLE_IN_MODE_1) object->flags2 |= OBJECT_ACTIVATABLE_IN_MODE_1;
    if (definition->flags & SCENERY_ACTIVATABLE_IN_MODE_0) object->flags2 |= OBJECT_ACTIVATABLE_IN_MODE_0;
    if (definition->flags & SCENERY_ACTIVATED) object->flags2 |= OBJECT_ACTIVATED;
    // Solid models stop what flies or walks through them: the model collision looks them up here.
    if ((definition->flags & SCENERY_MODEL_BASED) && (definition->flags & SCENERY_SOLID))
        add_object_to_subsections(object_index);
    // Has to follow the sequence setup above, because new_animated_scenery copies the object's
    // current collection, sequence, frame and timing into its own element.
    if (definition->flags & SCENERY_ANIMATED)
        new_animated_scenery(object_index, (object->flags & OBJECT_PLAYS_BACKWARDS) ? ANIMATED_SCENERY_BACKWARDS : 0);
    mark_scenery_dependencies(definition_index, 0);
    return object_index;
}

void scenery_marker_palette_proc(marker_palette_entry *entry)
{
    // A definition that is not found is stored as 0xFFFF. place_scenery_marker casts the field
    // back to i16, which gives -1 again, and get_scenery_definition then finds nothing to place.
    if (entry) entry->definition_index = u16(get_scenery_marker_definition(entry));
}

i16 get_scenery_marker_definition(marker_palette_entry *entry)
{
    if (!entry) return NONE;
    return get_definition_index(&scenery_definitions, entry->definition_tag);
}

// Networked games (and their playback) place only what the game type's bit allows.
static bool palette_entry_places(const marker_palette_entry *entry)
{
    // Without game globals the game counts as local, and nothing is masked out. A film is masked
    // only when it is not a single-player playback, so it places the same entries as the networked
    // game it replays.
    u16 kind = game_globals ? game_globals->game_kind : u16(game_kind_local);
    bool masked = kind == game_kind_network || (kind == game_kind_film && !is_single_player_playback());
    if (!masked) return true;
    // The game type selects the bit: type 3 tests bit 3 of the mask. The & 31 keeps the shift
    // count below 32.
    u16 bit = game_globals ? u16(game_globals->network_game_type & 31) : 0;
    return (entry->network_game_type_mask >> bit) & 1;
}

// The footprint radius of a blocking scenery object.
static i32 footprint_radius(const object_data *object, const scenery_definition *definition)
{
    // Models carry their radius on the object itself, so the result changes when the model is
    // swapped. destroy_scenery compares the values from before and after the swap.
    if (definition->flags & SCENERY_MODEL_BASED) return object->radius;
    const object_definition *object_type = get_object_definition(definition->object_definition);
    const sequence_data *sequence = object->collection == 0xFF || object->sequence == 0xFF
        ? nullptr : get_collection_sequence(object->collection, object->sequence);
    i32 radius = sequence ? sequence->radius : 0;
    // Uses the largest scale the definition allows, not the object's own random scale. Scales are
    // in 1/256 units: base 256, range 64 and a sequence radius of 100 give (256 + 64) * 100 >> 8 =
    // 125. Without a sequence the radius is 0.
    return i32((i64(object_type->base_scale) + object_type->random_scale_range) * radius >> 8);
}

// Returns NONE for a bad index, for remains, for projectile items and for scenery that does not
// block cells. A result of 0 is a real radius, so callers should compare with NONE and not test
// for zero.
i32 get_blocking_scenery_radius(i16 object_index)
{
    if (object_index < 0 || object_index >= object_data_array.high_index) return NONE;
    const object_data *object = get_object(object_index);
    if (!object || object->kind != object_kind_scenery_other) return NONE;
    const scenery_definition *definition = object_scenery_definition(object);
    if (!definition || !(definition->flags & SCENERY_BLOCKS_CELLS)) return NONE;
    return footprint_radius(object, definition);
}

// Places the scenery of one marker and links the two together. Returns NONE when the marker needs
// a higher difficulty, its palette entry is not allowed in this game, its definition is not ready,
// no object can be made, or a flag post does not belong here.
i16 place_scenery_marker(marker_data *marker)
{
    if (!marker) return NONE;
    i16 difficulty = game_globals ? game_globals->difficulty_level : 0;
    if (marker->minimum_difficulty > difficulty) return NONE;
    marker_palette_entry *entry = get_marker_palette_entry(SCENERY_MARKER_TYPE, marker->palette_index);
    if (!entry || !palette_entry_places(entry)) return NONE;
    i16 definition_index = i16(entry->definition_index);
    const scenery_definition *definition = get_scenery_definition(definition_index);
    if (!definition) return NONE;

    scenery_placement placement;
    placement.position = marker->position;
    placement.words[0] = u16(marker->velocity.i);
    placement.words[1] = u16(marker->velocity.j);
    placement.words[2] = u16(marker->velocity.k);
    placement.words[3] = u16(marker->height);
    // This is the word new_scenery overwrites when the definition asks for a random facing.
    placement.words[4] = u16(marker->facing);
    placement.words[5] = u16(marker->pitch);
    placement.words[6] = 0;
    placement.words[7] = 0;
    i16 object_index = new_scenery(definition_index, &placement, NONE);
    if (object_index == NONE) return NONE;
    object_data *object = get_object(object_index);
    // The object takes over the marker's identifier. This must happen before data_identifier is
    // copied below, or the marker would remember the identifier the object had at creation.
    set_data_array_element_identifier(&object_data_array, object_index, u16(marker->identifier));
    marker->data_index = u16(object_index);
    marker->data_identifier = object->identifier;
    entry->counter++;

    if (definition->flags & SCENERY_BLOCKS_CELLS)
        mark_scenery_footprint({object->position.x, object->position.y}, footprint_radius(object, definition), true);
    if (definition->flags & SCENERY_FLAG_POST) {
        u16 type = game_globals ? game_globals->network_game_type : 0;
        // A flag post stays only when the game type matches its definition and the flag can be
        // attached. The type is compared first, so no attachment is attempted in other games.
        if (type != definition->flag_game_type || !attach_flag_to_object(object_index, definition->flag_value)) {
            remove_object_from_subsections(object_index);
            delete_object(object_index);
            marker->data_index = NO_MARKER_DATA;
            marker->data_identifier = NO_MARKER_DATA;
            return NONE;
        }
    }
    return object_index;
}

static constexpr u8 BLOCKED_TERRAIN = 0xEE;
static constexpr u8 OPEN_TERRAIN = 0x66;
static constexpr i32 FOOTPRINT_MARGIN = 16;

// Replaces the low byte of the cell's flags and keeps the high byte. Cells flagged CELL_KILLED are
// left alone, both when marking and when opening.
static void set_terrain_byte(mesh_cell *cell, u8 value)
{
    if (!(cell->flags & CELL_KILLED)) cell->flags = u16((cell->flags & 0xFF00) | value);
}

// The cell number stays 64-bit until it is clamped to 0..limit - 1, so a point near the edge of
// the 32-bit range cannot wrap around.
static i32 clamp_cell(i64 cell, i32 limit) { return i32(cell < 0 ? 0 : cell >= limit ? limit - 1 : cell); }

// Marks or opens the terrain cells under a circle. Marking takes cells with a corner inside the
// circle; opening clears the whole bounding square and then marks remaining blockers again. Before
// opening, the caller must delete the object or change its kind, or the scan below finds it and
// blocks its cells once more. An empty mesh or a negative radius does nothing.
void mark_scenery_footprint(const world_point2d &point, i32 radius, bool mark)
{
    i32 width = get_mesh_width(), height = get_mesh_height();
    if (width <= 0 || height <= 0 || radius < 0) return;
    // Cells are 512 units wide, hence the shift by 9. A point at 1000 with radius 300 spans 700 to
    // 1300, which is cells 1 to 2.
    i32 x0 = clamp_cell((i64(point.x) - radius) >> 9, width), x1 = clamp_cell((i64(point.x) + radius) >> 9, width);
    i32 y0 = clamp_cell((i64(point.y) - radius) >> 9, height), y1 = clamp_cell((i64(point.y) + radius) >> 9, height);
    if (mark) {
        i64 r2 = i64(radius) * radius;
        for (i32 y = y0; y <= y1; y++) {
            for (i32 x = x0; x <= x1; x++) {
                // A small circle can lie inside one cell without reaching any corner, so below 256
                // the cell holding the point is always marked.
                bool covered = radius < 256 && x == (point.x >> 9) && y == (point.y >> 9);
                for (i32 corner = 0; corner < 4 && !covered; corner++) {
                    // Bit 0 of corner steps in x and bit 1 in y, so corner 3 of cell (1, 1) is at
                    // (1024, 1024). From the point (1000, 1000) that is 24 units away on each
                    // axis, and 24² + 24² = 1152 is within 300² = 90000, so the cell is covered.
                    i64 dx = i64(x + (corner & 1)) * 512 - point.x, dy = i64(y + (corner >> 1)) * 512 - point.y;
                    covered = dx * dx + dy * dy <= r2;
                }
                if (covered) set_terrain_byte(get_mesh_cell(x, y), BLOCKED_TERRAIN);
            }
        }
        return;
    }
    for (i32 y = y0; y <= y1; y++)
        for (i32 x = x0; x <= x1; x++) set_terrain_byte(get_mesh_cell(x, y), OPEN_TERRAIN);
    // Blocking neighbours whose cells the square just opened mark them again.
    i32 mx0 = clamp_cell(i64(x0) - FOOTPRINT_MARGIN, width), mx1 = clamp_cell(i64(x1) + FOOTPRINT_MARGIN, width);
    // The scan goes 16 cells beyond the opened square because a neighbour centred outside it can
    // still reach in. A blocker centred farther away than that is not found, so its cells inside
    // the square would stay open.
    i32 my0 = clamp_cell(i64(y0) - FOOTPRINT_MARGIN, height), my1 = clamp_cell(i64(y1) + FOOTPRINT_MARGIN, height);
    for (i32 y = my0; y <= my1; y++) {
        for (i32 x = mx0; x <= mx1; x++) {
            i32 guard = 0;
            // The guard bounds the walk along the cell's object chain, so a chain that loops back
            // on itself cannot hang the simulation.
            for (i16 o = get_first_object_in_cell(x, y); o != NONE && guard < MAXIMUM_OBJECTS; guard++) {
                const object_data *object = get_object(o);
                i16 next = object->next_in_cell;
                const scenery_definition *definition =
                    object->kind == object_kind_scenery_other ? get_scenery_definition(object->owner_index) : nullptr;
                // The recursive call passes true and returns from the marking branch, so it goes
                // no deeper than one level.
                if (definition && (definition->flags & SCENERY_BLOCKS_CELLS))
                    mark_scenery_footprint({object->position.x, object->position.y},
                        footprint_radius(object, definition), true);
                o = next;
            }
        }
    }
}

// Gives the object an animation element that starts from the object's current frame and timing.
// The caller must pass an existing object. Playback runs backwards if either the argument or the
// object's own flag asks for it.
i16 new_animated_scenery(i16 object_index, u16 flags)
{
    object_data *object = get_object(object_index);
    i16 index = new_data_array_element(&animated_scenery_array);
    // Stored before the test, so when the array is full the object holds NONE and not an old
    // index.
    object->animated_scenery = index;
    if (index == NONE) return NONE;
    animated_scenery_data *element = animated_scenery(index);
    element->flags = flags & ANIMATED_SCENERY_BACKWARDS;
    if (object->flags & OBJECT_PLAYS_BACKWARDS) element->flags |= ANIMATED_SCENERY_BACKWARDS;
    element->object_index = object_index;
    element->collection = object->collection;
    element->sequence = object->sequence;
    element->frame = object->frame;
    element->phase = object->phase;
    element->ticks_per_frame = object->ticks_per_frame;
    element->ticks = 0;
    return index;
}

void delete_animated_scenery(i16 index)
{
    if (!animated_scenery(index)) return;
    delete_data_array_element(&animated_scenery_array, index);
}

// Advances each animated object by one tick. Models are handed to animate_object; sprites keep
// their frame and phase in the element and copy them to the object only when the frame changes.
void update_animated_scenery()
{
    for (i16 i = 0; i < animated_scenery_array.high_index; i++) {
        animated_scenery_data *element = animated_scenery(i);
        if (!element) continue;
        object_data *object = get_object(element->object_index);
        if (!object) continue;
        element->ticks++;
        if (object->flags2 & OBJECT_MODEL_BASED) {
            animate_object(element->object_index);
            continue;
        }
        element->phase++;
        // With 4 ticks per frame and a phase of 0, three updates stop here and the fourth moves to
        // the next frame.
        if (element->phase < element->ticks_per_frame) continue;
        element->phase = 0;
        const sequence_data *sequence = get_collection_sequence(element->collection, element->sequence);
        i16 frame_count = sequence ? sequence->frame_count : 1;
        // A missing or empty sequence counts as one frame, which keeps both directions on frame 0
        // and avoids stepping to frame -1.
        if (frame_count <= 0) frame_count = 1;
        if (element->flags & ANIMATED_SCENERY_BACKWARDS) {
            // Backward playback wraps from frame 0 to the last frame and ignores the loop frame.
            element->frame = element->frame == 0 ? u8(frame_count - 1) : u8(element->frame - 1);
        } else {
            i32 next = element->frame + 1;
            if (next >= frame_count) {
                i16 loop = sequence ? sequence->loop_frame : 0;
                // With 6 frames and loop frame 2, frame 5 is followed by 2, so frames 0 and 1 play
                // only once. A loop frame outside the sequence restarts at 0.
                next = loop >= 0 && loop < frame_count ? loop : 0;
            }
            element->frame = u8(next);
        }
        object->frame = element->frame;
        object->phase = element->phase;
    }
}

// Breaks the object: 1 when nothing of it remains.
static bool destroy_scenery(i16 object_index, const scenery_definition *definition, const damage_origin *origin)
{
    // The push from the damage is added even when nothing remains. A result of true leaves the
    // deletion to damage_scenery, which still needs the object for its position and radius.
    object_data *object = get_object(object_index);
    object->velocity.i = i16(object->velocity.i + origin->velocity.i);
    object->velocity.j = i16(object->velocity.j + origin->velocity.j);
    object->velocity.k = i16(object->velocity.k + origin->velocity.k);
    if (definition->flags & SCENERY_MODEL_BASED) {
        if (definition->destroyed_model == NONE) return true;
        // Measured before the model swap, since the radius may differ afterwards and the old
        // footprint could no longer be worked out.
        i32 old_radius = footprint_radius(object, definition);
        const skelmodel *model = get_skelmodel(object->model_instance);
        // Remains can be damaged again, because object_scenery_definition accepts their kind too.
        // In that case the destroyed model is already in place and is kept, not rebuilt.
        if (!model || model->definition != definition->destroyed_model) {
            if (object->model_instance >= 0) delete_skelmodel(object->model_instance);
            object->model_instance = new_skelmodel(definition->destroyed_model, nullptr, nullptr, nullptr, nullptr, false);
            if (object->model_instance >= 0)
                attach_skelmodel_to_object(object->model_instance, object_index);
            else
                object->flags |= OBJECT_HIDDEN;
        }
        set_object_animation(object_index, definition->destroyed_sequence, 0x10000, 0, 0, 11);
        // The kind changes before the footprint is updated, so the neighbour scan in
        // mark_scenery_footprint no longer treats this object as a blocker.
        object->kind = object_kind_scenery;
        object->flags &= ~OBJECT_SOLID;
        if (definition->flags & SCENERY_BLOCKS_CELLS) {
            i32 new_radius = footprint_radius(object, definition);
            world_point2d at = {object->position.x, object->position.y};
            if (new_radius > old_radius) mark_scenery_footprint(at, new_radius, true);
            if (new_radius < old_radius) mark_scenery_footprint(at, old_radius, false);
        }
        return false;
    }
    if (definition->destroyed_sequence == NONE) return true;
    set_object_sequence(object_index, definition->destroyed_sequence, 256, 0, 0, 15);
    object->kind = object_kind_scenery;
    object->flags &= ~OBJECT_SOLID;
    return false;
}

// Applies damage to an object, then breaks it if destroyed, spawns the matching projectile group
// and deletes it if nothing remains. Objects that are not scenery get plain damage only, and null
// damage or origin does nothing.
void damage_scenery(i16 object_index, const damage_definition *damage, damage_origin *origin)
{
    if (!damage || !origin) return;
    object_data *object = get_object(object_index);
    if (!object) return;
    const scenery_definition *definition = object_scenery_definition(object);
    if (!definition) {
        damage_object(object_index, damage, origin->amount, 0, nullptr, nullptr);
        return;
    }
    // Only the drawn pose moves, and only where the local player sees it.
    if ((damage->flags & DAMAGE_AREA) && (definition->flags & SCENERY_MODEL_BASED) &&
        // hook: reads which cells the last drawn frame showed; the push only reaches the bone physics' drawn pose.
        run_hook(&simulation_hooks::subsection_cell_is_visible, object->position.x >> 9, object->position.y >> 9)) {
        if (skelmodel *model = get_skelmodel(object->model_instance)) {
            world_point3d centre = object->position;
            centre.z += (object->lower_extent + object->upper_extent) / 2;
            world_vector3d push;
            scaled_direction3d(&push, centre, origin->point, origin->push);
            model->blast_push[0] = push.i;
            model->blast_push[1] = push.j;
            model->blast_push[2] = push.k;
        }
    }
    u32 out_flags = 0;
    bool destroyed = damage_object(object_index, damage, origin->amount, 0, &out_flags, nullptr);
    i16 group = NONE;
    bool finished = false;
    if (destroyed) {
        finished = destroy_scenery(object_index, definition, origin);
        group = definition->destroyed_group;
    } else if (!(out_flags & DAMAGE_OUT_RESISTED)) {
        // Damage that was resisted spawns no group, and neither does a definition whose group is
        // NONE.
        group = definition->damaged_group;
    }
    if (group != NONE) {
        projectile_group_spawn spawn{};
        spawn.definition = group;
        spawn.color_source_object = NONE;
        spawn.object = NONE;
        spawn.owner = NONE;
        // The group appears at the point of the damage and refers to no object, so it does not
        // depend on the scenery deleted below.
        spawn.point = origin->point;
        new_projectile_group(&spawn);
    }
    if (finished) {
        // Position, radius and kind are read here because the object must not be used after
        // delete_object. The footprint is opened last, so the neighbour scan no longer finds this
        // object and blocks its cells again.
        bool blocking = (definition->flags & SCENERY_BLOCKS_CELLS) && object->kind == object_kind_scenery_other;
        world_point2d at = {object->position.x, object->position.y};
        i32 radius = footprint_radius(object, definition);
        remove_object_from_subsections(object_index);
        delete_object(object_index);
        if (blocking) mark_scenery_footprint(at, radius, false);
    }
}

// Passes the argument on to everything the definition can spawn or turn into: both projectile
// groups, both models and the projectile. new_scenery calls this for each object it creates, so
// repeated calls for the same definition are normal.
void mark_scenery_dependencies(i16 definition_index, i32 argument)
{
    const scenery_definition *definition = get_scenery_definition(definition_index);
    if (!definition) return;
    if (definition->damaged_group != NONE) mark_projectile_group_dependencies(definition->damaged_group, argument);
    if (definition->destroyed_group != NONE) mark_projectile_group_dependencies(definition->destroyed_group, argument);
    if (definition->intact_model != NONE) mark_skeletal_model_dependencies(definition->intact_model, argument);
    if (definition->destroyed_model != NONE) mark_skeletal_model_dependencies(definition->destroyed_model, argument);
    if (definition->projectile_definition != NONE) mark_projectile_dependencies(definition->projectile_definition, argument);
}

void mark_scenery_object_dependencies(i16 definition_index) { mark_scenery_dependencies(definition_index, 0); }
