/*
 * Keeps chains of posts whose joining segments block mesh cells while both end posts exist. Map
 * records or a caller's creation data become elements of one data array, and each standing segment
 * is walked cell by cell to write its blocked state into the mesh. The tick update then follows
 * the posts' objects and, when one is gone, opens the segments beside it and closes up the list.
 * The arrays must be allocated before a map is set up, and the mesh's chains come after its
 * markers have their objects.
 */
#include "world/connectors.h"

#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "world/collections.h"
#include "units/monsters.h"
#include "world/collection_references.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

static void connector_references(definition_group *, i16, void *data, definition_visit_proc visit)
{
    connector_definition *definition = static_cast<connector_definition *>(data);
    visit('core', definition->collection_reference_tag, &definition->collection_reference_index, 0);
}

// Tested here because get_collection_sequence gives sequence 0 for an index out of range, which
// would hide a bad one. With 4 sequences, 0 to 3 pass, while -1 and 4 fail.
static bool sequence_in(i16 collection, i16 sequence)
{
    return sequence >= 0 && sequence < get_collection_sequence_count(collection);
}

// Resolves the tag in two steps, collection reference and then collection, and keeps the results
// in the run-time fields. Gives 0 when either step finds nothing or either sequence is outside the
// collection; fields filled before the failure keep their values.
static i32 connector_definition_postprocess(definition_group *, i16, tag_handle, void *data)
{
    connector_definition *definition = static_cast<connector_definition *>(data);
    definition->collection_reference_index =
        get_definition_index(&collection_reference_definitions, definition->collection_reference_tag);
    const collection_reference *reference = static_cast<const collection_reference *>(
        get_definition(&collection_reference_definitions, definition->collection_reference_index));
    if (!reference) return 0;
    definition->collection_index = get_definition_index(&collection_definitions, reference->collection_tag);
    definition->first_color_table = reference->color_tables[0];
    if (definition->collection_index == NONE) return 0;
    return sequence_in(definition->collection_index, definition->sequence) &&
           sequence_in(definition->collection_index, definition->second_sequence);
}

definition_group connector_definitions = {"connector definitions", 'conn', 1, 4, sizeof(connector_definition),
    connector_references, connector_definition_postprocess, nullptr, nullptr, connector_definition_descriptor};

data_array connector_data_array = {"connectors", MAXIMUM_CONNECTORS, i16(sizeof(connector_data)), 0};

static connector_data *connector(i16 index)
{
    if (index < 0 || index >= connector_data_array.high_index) return nullptr;
    return static_cast<connector_data *>(get_data_array_element(&connector_data_array, index));
}

const connector_data *get_connector(i16 index) { return connector(index); }

void initialize_connectors()
{
    allocate_definitions(&connector_definitions);
    allocate_data_array(&connector_data_array);
}

i32 initialize_connectors_for_new_map()
{
    make_definitions_invalid(&connector_definitions);
    make_definitions_valid(&connector_definitions);
    make_data_array_valid(&connector_data_array);
    return 1;
}

void dispose_connectors()
{
    make_data_array_invalid(&connector_data_array);
    make_definitions_invalid(&connector_definitions);
}

void set_connector_cell(i32 cell_x, i32 cell_y, bool mark, bool notify_units)
{
    mesh_cell *cell = get_mesh_cell(cell_x, cell_y);
    if (!cell) return;
    // Only the low byte is replaced and the high byte is kept: blocking 0x1266 gives 0x12EE, and
    // opening that gives 0x1266 again.
    u16 flags = u16((cell->flags & 0xFF00) | (mark ? 0xEE : 0x66));
    bool changed = flags != cell->flags;
    cell->flags = flags;
    // Monsters are refreshed only when a cell really opens; blocking one, or opening one already
    // at 0x66, tells them nothing.
    if (!mark && notify_units && changed) refresh_monsters_around_cell(cell_x, cell_y);
}

// The context is the address of mark_connector_segment's own parameter, so it is good only during
// that call.
static bool set_segment_cell(i32 x, i32 y, void *context)
{
    set_connector_cell(x, y, *static_cast<const bool *>(context), true);
    return true;
}

void mark_connector_segment(const world_point2d &from, const world_point2d &to, bool mark)
{
    // The walk hands over cells off the map too; set_connector_cell skips them.
    walk_straight_cells(from, to, set_segment_cell, &mark);
}

static world_point2d point_position(const connector_point &point) { return {point.x, point.y}; }

// Reads the standing flags but does not change them. The last point is never taken as a start,
// since it has no next point.
void mark_connector_segments(i16 connector_index, bool mark)
{
    connector_data *chain = connector(connector_index);
    if (!chain) return;
    for (i16 i = 0; i + 1 < chain->point_count; i++) {
        if (chain->points[i].flags & CONNECTOR_SEGMENT_STANDING)
            mark_connector_segment(point_position(chain->points[i]), point_position(chain->points[i + 1]), mark);
    }
}

