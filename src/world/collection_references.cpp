/*
 * Turns 'core' records into a collection index and one colour table number per permutation. The
 * postprocess looks the collection up by tag, which also fixes it up on first use, then has the
 * collections module add the tables. A reference that asks for the map defaults takes the colour
 * parameter held at that moment, so set_collection_reference_defaults has to run before such
 * references are postprocessed.
 */
#include "world/collection_references.h"

#include "foundation/errors.h"
#include "foundation/tag_files.h"
#include "world/collections.h"

static constexpr const char *SOURCE = "collection_references";

static collection_reference_defaults map_defaults;

void set_collection_reference_defaults(u16 value0, u16 value1, u16 value2, u16 value3, i16 parameter)
{
    map_defaults = {{value0, value1, value2, value3}, parameter};
}

const collection_reference_defaults *get_collection_reference_defaults()
{
    return &map_defaults;
}

// The permutations are 5 * 32 = 160 two-byte values, and the sizes add up as 4 + 2 + 2 + 320 + 8 +
// 36 + 12 = 384 bytes.
static constexpr byte_swap_code collection_reference_codes[] = {
    BYTE_SWAP_GROUP, 1,
    BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_GROUP, MAXIMUM_COLLECTION_PERMUTATIONS * 32, BYTE_SWAP_2, BYTE_SWAP_END,
    BYTE_SWAP_GROUP, 4, BYTE_SWAP_2, BYTE_SWAP_END,
    36,
    BYTE_SWAP_GROUP, 1 + MAXIMUM_COLLECTION_PERMUTATIONS, BYTE_SWAP_2, BYTE_SWAP_END,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<collection_reference>(collection_reference_codes));
const byte_swap_descriptor collection_reference_descriptor = collection_reference_codes;

void collection_reference_references(definition_group *, i16, void *record, definition_visit_proc visit)
{
    collection_reference *reference = static_cast<collection_reference *>(record);
    if (visit && reference) visit('.256', reference->collection_tag, &reference->collection, 0);
}

i32 collection_reference_postprocess(definition_group *, i16, tag_handle handle, void *record)
{
    collection_reference *reference = static_cast<collection_reference *>(record);
    // The run-time fields are cleared before the first return, so a refused reference holds NONE
    // instead of whatever its tag stored there.
    reference->collection = NONE;
    for (i16 &table : reference->color_tables) table = NONE;

    reference->collection = get_collection(reference->collection_tag);
    if (reference->collection == NONE) return 0;
    // A count past the five permutations the record holds would read past it:
    // refused like an empty one.
    if (reference->permutation_count < 1 || reference->permutation_count > MAXIMUM_COLLECTION_PERMUTATIONS) {
        report_error(error_data_corrupted, SOURCE, __LINE__, "collection reference %s has no permutations.",
            handle != NONE ? get_tag_name(handle) : "");
        return 0;
    }
    // The table builder takes one colour parameter today: the reference's own,
    // or the map's when the reference asks for the map defaults.
    const i16 color_parameter = (reference->parameters[3] & COLLECTION_REFERENCE_MAP_DEFAULTS)
        ? map_defaults.parameter : reference->color_parameter;
    bool ok = true;
    // A table that can't be added doesn't end the loop: later permutations still get theirs, but
    // the postprocess returns 0. Entries from permutation_count upwards stay NONE.
    for (i16 k = 0; k < reference->permutation_count; k++) {
        reference->color_tables[k] = add_collection_color_table(reference->collection, reference->permutations[k], 1, color_parameter, 0);
        if (reference->color_tables[k] == NONE) ok = false;
    }
    return ok ? 1 : 0;
}

definition_group collection_reference_definitions = {"collection reference", 'core', 1, 320,
    i16(sizeof(collection_reference)), collection_reference_references, collection_reference_postprocess, nullptr,
    nullptr, collection_reference_codes};
