/*
 * Owns the world's objects: their slots in object_data_array, the per-cell lists that place them
 * on the map, and their movement, animation and damage. new_object fills a slot and links it to a
 * cell; delete_object takes it out of the lists before freeing the slot. The cell is worked out
 * from the object's position, so a move between cells must unlink at the old position and link at
 * the new one. Carried objects stand in no cell list and are reached through their carrier.
 * Physics and animation each rewrite their own group of bits in the object's flags.
 */
#include "world/objects.h"

#include <cstdlib>
#include <vector>

#include "core/simulation_hooks.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "world/collections.h"
#include "world/skeletal_animations.h"
#include "world/skelmodel_instances.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "units/visibility.h"
#include "world/artifacts.h"
#include "world/explosions.h"
#include "world/mesh.h"
#include "world/mesh_subsections.h"
#include "world/object_watching_camera.h"
#include "world/scenery.h"
#include "world/terrain.h"

definition_group object_definitions = {"object", 'obje', 1, MAXIMUM_OBJECT_DEFINITIONS, i16(sizeof(object_definition)),
    nullptr, nullptr, nullptr, nullptr, object_definition_descriptor};

// Used for any index without a ready definition, so lookups never return null. Its 256s are 1.0 in
// the >> 8 scale of damage_object and leave damage unchanged.
const object_definition default_object_definition = {0, -2, 128, 0, 256, 0, 256, 0,
    {256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256}, 0, {}};

data_array object_data_array = {"object", MAXIMUM_OBJECTS, i16(sizeof(object_data)), 0};

constexpr i32 MAP_EDGE_BAND = 992;
// The most that an object keeping its ground clearance rises or sinks in one physics step.
constexpr i32 TERRAIN_FOLLOW_STEP = 32;
// A bit of the map header's flags; when set, parameter_112 is the height no object may rise above.
constexpr u32 MESH_HEIGHT_LIMIT_FLAG = 0x02000000;
constexpr i32 IMPASSABLE_TERRAIN = 15;
constexpr u32 CLONE_CLEARED_FLAGS = 0x10000 | 0x40000000 | 0x80000000;

const object_definition *get_object_definition(i16 definition_index)
{
    if (!definition_is_ready(&object_definitions, definition_index)) return &default_object_definition;
    // The lookup may still fail after the readiness test, so the default covers that case too.
    auto *definition = static_cast<const object_definition *>(get_definition(&object_definitions, definition_index));
    return definition ? definition : &default_object_definition;
}

static const object_definition *definition_of(const object_data *object)
{
    // The index is stored as a byte, where 0xFF means none; it is turned back into -1 so that the
    // lookup falls to the default.
    return get_object_definition(object->definition_index == 0xFF ? i16(-1) : i16(object->definition_index));
}

// The object at the index when the array is valid and the slot in use.
static object_data *live_object(i32 index)
{
    if (index < 0 || index >= object_data_array.high_index) return nullptr;
    return get_object(i16(index));
}

// Use this for any index kept over time. A slot may be freed and filled again, and the new object
// then carries another identifier.
object_data *get_object_checked(i16 object_index, u16 identifier)
{
    object_data *object = live_object(object_index);
    return object && object->identifier == identifier ? object : nullptr;
}

