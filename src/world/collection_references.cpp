#include "world/collection_references.h"

static collection_reference_defaults map_defaults;

void set_collection_reference_defaults(u16 value0, u16 value1, u16 value2, u16 value3, i16 parameter)
{
    map_defaults = {{value0, value1, value2, value3}, parameter};
}

const collection_reference_defaults *get_collection_reference_defaults()
{
    return &map_defaults;
}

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

// The postprocess comes with the small definition groups.
definition_group collection_reference_definitions = {"collection reference", 'core', 1, 320,
    i16(sizeof(collection_reference)), nullptr, nullptr, nullptr, nullptr, collection_reference_codes};