i16 new_connector(const connector_creation *creation)
{
    if (!creation || creation->definition_index == NONE) return NONE;
    i16 count = creation->point_count;
    if (count < 0) count = 0;
    if (count > MAXIMUM_CONNECTOR_POINTS) count = MAXIMUM_CONNECTOR_POINTS;
    // One living post is enough. This is settled before an element is taken, so a refused chain
    // uses up no slot.
    bool any = false;
    for (i16 i = 0; i < count; i++)
        if (get_object_checked(creation->object_indices[i], creation->object_identifiers[i])) any = true;
    if (!any) return NONE;
    i16 index = new_data_array_element(&connector_data_array);
    if (index == NONE) return NONE;
    connector_data *chain = connector(index);
    chain->definition_index = creation->definition_index;
    const connector_definition *definition =
        static_cast<const connector_definition *>(get_definition(&connector_definitions, creation->definition_index));
    chain->color_table = definition ? definition->first_color_table : NONE;
    chain->point_count = count;
    // A missing post keeps its place in the list, and neither segment touching it stands. For
    // posts A, none, C, D the flags end as 0, 0, 1, 0, so only C to D is blocked. The 0, 0
    // position of the missing post is thus never used for marking.
    for (i16 i = 0; i < count; i++) {
        connector_point &point = chain->points[i];
        const object_data *object = get_object_checked(creation->object_indices[i], creation->object_identifiers[i]);
        point.flags = 0;
        point.object_index = object ? creation->object_indices[i] : NONE;
        point.object_identifier = object ? object->identifier : 0;
        point.x = object ? object->position.x : 0;
        point.y = object ? object->position.y : 0;
        if (object) {
            point.flags = CONNECTOR_SEGMENT_STANDING;
        } else if (i > 0) {
            chain->points[i - 1].flags &= ~CONNECTOR_SEGMENT_STANDING;
        }
    }
    if (count > 0) chain->points[count - 1].flags &= ~CONNECTOR_SEGMENT_STANDING;
    mark_connector_segments(index, true);
    return index;
}

void create_mesh_connectors()
{
    const mesh_header *header = get_mesh_header();
    if (!header || header->connector_definitions_index == 0xFFFF) return;
    i32 count;
    i16 *records = get_mesh_connectors(&count);
    for (i32 r = 0; records && r < count; r++) {
        // The stride is in i16 units, hence the halved byte size. A record holds 31 marker
        // identifiers, with the number in use at index 31.
        const i16 *record = records + r * (MESH_CONNECTOR_SIZE / 2);
        connector_creation creation;
        creation.definition_index = i16(header->connector_definitions_index);
        i16 used = record[MAXIMUM_CONNECTOR_POINTS];
        // Clamped so the loop stays inside the record and the creation arrays: 40 becomes 31, and
        // -3 becomes 0, which new_connector then refuses.
        creation.point_count = used < 0 ? 0 : used > MAXIMUM_CONNECTOR_POINTS ? MAXIMUM_CONNECTOR_POINTS : used;
        for (i16 i = 0; i < creation.point_count; i++) {
            // Posts are scenery markers, numbered apart from the other types.
            const marker_data *marker =
                get_marker_by_identifier(SCENERY_MARKER_TYPE, i16(record[i] + SCENERY_MARKER_IDENTIFIER_OFFSET));
            // A marker without an object still fills its place with NONE, so its neighbours are
            // not joined across the gap.
            bool found = marker && marker->data_index != NO_MARKER_DATA;
            creation.object_indices[i] = found ? i16(marker->data_index) : NONE;
            creation.object_identifiers[i] = found ? marker->data_identifier : 0;
        }
        new_connector(&creation);
    }
}

// Opens the segment from point a to point b when it stands.
static void open_segment(connector_data *chain, i16 a, i16 b)
{
    connector_point &from = chain->points[a];
    if (!(from.flags & CONNECTOR_SEGMENT_STANDING)) return;
    mark_connector_segment(point_position(from), point_position(chain->points[b]), false);
    from.flags &= ~CONNECTOR_SEGMENT_STANDING;
}

void update_connectors()
{
    for (i16 c = 0; c < connector_data_array.high_index; c++) {
        connector_data *chain = connector(c);
        if (!chain) continue;
        // Runs from the end because a removal moves the later points down one place; those have
        // been visited already, so none is skipped.
        for (i16 i = i16(chain->point_count - 1); i >= 0; i--) {
            connector_point &point = chain->points[i];
            const object_data *object = get_object_checked(point.object_index, point.object_identifier);
            if (object) {
                point.x = object->position.x;
                point.y = object->position.y;
                continue;
            }
            // The vanished post's last recorded position still gives the cells to open. The wrap
            // at either end opens nothing, since the last point's flag is kept clear.
            i16 last = i16(chain->point_count - 1);
            open_segment(chain, i == 0 ? last : i16(i - 1), i);
            open_segment(chain, i, i == last ? 0 : i16(i + 1));
            // Flags move with their points. If B goes from A, B, C, D, the list becomes A, C, D: C
            // to D still stands, and A, its flag now clear, is not joined to C.
            for (i16 j = i; j < last; j++) chain->points[j] = chain->points[j + 1];
            chain->point_count--;
        }
    }
}