static i16 saturate16(i64 value)
{
    return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

static i32 clamp32(i64 value)
{
    return i32(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

static i32 map_limit_x() { return i32(get_mesh_width()) * MESH_CELL_SIZE; }
static i32 map_limit_y() { return i32(get_mesh_height()) * MESH_CELL_SIZE; }

static i32 clamp_into(i32 value, i32 limit)
{
    // The limit itself is outside: with a limit of 8192, a value of 8192 becomes 8191.
    return value < 0 ? 0 : value >= limit ? limit - 1 : value;
}

// The cell of the object's list; a position outside the map counts in the
// nearest cell, so that linking and unlinking always agree.
static mesh_cell *object_cell(const object_data *object, i32 *cell_x = nullptr, i32 *cell_y = nullptr)
{
    i32 width = get_mesh_width(), height = get_mesh_height();
    if (width <= 0 || height <= 0) return nullptr;
    // The shift rounds down, so a negative coordinate gives a negative cell, which is then brought
    // to 0.
    i32 x = object->position.x >> MESH_CELL_SHIFT, y = object->position.y >> MESH_CELL_SHIFT;
    x = x < 0 ? 0 : x >= width ? width - 1 : x;
    y = y < 0 ? 0 : y >= height ? height - 1 : y;
    if (cell_x) *cell_x = x;
    if (cell_y) *cell_y = y;
    return get_mesh_cell(x, y);
}

// Lifecycle ---------------------------------------------------------------

void initialize_objects()
{
    allocate_data_array_with_identifiers(&object_data_array);
    allocate_definitions(&object_definitions);
}

void initialize_objects_for_new_map()
{
    make_data_array_valid(&object_data_array);
    make_definitions_valid(&object_definitions);
}

void dispose_objects()
{
    make_data_array_invalid(&object_data_array);
    make_definitions_invalid(&object_definitions);
}

void mark_object_dependencies()
{
    // owner_index refers to something different for each kind of object, so each kind passes it to
    // its own module.
    for (i32 index = 0; index < object_data_array.high_index; index++) {
        object_data *object = live_object(index);
        if (!object) continue;
        switch (object->kind) {
        case object_kind_scenery:
        case object_kind_scenery_other: mark_scenery_object_dependencies(object->owner_index); break;
        case object_kind_unit: mark_monster_object_dependencies(object->owner_index); break;
        case object_kind_projectile: mark_projectile_object_dependencies(object->owner_index); break;
        case object_kind_projectile_item: mark_projectile_dependencies(object->owner_index, 0); break;
        default: break;
        }
    }
}

// Cell lists --------------------------------------------------------------

// One bit a cell, set when the cell may hold objects: walks over many cells
// (obstacle avoidance) read these few bytes instead of every cell. Only the
// cell lists below and a map's load (which empties every list) change
// cells' lists, so a clear bit is always right; the bits are made again
// from the cells whenever the map's cells are not the ones they were made for.
namespace {
struct object_cell_bits {
    // The cell pointer, width and height identify the map the bits were made for;
    // get_object_cell_bits compares all three.
    const mesh_cell *cells = nullptr;
    i32 width = 0, height = 0;
    std::vector<u32> bits;
} occupancy;
}

// Null without a map. The pointer must not be kept across a change of map, because the vector is
// filled again then and its storage may move.
const u32 *get_object_cell_bits()
{
    const mesh_cell *cells = get_mesh_cells();
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (!cells || width <= 0 || height <= 0) return nullptr;
    if (cells != occupancy.cells || width != occupancy.width || height != occupancy.height) {
        occupancy.cells = cells;
        occupancy.width = width;
        occupancy.height = height;
        // Rounds up to whole words: 33 cells take 2.
        occupancy.bits.assign((size_t(width) * size_t(height) + 31) / 32, 0);
        for (i32 i = 0; i < width * height; i++)
            if (cells[i].first_object != NO_CELL_OBJECT) occupancy.bits[size_t(i) / 32] |= u32(1) << (i % 32);
    }
    return occupancy.bits.data();
}

static void mark_cell_occupancy(const mesh_cell *cell)
{
    // Fetching the bits first also brings occupancy.cells up to date, and the subtraction below
    // depends on that.
    u32 *bits = const_cast<u32 *>(get_object_cell_bits());
    if (!bits) return;
    // The cell's number in row order: cell 70 is bit 6 of word 2.
    const i32 i = i32(cell - occupancy.cells);
    if (cell->first_object != NO_CELL_OBJECT)
        bits[i / 32] |= u32(1) << (i % 32);
    else
        bits[i / 32] &= ~(u32(1) << (i % 32));
}

// Puts the object at the head of the list. It must not be in a list already: linking the head a
// second time would make it its own successor.
void link_object_to_cell(i16 object_index)
{
    object_data *object = live_object(object_index);
    mesh_cell *cell = object ? object_cell(object) : nullptr;
    if (!cell) return;
    // The cell marks an empty list with NO_CELL_OBJECT and the object marks the end with -1, so
    // the value has to be translated both ways.
    object->next_in_cell = cell->first_object == NO_CELL_OBJECT ? i16(-1) : i16(cell->first_object);
    cell->first_object = u16(object_index);
    mark_cell_occupancy(cell);
}

// Finds the list from the object's present position, so it must run before the position changes.
// Nothing happens when the object is neither in the list nor carried by a member of it.
void unlink_object_from_cell(i16 object_index)
{
    object_data *object = live_object(object_index);
    mesh_cell *cell = object ? object_cell(object) : nullptr;
    if (!cell) return;
    i16 previous = -1;
    i16 at = cell->first_object == NO_CELL_OBJECT ? i16(-1) : i16(cell->first_object);
    // The walk is bounded by the array, so a damaged list cannot hang it.
    for (i32 guard = 0; at >= 0 && guard < MAXIMUM_OBJECTS; guard++) {
        object_data *other = live_object(at);
        if (!other) break;
        if (at == object_index) {
            if (previous < 0) {
                cell->first_object = object->next_in_cell < 0 ? NO_CELL_OBJECT : u16(object->next_in_cell);
                // Only a change of the head can empty a list, so the occupancy bit needs no update
                // when a later member is removed.
                mark_cell_occupancy(cell);
            } else
                get_object(previous)->next_in_cell = object->next_in_cell;
            // Clears the stale link, so that the object no longer points into a list it has left.
            object->next_in_cell = -1;
            return;
        }
        // A carried object is not itself in the list; it is found through a carrier that is, and
        // detaching it means cutting that link.
        if (other->carried_object == object_index) {
            other->carried_object = -1;
            return;
        }
        previous = at;
        at = other->next_in_cell;
    }
}

// Links the object into the list right after another one of the same cell.
static void link_object_after(i16 object_index, i16 after_index)
{
    // The cell already holds an object, so its occupancy bit is set and stays right.
    object_data *object = get_object(object_index);
    object_data *after = get_object(after_index);
    object->next_in_cell = after->next_in_cell;
    after->next_in_cell = object_index;
}

// Whether the object stands in its cell's list (not carried).
static bool object_in_cell_list(i16 object_index)
{
    // For a carried object the walk finds nothing, which tells callers not to link it to a cell of
    // its own.
    object_data *object = live_object(object_index);
    mesh_cell *cell = object ? object_cell(object) : nullptr;
    if (!cell) return false;
    i16 at = cell->first_object == NO_CELL_OBJECT ? i16(-1) : i16(cell->first_object);
    for (i32 guard = 0; at >= 0 && guard < MAXIMUM_OBJECTS; guard++) {
        if (at == object_index) return true;
        object_data *other = live_object(at);
        if (!other) break;
        at = other->next_in_cell;
    }
    return false;
}

// Creation and deletion ------------------------------------------------------

static i16 media_height_at(i32 x, i32 y)
{
    return mesh_height_at_point(x, y, HEIGHT_MODE_MEDIA);
}

// Media state of an object standing still at its position.
static u32 media_state_at(const object_data *object)
{
    const world_point3d &p = object->position;
    mesh_cell *cell = get_mesh_cell(p.x >> MESH_CELL_SHIFT, p.y >> MESH_CELL_SHIFT);
    if (!cell || !(cell->flags & CELL_MEDIA_BITS)) return 0;
    i32 media = media_height_at(p.x, p.y);
    // At or above the surface counts as dry, and so does a point outside the submerged area, even
    // in a cell that has media.
    if (p.z >= media || !point_is_submerged(p.x >> 6, p.y >> 6)) return 0;
    // Submerged needs the top below the surface too. With z 100 and upper extent 50, a surface at
    // 160 submerges the object, while one at 140 only puts it in media.
    return OBJECT_IN_MEDIA | (p.z + object->upper_extent < media ? OBJECT_SUBMERGED : 0);
}

// Returns the new index, or -1 when no map is loaded, no slot is free or the model cannot be made.
// The object is linked to its cell only after the last step that can fail.
i16 new_object(const object_creation *creation)
{
    if (!creation || object_data_array.high_index < 0 || !mesh_is_loaded()) return -1;
    i16 index;
    if ((creation->flags & OBJECT_CREATION_USE_SLOT) && creation->slot >= 0 && creation->slot < MAXIMUM_OBJECTS)
        index = new_data_array_element_at(&object_data_array, creation->slot);
    else
        index = new_data_array_element(&object_data_array);
    if (index < 0) return -1;
    object_data *object = get_object(index);

    // Stored as a byte, so -1 becomes the 0xFF that definition_of reads as none.
    object->definition_index = u8(creation->definition_index);
    object->kind = u8(creation->kind);
    object->owner_index = creation->owner_index;
    object->importance = u8(creation->importance);
    object->scale = creation->scale;
    // Positions off the map are moved to its nearest edge; the height is taken as given.
    object->position.x = clamp_into(creation->position.x, map_limit_x());
    object->position.y = clamp_into(creation->position.y, map_limit_y());
    object->position.z = creation->position.z;
    // The first three words are the velocity; facing, pitch and roll come from words 4, 5 and 6.
    object->velocity = {i16(creation->words[0]), i16(creation->words[1]), i16(creation->words[2])};
    object->ground_clearance = i16(creation->words[3]);
    object->facing = creation->words[4];
    object->pitch = i16(creation->words[5]);
    object->roll = i16(creation->words[6]);
    object->spare = i16(creation->words[7]);
    object->unused_b[0] = object->unused_b[1] = 0xFF;
    object->rest_counter = 0xFF;
    // The links to owned things start at -1, because delete_object deletes whatever they name.
    object->carried_object = -1;
    object->flags2 = 0;
    object->animated_scenery = -1;
    for (u8 &byte : object->unused_d) byte = 0;
    object->stain_color = {0, 0, 0, 0};
    object->next_in_cell = -1;

    if (creation->flags & OBJECT_CREATION_MODEL_BASED) {
        object->flags2 = OBJECT_MODEL_BASED;
        object->model_instance = -1;
        if (creation->model_definition >= 0) {
            i16 instance = new_skelmodel(creation->model_definition, creation->model_block_choices,
                creation->model_variant_choices, creation->model_choice_counter, creation->model_colors, false);
            if (instance < 0) {
                // Nothing is linked yet, so freeing the slot is all the cleanup needed.
                delete_data_array_element(&object_data_array, index);
                return -1;
            }
            object->model_instance = instance;
            attach_skelmodel_to_object(instance, index);
        } else {
            // Without a model the object still exists and is linked to its cell, but stays hidden
            // until something shows it.
            object->flags |= OBJECT_HIDDEN;
        }
        // A collection of 0xFF makes object_sequence return null, so model objects never read
        // sequence data.
        object->collection = object->sequence = object->view = 0xFF;
    } else {
        if (creation->collection == 0xFFFF) object->flags |= OBJECT_HIDDEN;
        object->model_instance = -1;
        object->collection = u8(creation->collection);
        // No valid sequence equals 0xFF, so the first set_object_sequence counts as a change and
        // starts the sequence from scratch.
        object->sequence = 0xFF;
    }

    // Kept in steps of 8 in one byte, so a tint of 31 is the largest that fits, as 248.
    object->tint = u8(creation->tint * 8);
    object->ignored_object = -1;
    object->ground_clearance = 0;
    if (creation->flags & OBJECT_CREATION_AT_REST) object->flags |= OBJECT_AT_REST;
    const object_definition *definition = definition_of(object);
    if (definition->flags & OBJECT_DEFINITION_KEEPS_GROUND_CLEARANCE) {
        // Remembers the height above the surface at creation; update_object_physics then steers
        // back to that clearance at each step.
        object->ground_clearance_to_keep = saturate16(i64(object->position.z) -
            mesh_height_at_point(object->position.x, object->position.y, HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA));
    }
    object->flags |= media_state_at(object);

    link_object_to_cell(index);
    // Comes after the flags, kind, position and velocity are set, because object_is_watchable
    // reads them.
    if (object->importance) watch_object(index);

    i16 vitality = definition->base_vitality;
    // Adds 0 to range - 1: with a range of 10, a draw of 32768 adds 5. No draw is made for a range
    // below 1, so the definition affects the generator's sequence.
    if (definition->random_vitality_range >= 1)
        vitality = saturate16(vitality + ((i32(definition->random_vitality_range) * global_random()) >> 16));
    object->vitality = object->second_vitality = vitality;
    return index;
}

// Deletes an object and everything it owns; a carried chain is followed
// without recursion so that no list shape can exhaust the stack.
void delete_object(i16 object_index)
{
    for (i32 guard = 0; guard < MAXIMUM_OBJECTS; guard++) {
        object_data *object = live_object(object_index);
        if (!object) return;
        // Must come while the position and list link are intact, since both are needed to find the
        // object in its cell.
        unlink_object_from_cell(object_index);
        // Its index may be reused: no subsection may keep listing it.
        remove_object_from_subsections(object_index);
        // The hook gets the index while it still names this object.
        run_hook(&simulation_hooks::detach_object_sounds, object_index);
        if (object->model_instance >= 0) delete_skelmodel(object->model_instance);
        if (object->animated_scenery >= 0) delete_animated_scenery(object->animated_scenery);
        // Read before the slot is freed, as the loop goes on with the carried object.
        i16 carried = object->carried_object;
        delete_data_array_element(&object_data_array, object_index);
        if (carried == object_index) return;
        object_index = carried;
    }
}

// A model instance of the same model with the same pose, -1 when none can be made.
static i16 copy_model_instance(i16 instance)
{
    skelmodel *source = get_skelmodel(instance);
    if (!source) return -1;
    i16 block = source->block, variant = source->variant, counter = 0;
    // The source's block and variant are passed on only when both are set; otherwise new_skelmodel
    // gets no choices at all.
    bool chosen = block >= 0 && variant >= 0;
    i16 copy = new_skelmodel(source->definition, chosen ? &block : nullptr, chosen ? &variant : nullptr,
        chosen ? &counter : nullptr, &source->colors, false);
    // Copying the animation state is what gives the new instance the same pose.
    if (copy >= 0) copy_skelmodel_animation_state(copy, instance);
    return copy;
}

// Returns -1 only when the source is not live or no slot is free. If the model cannot be copied,
// the clone still exists, with no model instance.
i16 clone_object(i16 object_index)
{
    object_data *source = live_object(object_index);
    if (!source) return -1;
    i16 index = new_data_array_element(&object_data_array);
    if (index < 0) return -1;
    source = get_object(object_index);
    object_data *clone = get_object(index);
    // The whole record is copied over the new slot, so its own identifier is saved first;
    // otherwise two objects would answer to the same one.
    u16 identifier = clone->identifier;
    *clone = *source;
    clone->identifier = identifier;
    // What the source carries stays with the source; sharing it would have it deleted along with
    // either one.
    clone->carried_object = -1;
    clone->flags &= ~CLONE_CLEARED_FLAGS;
    // Instances and animated scenery belong to one object each: the clone gets
    // its own copy of the model, and no animated scenery.
    clone->animated_scenery = -1;
    if (source->model_instance >= 0) {
        clone->model_instance = copy_model_instance(source->model_instance);
        if (clone->model_instance >= 0) attach_skelmodel_to_object(clone->model_instance, index);
    }
    // A source in a list gets the clone right behind it. A carried source is in none, so the clone
    // goes to the head of the list for its position.
    if (object_in_cell_list(object_index))
        link_object_after(index, object_index);
    else
        link_object_to_cell(index);
    return index;
}

// Cuts the link of the carried chain from `carrier_index` that leads to
// `object_index`; the walk is bounded so that a looping chain ends.
static void cut_carried_link(i16 carrier_index, i16 object_index)
{
    object_data *carrier = live_object(carrier_index);
    for (i32 guard = 0; carrier && guard < MAXIMUM_OBJECTS; guard++) {
        if (carrier->carried_object == object_index) {
            carrier->carried_object = -1;
            return;
        }
        // A link of -1 gives null here, which ends the walk.
        carrier = live_object(carrier->carried_object);
    }
}

// Moves the source's state into the target's slot and deletes the source. The target's index,
// identifier, model instance, carried object and animated scenery survive, so references to the
// target remain good.
void replace_object(i16 target_index, i16 source_index)
{
    // Replacing an object with itself would otherwise delete it.
    if (target_index == source_index) return;
    object_data *target = live_object(target_index);
    object_data *source = live_object(source_index);
    if (!target || !source) return;
    // Done at the target's own position, before the source's position is copied over it.
    unlink_object_from_cell(target_index);
    // Deleting the source deletes its whole chain: the target must not go
    // with it, however far down the chain it is carried.
    cut_carried_link(source_index, target_index);
    // A copy by value, because the source's slot is freed on the next line.
    object_data copy = *source;
    delete_object(source_index);
    target = get_object(target_index);
    copy.identifier = target->identifier;
    copy.model_instance = target->model_instance;
    copy.next_in_cell = target->next_in_cell;
    // What the source owned went with it; the target keeps its own.
    copy.carried_object = target->carried_object;
    copy.animated_scenery = target->animated_scenery;
    *target = copy;
    // The target now stands in a cell list, so nothing may still carry it; and
    // a carrier of the source (the target's own chain among them) must not
    // keep naming the freed slots.
    for (i32 index = 0; index < object_data_array.high_index; index++) {
        // Any object may be the carrier, so the whole array is searched.
        object_data *object = live_object(index);
        if (object && object->carried_object >= 0 &&
            (object->carried_object == target_index || !live_object(object->carried_object)))
            object->carried_object = -1;
    }
    if (target->model_instance >= 0) attach_skelmodel_to_object(target->model_instance, target_index);
    // Uses the position taken from the source, so the target joins the list of its new cell.
    link_object_to_cell(target_index);
}

// Physics ---------------------------------------------------------------

static bool cell_is_impassable(const mesh_cell *cell)
{
    // Two terrain types share the low byte, four bits each; either one being impassable closes the
    // whole cell.
    return (cell->flags & 0xF) == IMPASSABLE_TERRAIN || ((cell->flags >> 4) & 0xF) == IMPASSABLE_TERRAIN;
}

// A hit found by object_hit_test. dx and dy lead from the other object's centre to the tested
// point, which is the direction to push the mover out.
struct object_hit {
    i16 other;
    i32 dx, dy;
    i32 radius_sum;
};

static bool object_hit_test(const object_data *self, i16 self_index, i16 other_index, const world_point3d &p,
    object_hit *hit)
{
    const object_data *other = get_object(other_index);
    // ignored_object lets an object pass through one particular other, for example the one it
    // starts inside.
    if (other_index == self_index || other_index == self->ignored_object) return false;
    if (!(other->flags & OBJECT_SOLID) || (other->flags & OBJECT_HIDDEN)) return false;
    i32 r = i32(self->radius) + other->radius;
    i32 dx = p.x - other->position.x, dy = p.y - other->position.y;
    i64 dz = i64(other->position.z) - p.z;
    // A cheap box test that discards most candidates before anything is squared.
    if (dx <= -r || dx >= r || dy <= -r || dy >= r) return false;
    // The two height ranges must overlap. With extents 0 to 100 for this object and 0 to 80 for
    // the other, the height difference must lie strictly between -80 and 100.
    if (!(i32(self->lower_extent) - other->upper_extent < dz && dz < i32(self->upper_extent) - other->lower_extent))
        return false;
    // Strict as well: circles that just touch do not collide.
    if (i64(dx) * dx + i64(dy) * dy >= i64(r) * r) return false;
    *hit = {other_index, dx, dy, r};
    return true;
}

// Up to two hits among the solid objects of the four cells nearest the point.
static i32 find_object_hits(const object_data *self, i16 self_index, const world_point3d &p, object_hit hits[2])
{
    i32 cx = p.x >> MESH_CELL_SHIFT, cy = p.y >> MESH_CELL_SHIFT;
    // Picks the neighbour on the side of the cell the point is nearer to. The four cells then
    // cover every object centred within half a cell of the point on both axes.
    i32 nx = (p.x & (MESH_CELL_SIZE - 1)) < MESH_CELL_SIZE / 2 ? cx - 1 : cx + 1;
    i32 ny = (p.y & (MESH_CELL_SIZE - 1)) < MESH_CELL_SIZE / 2 ? cy - 1 : cy + 1;
    const i32 cells[4][2] = {{cx, cy}, {nx, cy}, {cx, ny}, {nx, ny}};
    i32 count = 0;
    for (const auto &c : cells) {
        i16 at = get_first_object_in_cell(c[0], c[1]);
        for (i32 guard = 0; at >= 0 && guard < MAXIMUM_OBJECTS; guard++) {
            const object_data *other = live_object(at);
            if (!other) break;
            // Stops at the second hit, since the caller only needs to know that there is more than
            // one. A failed test leaves the entry free for the next candidate.
            if (object_hit_test(self, self_index, at, p, &hits[count]) && ++count == 2) return count;
            at = other->next_in_cell;
        }
    }
    return count;
}

// Takes twice the part along the normal off the velocity, then scales by elasticity over 256.
// Falling at -100 onto flat ground with elasticity 128, the dot product is -100, the reflected
// speed 100 and the result 50. Flipping the normal's sign gives the same bounce apart from
// rounding, so callers may use either direction.
static void reflect_velocity(world_vector3d *v, const world_vector3d &n, i32 elasticity)
{
    i64 dot = (i64(v->i) * n.i + i64(v->j) * n.j + i64(v->k) * n.k) >> 14;
    i64 i = v->i - ((2 * dot * n.i) >> 14);
    i64 j = v->j - ((2 * dot * n.j) >> 14);
    i64 k = v->k - ((2 * dot * n.k) >> 14);
    v->i = saturate16((i * elasticity) >> 8);
    v->j = saturate16((j * elasticity) >> 8);
    v->k = saturate16((k * elasticity) >> 8);
}

// Updates just the object directly carried, not what that one carries in turn. No cell list
// changes, because carried objects are in none.
static void carry_along(object_data *carrier)
{
    object_data *carried = live_object(carrier->carried_object);
    if (!carried) return;
    carried->position = carrier->position;
    carried->velocity = carrier->velocity;
    carried->facing = carrier->facing;
    carried->pitch = carrier->pitch;
    carried->roll = carrier->roll;
}

// Works on local copies of position and velocity and stores them near the end, so object->position
// and object->flags hold the previous step's values until then. The result is a set of CONTACT_
// bits, with the index of a struck object in the upper 16.
u32 update_object_physics(i16 object_index)
{
    object_data *object = live_object(object_index);
    if (!object || !mesh_is_loaded()) return 0;
    const object_definition *definition = definition_of(object);
    const world_point3d old = object->position;
    world_vector3d v = object->velocity;
    u32 contact = 0, state = 0;
    bool collided = false, object_collision = false;
    world_vector3d normal = {0, 0, 0};

    // 1. Horizontal move, held inside the map's edge band.
    i32 x = old.x + v.i, y = old.y + v.j;
    i32 width = map_limit_x(), height = map_limit_y();
    if (x < MAP_EDGE_BAND) {
        x = MAP_EDGE_BAND;
        v.i = saturate16(-i32(v.i));
        contact |= CONTACT_MAP_EDGE;
    } else if (x >= width - MAP_EDGE_BAND) {
        // The upper border is exclusive, hence one unit further in than on the low side.
        x = width - MAP_EDGE_BAND - 1;
        v.i = saturate16(-i32(v.i));
        contact |= CONTACT_MAP_EDGE;
    }
    if (y < MAP_EDGE_BAND) {
        y = MAP_EDGE_BAND;
        v.j = saturate16(-i32(v.j));
        contact |= CONTACT_MAP_EDGE;
    } else if (y >= height - MAP_EDGE_BAND) {
        y = height - MAP_EDGE_BAND - 1;
        v.j = saturate16(-i32(v.j));
        contact |= CONTACT_MAP_EDGE;
    }
    // A map narrower than the two bands still keeps the point inside it.
    x = clamp_into(x, width);
    y = clamp_into(y, height);

    // 2. The ground, or the media surface for a floating object.
    i32 ground = mesh_height_at_point(x, y, HEIGHT_MODE_GROUND);
    mesh_cell *cell = get_mesh_cell(x >> MESH_CELL_SHIFT, y >> MESH_CELL_SHIFT);
    bool in_liquid = false;
    i32 media = 0;
    if (cell && (cell->flags & CELL_MEDIA_BITS)) {
        media = media_height_at(x, y);
        // Media lying at or below the ground does not count.
        in_liquid = media > ground;
        // From here on the surface acts as the ground for floaters, so they land on it and can
        // come to rest there.
        if (in_liquid && (object->flags & OBJECT_FLOATS)) ground = media;
    }

    // 3. Vertical move.
    i32 z = old.z;
    if (definition->flags & OBJECT_DEFINITION_KEEPS_GROUND_CLEARANCE) {
        i32 surface = mesh_height_at_point(x, y, HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA);
        // A killed cell has no surface to follow, so the object holds its height there.
        i32 target = surface == KILLED_CELL_HEIGHT ? old.z : surface + object->ground_clearance_to_keep;
        // A target 100 units up raises the object by 32 in this step; one 20 units up is reached
        // at once.
        z += target > z ? (target - z > TERRAIN_FOLLOW_STEP ? TERRAIN_FOLLOW_STEP : target - z)
                        : (z - target > TERRAIN_FOLLOW_STEP ? -TERRAIN_FOLLOW_STEP : target - z);
    } else {
        // Gravity is added while the speed is above the terminal velocity, and 0 means no limit.
        // With gravity -2 and terminal velocity -100, a speed of -99 becomes -101 and then stays
        // there.
        if (definition->terminal_velocity == 0 || v.k > definition->terminal_velocity)
            v.k = saturate16(i32(v.k) + definition->gravity);
        z += v.k;
    }

    // 4. Ground contact, or the map's height limit.
    bool ground_contact = false;
    if (z < ground) {
        z = ground;
        contact |= CONTACT_GROUND;
        collided = ground_contact = true;
        if (in_liquid && ground == media) {
            // Points downward, which does no harm: the reflection gives the same result for either
            // sign, and the steepness test takes the absolute value.
            normal = {0, 0, -16384};
        } else {
            world_point2d point = {x, y};
            const precalculated_normal *n = get_cell_triangle_normal(point);
            // Without a triangle normal the ground is treated as flat.
            normal = n ? world_vector3d{n->x, n->y, n->z} : world_vector3d{0, 0, 16384};
        }
        if (in_liquid) state |= OBJECT_IN_MEDIA;
    } else if (const mesh_header *header = get_mesh_header();
               header && (header->map_flags & MESH_HEIGHT_LIMIT_FLAG) && z > header->parameter_112) {
        z = header->parameter_112;
        normal = {0, 0, 16384};
        contact |= CONTACT_HEIGHT_LIMIT;
        collided = true;
    }

    // 5. A cell of impassable terrain keeps the object on its side of the border.
    i32 old_cx = old.x >> MESH_CELL_SHIFT, old_cy = old.y >> MESH_CELL_SHIFT;
    i32 new_cx = x >> MESH_CELL_SHIFT, new_cy = y >> MESH_CELL_SHIFT;
    // Tested only on entering another cell, so an object already inside impassable terrain can
    // still move within its cell.
    if ((new_cx != old_cx || new_cy != old_cy) && cell && cell_is_impassable(cell)) {
        if (new_cx > old_cx) {
            // The last unit before the blocked cell; moving the other way, the object stops at the
            // first unit of the cell it came from.
            x = (new_cx << MESH_CELL_SHIFT) - 1;
            normal = {16384, 0, 0};
        } else if (new_cx < old_cx) {
            x = old_cx << MESH_CELL_SHIFT;
            normal = {-16384, 0, 0};
        }
        if (new_cy > old_cy) {
            y = (new_cy << MESH_CELL_SHIFT) - 1;
            // On a diagonal crossing both coordinates are pulled back, but this normal replaces
            // the one for x, so the bounce turns the y movement.
            normal = {0, 16384, 0};
        } else if (new_cy < old_cy) {
            y = old_cy << MESH_CELL_SHIFT;
            normal = {0, -16384, 0};
        }
        contact |= CONTACT_IMPASSABLE;
        collided = true;
    }

    // 6. Entering and leaving media.
    if (in_liquid && z < media) {
        state |= OBJECT_IN_MEDIA;
        if (z + object->upper_extent < media) state |= OBJECT_SUBMERGED;
        // The object's flags still describe the previous step, so entering is reported once, on
        // the step that crosses the surface.
        if (!(object->flags & OBJECT_IN_MEDIA)) contact |= CONTACT_ENTERED_MEDIA;
    } else if (object->flags & OBJECT_IN_MEDIA) {
        contact |= CONTACT_LEFT_MEDIA;
    }

    // 7. Collisions with models and solid objects.
    bool moved = x != old.x || y != old.y || z != old.z;
    // An object that did not move is not tested here; whatever runs into it finds it in its own
    // step.
    if (moved && !(definition->flags & OBJECT_DEFINITION_NEVER_COLLIDES) && !(object->flags & OBJECT_NEVER_COLLIDES)) {
        bool stuck = false;
        world_point3d end = {x, y, z};
        world_vector3d model_normal;
        // Swept from the old position, so a fast object cannot jump through a thin model between
        // two steps.
        if (mesh_subsection_model_collision(old, &end, object->radius, &model_normal, object_index)) {
            x = clamp_into(end.x, width);
            y = clamp_into(end.y, height);
            z = end.z;
            normal = model_normal;
            contact |= CONTACT_GROUND;
            collided = ground_contact = true;
            // The hit point lies under the ground, so there is no usable place to put the object.
            if (mesh_height_at_point(x, y, HEIGHT_MODE_GROUND) > z) stuck = true;
        }
        object_hit hits[2];
        i32 hit_count = stuck ? 0 : find_object_hits(object, object_index, {x, y, z}, hits);
        // With two objects in the way there is no single direction to push toward, so the move is
        // given up.
        if (hit_count >= 2) {
            contact |= CONTACT_STUCK;
            stuck = true;
        } else if (hit_count == 1) {
            const object_data *other = get_object(hits[0].other);
            i64 difference = i64(other->position.z) - old.z;
            // Measured from the old height, so it tells which side the object came from. An
            // obstacle at height 0 reaching up to 100, met from height 120 with lower extent 0,
            // gives -120 < -100, and the object lands on top at 100.
            if (difference < i32(object->lower_extent) - other->upper_extent) {
                z = other->position.z + other->upper_extent;
                normal = {0, 0, 16384};
            } else if (difference <= i32(object->upper_extent) - other->lower_extent) {
                angle a = arctangent(hits[0].dx, hits[0].dy);
                // Pushed out to 32 units beyond contact, so the next step does not begin with an
                // overlap.
                i64 reach = i64(hits[0].radius_sum) + 32;
                x = clamp_into(clamp32(other->position.x + ((cosine(a) * reach) >> 14)), width);
                y = clamp_into(clamp32(other->position.y + ((sine(a) * reach) >> 14)), height);
                normal = {cosine(a), sine(a), 0};
            } else {
                z = other->position.z + other->lower_extent;
                normal = {0, 0, -16384};
            }
            contact |= CONTACT_OBJECT | (u32(u16(hits[0].other)) << 16);
            // Either side can ask for special handling; the bounce in step 8 is then left out.
            if ((object->flags | other->flags) & OBJECT_SPECIAL_COLLISION) contact |= CONTACT_SPECIAL;
            collided = object_collision = true;
            if (other->kind == object_kind_projectile) stuck = true;
        }
        if (stuck) {
            // The object keeps its old x and y, so its cell is unchanged and no list needs
            // updating. Its flags also stay as they were, while the contact bits gathered so far
            // are still returned.
            object->position.z = mesh_height_at_point(old.x, old.y, HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA);
            object->velocity = {0, 0, 0};
            carry_along(object);
            return contact;
        }
    }

    // 8. Bounce, then rest.
    if (collided && !(contact & CONTACT_SPECIAL)) {
        i32 elasticity = definition->elasticity;
        i32 steepness = normal.k < 0 ? -normal.k : normal.k;
        // Near-vertical surfaces, whose normal is less than 1/8 upward, bounce harder, up to 192.
        // With elasticity 64, an upright wall gives 192 and a normal.k of 1024 gives 128.
        if (!object_collision && steepness < 2048 && elasticity < 192)
            elasticity += ((192 - elasticity) * (2048 - steepness)) >> 11;
        reflect_velocity(&v, normal, elasticity);
    }
    // Judged after the bounce has taken its share: a remaining velocity of (2, -1, 1) sums to 4
    // and counts as rest. Contact with a model counts as ground here, contact with an object does
    // not.
    if (ground_contact && std::abs(i32(v.i)) + std::abs(i32(v.j)) + std::abs(i32(v.k)) < 5) {
        v = {0, 0, 0};
        state |= OBJECT_AT_REST | OBJECT_CAME_TO_REST;
        if (in_liquid && ground == media) state |= OBJECT_RESTING_ON_MEDIA;
    }

    // 9. Store; a carried object goes along.
    mesh_cell *old_cell = object_cell(object);
    object->position = {x, y, z};
    object->velocity = v;
    object->ground_clearance = saturate16(i64(z) - ground);
    carry_along(object);

    // 10. Move between cell lists. Whether it stands in its old cell's list
    // is asked only when it leaves that cell: most steps stay in one.
    mesh_cell *new_cell = object_cell(object);
    if (new_cell != old_cell) {
        world_point3d now = object->position;
        // The old position is put back for a moment, because the list search and the unlinking
        // look in the cell of the current position.
        object->position = old;
        // A carried object is in no list and must not be linked into one here.
        if (object_in_cell_list(object_index)) {
            unlink_object_from_cell(object_index);
            object->position = now;
            link_object_to_cell(object_index);
        }
        object->position = now;
        contact |= CONTACT_CHANGED_CELL;
    }
    // Rest and media bits that this step did not set again are cleared; the other flags are left
    // alone.
    object->flags = (object->flags & ~OBJECT_PHYSICS_STATE) | state;
    return contact;
}

void orient_object_to_terrain(i16 object_index, i16 height_mode)
{
    object_data *object = live_object(object_index);
    if (!object) return;
    world_point2d point = {object->position.x, object->position.y};
    object->pitch = i16(mesh_slope_along_facing(point, height_mode, object->facing, object->radius));
    // A quarter turn is 16384, so this measures the slope across the object, over the same radius
    // as the pitch.
    object->roll = i16(mesh_slope_along_facing(point, height_mode, angle(object->facing + 16384), object->radius));
}

// Animation ---------------------------------------------------------------

// a % b for the global draws of a count that may be 0: the draw is still made.
static i32 random_below(i32 count)
{
    u16 draw = global_random();
    return count > 0 ? draw % count : 0;
}

static u8 clamp_u8_period(i32 value)
{
    // At least 1, because animate_object does not advance frames at all with 0 ticks per frame,
    // and at most what a byte holds.
    return u8(value < 1 ? 1 : value > 255 ? 255 : value);
}

static void set_transfer(object_data *object, i32 state, i32 period, u16 flags)
{
    // States 5, 6 and 7 are not replaced by a new sequence or animation; animate_object carries
    // them on.
    if (object->transfer_state == 5 || object->transfer_state == 6 || object->transfer_state == 7) return;
    object->transfer_state = u8(state);
    object->transfer_period = clamp_u8_period(period);
    // Comes after the period is set, because the phase is drawn below it.
    object->transfer_phase = (flags & SEQUENCE_RANDOM_TRANSFER_PHASE) ? u8(random_below(object->transfer_period)) : 0;
}

// Null when the object has no collection or the sequence does not exist, including the stored
// 0xFF; callers must allow for that.
static sequence_data *object_sequence(const object_data *object, i32 sequence)
{
    if (object->collection == 0xFF || sequence < 0 || sequence == 0xFF) return nullptr;
    if (sequence >= get_collection_sequence_count(object->collection)) return nullptr;
    return get_collection_sequence(object->collection, i16(sequence));
}

void set_object_sequence(i16 object_index, i16 sequence, i16 rate, i16 transfer_state, i16 transfer_period,
    u16 flags)
{
    object_data *object = live_object(object_index);
    if (!object) return;
    if (sequence < 0) {
        // A negative sequence just hides the object; its sequence, frame and extents remain.
        object->flags |= OBJECT_HIDDEN;
        return;
    }
    const sequence_data *data = object_sequence(object, sequence);
    // Asking for the running sequence again without a restart keeps its frame and phase, and
    // refreshes the extents and transfer below.
    if (sequence != object->sequence || (flags & SEQUENCE_RESTART)) {
        // The draws are made in a fixed order of view, frame, phase and transfer phase.
        // random_below draws even when data is missing, so absent graphics do not shift the global
        // generator.
        object->view = (flags & SEQUENCE_RANDOM_VIEW) ? u8(random_below(data ? data->view_count : 0)) : 0;
        // A rate of 256 is normal speed; 4 ticks at a rate of 128 become 2.
        i32 ticks = data ? (i32(data->ticks_per_frame) * rate) >> 8 : 0;
        object->ticks_per_frame = clamp_u8_period(ticks);
        i32 frame_count = data ? data->frame_count : 0;
        if (flags & SEQUENCE_START_AT_LOOP_FRAME)
            object->frame = data && data->loop_frame >= 0 && data->loop_frame < frame_count ? u8(data->loop_frame) : 0;
        else if (flags & SEQUENCE_RANDOM_FRAME)
            object->frame = u8(random_below(frame_count));
        else
            object->frame = 0;
        object->phase = (flags & SEQUENCE_RANDOM_PHASE) ? u8(random_below(object->ticks_per_frame)) : 0;
        object->flags &= ~OBJECT_ANIMATION_STATUS;
        object->sequence = u8(sequence);
    }
    if (data) {
        // A scale of 256 is full size: a radius of 40 at scale 384 becomes 60. Collisions use
        // these values, so scaling also changes what the object hits.
        object->radius = saturate16((i32(data->radius) * object->scale) >> 8);
        object->lower_extent = saturate16((i32(data->lower_extent) * object->scale) >> 8);
        object->upper_extent = saturate16((i32(data->upper_extent) * object->scale) >> 8);
        if (!(object->flags2 & OBJECT_STAYS_HIDDEN)) object->flags &= ~OBJECT_HIDDEN;
    } else {
        // Nothing to draw yet: the extents stay and the object stays hidden.
        object->flags |= OBJECT_HIDDEN;
    }
    // State 0 means the caller has no wish of its own, so the sequence's transfer is used, with
    // its period scaled by the rate.
    if (transfer_state == 0) {
        transfer_state = data ? data->transfer_state : 0;
        transfer_period = data ? i16((i32(data->transfer_period) * rate) >> 8) : 0;
    }
    set_transfer(object, transfer_state, transfer_period, flags);
}

// The counterpart of set_object_sequence for objects with a model: the instance keeps the frames,
// and only the flags and transfer are kept here.
void set_object_animation(i16 object_index, i16 animation, i32 rate, i16 transfer_state, i16 transfer_period,
    u16 flags)
{
    object_data *object = live_object(object_index);
    if (!object) return;
    if (object->model_instance >= 0) set_skelmodel_animation(object->model_instance, animation, u32(rate), flags);
    object->flags &= ~OBJECT_ANIMATION_STATUS;
    if (object->model_instance >= 0 && !(object->flags2 & OBJECT_STAYS_HIDDEN)) object->flags &= ~OBJECT_HIDDEN;
    set_transfer(object, transfer_state, transfer_period, flags);
}

static bool object_is_audible(const object_data *object)
{
    // Goes by whether the object's cell has visibility bit 0x2, so objects in other cells animate
    // without sound.
    return get_cell_visibility(object->position.x >> MESH_CELL_SHIFT, object->position.y >> MESH_CELL_SHIFT) & 0x2;
}

void animate_object(i16 object_index)
{
    object_data *object = live_object(object_index);
    // A hidden object stands still: its frame, transfer and status bits wait until it is shown.
    if (!object || (object->flags & OBJECT_HIDDEN)) return;
    u32 status = 0;
    if (object->model_instance >= 0) {
        // Only these three bits are taken over, so nothing else in the model's answer can reach
        // the object's flags.
        status = u32(animate_skelmodel(object->model_instance)) & (OBJECT_NEW_FRAME | OBJECT_KEY_FRAME |
            OBJECT_SEQUENCE_ENDED);
    } else if (object->ticks_per_frame > 0) {
        const sequence_data *data = object_sequence(object, object->sequence);
        i32 n = object->ticks_per_frame;
        i32 frames = data ? data->frame_count : 0;
        bool audible = data && object_is_audible(object);
        // The count below runs from 1 to n, so phase 0 is met only after the sequence is set.
        // Looping back to frame 0 does not repeat the starting sound.
        if (audible && object->frame == 0 && object->phase == 0) play_object_sound(object_index, data->sound_indices[0]);
        i32 phase = object->phase >= n ? 0 : object->phase;
        phase++;
        // With 3 ticks per frame the phase goes 1, 2, 3, and the frame changes on the third call;
        // the stored 3 then restarts the count on the next one.
        if (phase >= n && frames > 0) {
            status |= OBJECT_NEW_FRAME;
            i32 frame = object->frame;
            bool wrapped = false;
            if (object->flags & OBJECT_PLAYS_BACKWARDS) {
                if (--frame < 0) {
                    // Backwards play wraps to the last frame and ignores the loop frame, which
                    // applies to forward play only.
                    frame = frames - 1;
                    wrapped = true;
                }
            } else if (++frame >= frames) {
                // A loop frame outside the sequence falls back to frame 0.
                frame = data->loop_frame >= 0 && data->loop_frame < frames ? data->loop_frame : 0;
                wrapped = true;
            }
            if (wrapped) {
                status |= OBJECT_SEQUENCE_ENDED;
                if (audible) play_object_sound(object_index, data->sound_indices[2]);
            }
            // Tested on the new frame after any wrap, so one call can report both an end and a key
            // frame.
            if (frame == data->key_frame) {
                status |= OBJECT_KEY_FRAME;
                if (audible) play_object_sound(object_index, data->sound_indices[1]);
            }
            object->frame = u8(frame);
        }
        object->phase = u8(phase);
    }
    if (object->transfer_state) {
        i32 phase = object->transfer_phase + 1;
        if (phase <= object->transfer_period) {
            object->transfer_phase = u8(phase);
        } else if (object->transfer_state == 6) {
            // State 6 holds its last phase for good and never reports an end.
            object->transfer_phase = object->transfer_period;
        } else {
            if (object->transfer_state == 5) {
                object->transfer_state = 7;
                // Gives a period of 60 to 123 from the object's index, so neighbours fall out of
                // step without using a random draw: index 1 gives 60 + 17 = 77.
                object->transfer_period = u8(60 + ((337 * i32(object_index)) & 63));
            }
            object->transfer_phase = 0;
            status |= OBJECT_TRANSFER_ENDED;
        }
    }
    object->flags = (object->flags & ~OBJECT_ANIMATION_STATUS) | status;
}

// Damage ------------------------------------------------------------------

bool damage_object(i16 object_index, const damage_definition *damage, i32 amount, u16 chance, u32 *out_flags,
    i32 *out_amount)
{
    // The result only tells whether the object dies; deleting it is left to the caller. Both
    // output pointers may be null.
    u32 flags = 0;
    i64 dealt = amount;
    bool dies = false;
    object_data *object = live_object(object_index);
    if (!object || !damage) {
        if (out_flags) *out_flags = DAMAGE_OUT_RESISTED;
        if (out_amount) *out_amount = 0;
        return false;
    }
    const object_definition *definition = definition_of(object);
    // Modifiers are in 1/256 units, so 256 leaves the damage as it is and 0 cancels it.
    const i16 *m = definition->damage_modifiers;
    // A unit carrying an artifact takes the artifact's modifiers instead.
    if (object->kind == object_kind_unit && object->owner_index >= 0 && object->owner_index < MAXIMUM_MONSTERS &&
        object->owner_index < monster_data_array.high_index) {
        auto *monster = static_cast<monster_data *>(get_data_array_element(&monster_data_array, object->owner_index));
        const i16 *artifact = monster && monster->artifact >= 0 ? get_artifact_damage_modifiers(monster->artifact)
                                                                : nullptr;
        if (artifact) m = artifact;
    }
    // A modifier of 0 also shields from the side effect, independently of the damage dealt.
    if ((damage->flags & DAMAGE_MAY_STUN) && m[damage_modifier_stun]) flags |= DAMAGE_OUT_STUNS;
    if ((damage->flags & DAMAGE_SPECIAL_EFFECT) && m[damage_modifier_special]) flags |= DAMAGE_OUT_SPECIAL;
    if (damage->flags & DAMAGE_FLAG_0x20) flags |= DAMAGE_OUT_MARKED;

    bool resisted = false;
    switch (damage->type) {
    // The types handled here are scaled but not subject to the resistance roll. An amount of 100
    // with a modifier of 128 gives 50.
    case 0: dealt = (dealt * m[2]) >> 8; break;
    case 8: dealt = (dealt * m[3]) >> 8; break;
    case 1:
    case 9: dealt = (dealt * m[damage_modifier_fire]) >> 8; break;
    case 10: dealt = (dealt * m[7]) >> 8; break;
    case 11:
        // This type does no damage, just its effect, so unless the threshold is negative it is
        // also reported as resisted.
        dealt = 0;
        if (m[damage_modifier_special]) flags |= DAMAGE_OUT_SPECIAL_TYPE;
        break;
    default:
        // Drawn even when the amount is 0, which keeps the global generator's sequence independent
        // of the amount. A chance of 0 never resists by the roll.
        resisted = global_random() < chance;
        if (dealt != 0) {
            dealt = (dealt * m[(damage->flags & DAMAGE_USES_FLAGGED_MODIFIER) ? damage_modifier_flagged
                                                                                : damage_modifier_default]) >> 8;
            if (dealt == 0) resisted = true;
        }
        break;
    }
    dealt = clamp32(dealt);
    // Damage has to exceed the threshold; a hit equal to it does nothing.
    if (dealt <= definition->damage_threshold) {
        resisted = true;
    } else if (!resisted) {
        // Capped so that the reported amount is what was really lost: 50 against a vitality of 30
        // reports 30 and kills.
        if (dealt > object->vitality) dealt = object->vitality;
        if (damage->flags & DAMAGE_LOWERS_SECOND_VITALITY)
            object->second_vitality = saturate16(i64(object->second_vitality) - dealt);
        object->vitality = saturate16(i64(object->vitality) - dealt);
        dies = object->vitality < 1;
    }
    if (resisted) {
        flags |= DAMAGE_OUT_RESISTED;
        dealt = 0;
    }
    // The vitality has already been lowered by now; only the death is called off.
    if (dies && object->kind == object_kind_projectile && projectile_survives_damage(object->owner_index)) dies = false;
    if (out_flags) *out_flags = flags;
    if (out_amount) *out_amount = i32(dealt);
    return dies;
}

// Positions and queries ----------------------------------------------------

void get_object_position(i16 mode, i16 object_index, world_point3d *out)
{
    object_data *object = live_object(object_index);
    if (!object) {
        *out = {0, 0, 0};
        return;
    }
    *out = object->position;
    // Mode 1 gives the middle of the object's height instead of its base position.
    if (mode == 1) out->z += (i32(object->lower_extent) + object->upper_extent) / 2;
}

// Turns the key point's forward and sideways offsets by the given facing and adds them to the
// position. Pitch and roll play no part. A missing object gives the origin, and a missing frame
// gives the object's own position.
void get_object_key_point(i16 object_index, i16 sequence, i16 frame, angle facing, world_point3d *out)
{
    object_data *object = live_object(object_index);
    if (!object) {
        *out = {0, 0, 0};
        return;
    }
    i32 forward = 0, lateral = 0, up = 0;
    if (object->model_instance >= 0) {
        world_vector3d offsets;
        get_skelmodel_attachment_key_point(object->model_instance, sequence, &offsets);
        forward = offsets.i;
        lateral = offsets.j;
        up = offsets.k;
    } else {
        // A negative sequence or frame stands for the one the object is showing now.
        i32 s = sequence < 0 ? object->sequence : sequence;
        const sequence_data *data = object_sequence(object, s);
        const sequence_frame_data *frame_data =
            data ? get_sequence_frame_data(data, object->collection, i16(s), frame < 0 ? object->frame : frame) : nullptr;
        if (frame_data) {
            forward = frame_data->key_forward;
            lateral = frame_data->key_lateral;
            up = frame_data->key_up;
        }
    }
    forward = (forward * i32(object->scale)) >> 8;
    lateral = (lateral * i32(object->scale)) >> 8;
    up = (up * i32(object->scale)) >> 8;
    // Mirroring is applied in the object's own axes, so it has to come before the rotation.
    if (object->flags & OBJECT_MIRRORED_X) forward = -forward;
    if (object->flags & OBJECT_MIRRORED_Y) lateral = -lateral;
    i32 c = cosine(facing), s = sine(facing);
    // With forward 100 and a facing of 16384, cosine is 0 and sine 1.0, so the point moves 100
    // along y.
    out->x = object->position.x + i32((i64(forward) * c - i64(lateral) * s) >> 14);
    out->y = object->position.y + i32((i64(forward) * s + i64(lateral) * c) >> 14);
    out->z = object->position.z + up;
}

// Gives the time to the key frame, not the whole length: 4 ticks per frame with key frame 5 gives
// 20. Other modes and missing objects give 0.
i32 get_object_animation_duration(i16 object_index, i16 mode)
{
    object_data *object = live_object(object_index);
    if (!object || mode != 0) return 0;
    if (object->model_instance >= 0) return get_skelmodel_animation_key_time(object->model_instance);
    const sequence_data *data = object_sequence(object, object->sequence);
    return data ? i32(object->ticks_per_frame) * data->key_frame : 0;
}

// Writes the indices of the objects still present and visible, in the order given and without
// gaps. out_indices needs room for count entries; the result says how many were filled.
i16 resolve_object_identifiers(const u16 *identifiers, i16 *out_indices, i16 count)
{
    i16 kept = 0;
    if (!object_data_array.identifier_table || object_data_array.high_index < 0) return 0;
    for (i32 i = 0; i < count; i++) {
        u16 identifier = identifiers[i];
        if (identifier < IDENTIFIER_BASE) continue;
        u16 index = object_data_array.identifier_table[identifier & 0x7FFF];
        // The table is looked up by the low 15 bits alone, so the object found must still be
        // checked against the full identifier.
        object_data *object = index == UNUSED_IDENTIFIER_ENTRY ? nullptr : get_object_checked(i16(index), identifier);
        if (object && !(object->flags & OBJECT_HIDDEN)) out_indices[kept++] = i16(index);
    }
    return kept;
}

void play_object_sound(i16 object_index, i16 sound)
{
    object_data *object = live_object(object_index);
    // A negative sound means none, so callers may pass a sequence's sound index without testing
    // it.
    if (!object || sound < 0) return;
    run_hook(&simulation_hooks::play_sound, sound, object_index, &object->position, i16(256));
}

bool object_can_be_activated(i16 object_index, i16 mode)
{
    object_data *object = live_object(object_index);
    if (!object) return false;
    // Mode 0 applies to an object already activated, and any other mode to one that is not; each
    // has its own permission bit.
    if (mode == 0) return (object->flags2 & OBJECT_ACTIVATABLE_IN_MODE_0) && (object->flags2 & OBJECT_ACTIVATED);
    return (object->flags2 & OBJECT_ACTIVATABLE_IN_MODE_1) && !(object->flags2 & OBJECT_ACTIVATED);
}

bool object_is_activatable(i16 object_index)
{
    object_data *object = live_object(object_index);
    if (!object) return false;
    // Asks the same question as object_can_be_activated, with the mode chosen by the object's
    // present state.
    return (object->flags2 & OBJECT_ACTIVATED) ? (object->flags2 & OBJECT_ACTIVATABLE_IN_MODE_0)
                                               : (object->flags2 & OBJECT_ACTIVATABLE_IN_MODE_1);
}
