/*
 * Turns the markers stored in a map's mesh into game objects and finds them again later. A table
 * indexed by marker type supplies the procedures that prepare palette entries and place markers.
 * The records must be in native byte order before initialize_markers_for_new_map resets the
 * palette and numbers the markers; create_marker_objects then runs the table's procedures type by
 * type. The iterators and lookups scan the mesh's own arrays in order and return pointers into
 * them, so a change made through a result changes the map's data.
 */
#include "world/markers.h"

#include "core/simulation_hooks.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "units/monsters.h"
#include "units/projectiles.h"
#include "world/ambient_sounds.h"
#include "world/local_projectile_groups.h"
#include "world/mesh.h"
#include "world/scenery.h"

static const char *const SOURCE = "markers";

constexpr i32 MARKER_GLOBALS_SIZE = 48;

static void observer_marker_palette_proc(marker_palette_entry *) {}

// The palette loads the sources' ambient definitions, and so their sounds,
// whose indices the game keeps; the sources themselves are only heard: the
// sound manager makes them through the hooks, and nothing in the game reads
// them (a lightning strike finds its source's marker by identifier).
static i16 sound_source_marker_placement_proc(marker_data *marker)
{
    return run_hook_or(i16(NONE), &simulation_hooks::new_sound_source, marker);
}

// The row position is the type number stored in map data, so rows must not be moved or removed;
// the unused ones keep later numbers in place. A null procedure skips that step, and a null last
// field means there is no user data to swap. The table is not const because procedures can be
// replaced at run time.
static marker_type_definition marker_types[NUMBER_OF_MARKER_TYPES] = {
    {NONE_TAG, "Observer", observer_marker_palette_proc, nullptr, nullptr},
    {'scen', "Scenery", scenery_marker_palette_proc, place_scenery_marker, nullptr},
    {NONE_TAG, "Unused", nullptr, nullptr, nullptr},
    {'unit', "Unit", unit_marker_palette_proc, new_monster, nullptr},
    {NONE_TAG, "Unused", nullptr, nullptr, nullptr},
    {'amso', "Sound Source", sound_source_palette_proc, sound_source_marker_placement_proc,
        marker_user_data_descriptor},
    {NONE_TAG, "Model (obsolete)", nullptr, nullptr, nullptr},
    {NONE_TAG, "Unused", nullptr, nullptr, nullptr},
    {NONE_TAG, "Unused", nullptr, nullptr, nullptr},
    {'proj', "projectile", projectile_marker_palette_proc, projectile_marker_placement_proc, nullptr},
    {'lpgr', "local projectile group", local_projectile_group_marker_palette_proc,
        place_local_projectile_group_marker, nullptr},
    {NONE_TAG, "model animation (obsolete)", nullptr, nullptr, nullptr},
};

// The "marker globals" block: kept for its owner's later fields.
static void *marker_globals = nullptr;

static bool valid_type(i32 type)
{
    return type >= 0 && type < NUMBER_OF_MARKER_TYPES;
}

const marker_type_definition *get_marker_type_definition(i16 type)
{
    return valid_type(type) ? &marker_types[type] : nullptr;
}

// Replaces just the two procedures and returns a copy of the old row, whose procedures can be
// passed back in to restore them. An invalid type changes nothing and returns an empty row.
marker_type_definition set_marker_type_procedures(i16 type, marker_palette_proc palette,
    marker_placement_proc placement)
{
    if (!valid_type(type)) return {};
    marker_type_definition previous = marker_types[type];
    marker_types[type].palette = palette;
    marker_types[type].placement = placement;
    return previous;
}

void initialize_markers()
{
    // A repeated call keeps the existing block instead of allocating a second one.
    if (marker_globals) return;
    marker_globals = allocate_pointer(MARKER_GLOBALS_SIZE);
    if (!marker_globals)
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for marker globals",
            MARKER_GLOBALS_SIZE);
}

void byte_swap_markers(marker_data *markers, i32 count)
{
    for (i32 i = 0; markers && i < count; i++) {
        // The common record goes first, because the type read from it below selects the layout of
        // the user data. Each record must be swapped just once; a second pass would undo the
        // first.
        byte_swap_data("marker data", &markers[i], sizeof(marker_data), 1, marker_data_descriptor);
        // A type outside the table has no user data to swap.
        const marker_type_definition *type = get_marker_type_definition(markers[i].type);
        if (type && type->user_data)
            byte_swap_data("marker user data", markers[i].user_data, sizeof(markers[i].user_data), 1, type->user_data);
    }
}

void byte_swap_marker_palette(marker_palette_entry *entries, i32 count)
{
    if (entries && count > 0)
        byte_swap_data("marker palette entry", entries, sizeof(marker_palette_entry), count,
            marker_palette_entry_descriptor);
}

void initialize_markers_for_new_map()
{
    i32 palette_count, marker_count;
    marker_palette_entry *palette = get_mesh_marker_palette(&palette_count);
    marker_data *markers = get_mesh_markers(&marker_count);
    for (i32 i = 0; i < palette_count; i++) {
        palette[i].counter = 0;
        palette[i].definition_index = 0xFFFF;
    }
    // Numbers the markers that have no identifier, separately for each type and in mesh order. If
    // three markers of a type hold 0, 57 and 0, the first and third get the first two numbers and
    // 57 stays.
    for (i16 type = 0; type < NUMBER_OF_MARKER_TYPES; type++) {
        i16 next = FIRST_MARKER_NUMBER;
        for (i32 i = 0; i < marker_count; i++)
            if (markers[i].type == type && markers[i].identifier == 0) markers[i].identifier = next++;
    }
    // The offset is added after the numbering, since an identifier of 0 would no longer be
    // recognised as missing. It applies to every scenery marker, so a second run on the same data
    // would shift them again. The unsigned sum wraps instead of overflowing.
    for (i32 i = 0; i < marker_count; i++)
        if (markers[i].type == SCENERY_MARKER_TYPE)
            markers[i].identifier = i16(u16(markers[i].identifier) + SCENERY_MARKER_IDENTIFIER_OFFSET);
}

