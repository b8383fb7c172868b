// Collection references: a collection with a set of colour permutations.
#pragma once

#include "platform/basic_types.h"

// The map's default colour parameters, set by the mesh at load.
struct collection_reference_defaults {
    u16 values[4];
    i16 parameter;
};

void set_collection_reference_defaults(u16 value0, u16 value1, u16 value2, u16 value3, i16 parameter);
const collection_reference_defaults *get_collection_reference_defaults();

#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"

constexpr i32 MAXIMUM_COLLECTION_PERMUTATIONS = 5;
constexpr u16 COLLECTION_REFERENCE_MAP_DEFAULTS = 0x2;

// "collection reference", 384 bytes, big-endian in the tag ('core').
struct collection_reference {
    tag collection_tag;
    i16 permutation_count;
    i16 color_parameter;
    u16 permutations[MAXIMUM_COLLECTION_PERMUTATIONS][32];  // eight colours of four u16 each
    u16 parameters[4];  // the last holds the flags
    u8 unused_336[36];
    i16 collection;     // run time
    i16 color_tables[MAXIMUM_COLLECTION_PERMUTATIONS];  // run time
};
static_assert(sizeof(collection_reference) == 384);
extern const byte_swap_descriptor collection_reference_descriptor;

// The reference walker: the collection tag.
void collection_reference_references(definition_group *group, i16 index, void *definition,
    definition_visit_proc visit);
// Resolves the collection and adds a colour table for each permutation.
i32 collection_reference_postprocess(definition_group *group, i16 index, tag_handle handle, void *definition);

// "collection reference" ('core', version 1, 320 definitions of 384 bytes):
// allocated, made valid and invalid with the collections.
extern definition_group collection_reference_definitions;
