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