void create_marker_objects()
{
    i32 palette_count, marker_count;
    marker_palette_entry *palette = get_mesh_marker_palette(&palette_count);
    marker_data *markers = get_mesh_markers(&marker_count);
    // Within a type, all palette entries are prepared before the first marker is placed. Types run
    // in table order, so scenery, row 1, is complete before units, row 3.
    for (i16 type = 0; type < NUMBER_OF_MARKER_TYPES; type++) {
        run_hook(&simulation_hooks::advance_loading_progress);
        const marker_type_definition &definition = marker_types[type];
        if (definition.palette) {
            for (i32 i = 0; i < palette_count; i++)
                if (palette[i].type == type) definition.palette(&palette[i]);
        }
        for (i32 i = 0; i < marker_count; i++) {
            if (markers[i].type != type) continue;
            // Cleared first, so a marker without a placement procedure counts as having created
            // nothing. The placement's return value is dropped here; a different index remains
            // only if the procedure writes it to the marker.
            markers[i].data_index = NO_MARKER_DATA;
            if (definition.placement) definition.placement(&markers[i]);
        }
    }
    // Reports the steps left over, so the loading progress advances MARKER_LOADING_STEPS times
    // when that exceeds the number of types.
    for (i32 step = NUMBER_OF_MARKER_TYPES; step < MARKER_LOADING_STEPS; step++)
        run_hook(&simulation_hooks::advance_loading_progress);
}

// A filter set to MARKER_ANY matches every value; the search begins at the first marker.
void initialize_marker_iterator(marker_iterator *iterator, u16 type, u16 palette_index, u16 data_index)
{
    *iterator = {type, palette_index, data_index, MARKER_ANY, 0};
}

marker_data *get_next_marker(marker_iterator *iterator)
{
    i32 count;
    marker_data *markers = get_mesh_markers(&count);
    for (i32 i = iterator->next_index < 0 ? 0 : iterator->next_index; i < count; i++) {
        marker_data &marker = markers[i];
        if ((iterator->type == MARKER_ANY || iterator->type == u16(marker.type)) &&
            (iterator->palette_index == MARKER_ANY || iterator->palette_index == u16(marker.palette_index)) &&
            (iterator->data_index == MARKER_ANY || iterator->data_index == marker.data_index)) {
            iterator->last_index = u16(i);
            iterator->next_index = i16(i + 1);
            return &marker;
        }
    }
    // Parks the iterator at the end, so further calls return nullptr until it is initialized
    // again.
    iterator->next_index = i16(count);
    return nullptr;
}

// The ordinal starts at 0xFFFF so that the first increment wraps it to 0.
void initialize_marker_palette_iterator(marker_palette_iterator *iterator, u16 type, tag definition_tag)
{
    *iterator = {type, u32(definition_tag), -1, 0xFFFF, 0};
}

marker_palette_entry *get_next_marker_palette_entry(marker_palette_iterator *iterator)
{
    i32 count;
    marker_palette_entry *palette = get_mesh_marker_palette(&count);
    for (i32 i = iterator->next_index < 0 ? 0 : iterator->next_index; i < count; i++) {
        marker_palette_entry &entry = palette[i];
        if (iterator->type != MARKER_ANY && iterator->type != u16(entry.type)) continue;
        // The ordinal counts the entries of the type whatever their tags.
        iterator->ordinal++;
        // With tags A, B and B among the entries of one type, a search for B returns its first
        // match with ordinal 1, not 0.
        if (iterator->definition_tag != NONE_TAG && iterator->definition_tag != entry.definition_tag) continue;
        iterator->last_index = i16(i);
        iterator->next_index = i16(i + 1);
        return &entry;
    }
    iterator->next_index = i16(count);
    return nullptr;
}

// Counts entries of the type from 0 and returns nullptr when there are not that many. A negative n
// is refused first, because the comparison below is unsigned.
marker_palette_entry *get_marker_palette_entry(i16 type, i16 n)
{
    if (n < 0) return nullptr;
    marker_palette_iterator iterator;
    initialize_marker_palette_iterator(&iterator, u16(type), NONE_TAG);
    while (marker_palette_entry *entry = get_next_marker_palette_entry(&iterator))
        if (iterator.ordinal == u16(n)) return entry;
    return nullptr;
}

// Returns the first match in mesh order. For scenery the identifier must include the offset added
// by initialize_markers_for_new_map.
marker_data *get_marker_by_identifier(i16 type, i16 identifier)
{
    marker_iterator iterator;
    initialize_marker_iterator(&iterator, u16(type), MARKER_ANY, MARKER_ANY);
    while (marker_data *marker = get_next_marker(&iterator))
        if (marker->identifier == identifier) return marker;
    return nullptr;
}

marker_data *get_marker_by_data_index(i16 type, u16 data_index)
{
    // 0xFFFF marks a marker that created nothing; as a filter it would mean "any".
    if (data_index == NO_MARKER_DATA) return nullptr;
    marker_iterator iterator;
    initialize_marker_iterator(&iterator, u16(type), MARKER_ANY, data_index);
    return get_next_marker(&iterator);
}
