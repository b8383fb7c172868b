// Collection references: a collection with a set of colour permutations.
#pragma once

#include "foundation/basic_types.h"

// The map's default colour parameters, set by the mesh at load.
struct collection_reference_defaults {
    u16 values[4];
    i16 parameter;
};

void set_collection_reference_defaults(u16 value0, u16 value1, u16 value2, u16 value3, i16 parameter);
const collection_reference_defaults *get_collection_reference_defaults();
