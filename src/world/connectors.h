// Connectors: chains of posts joined by fences between them.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/byte_swapping.h"

struct definition_group;

// 32 bytes, big-endian in its tag.
struct connector_definition {
    u32 flags;
    tag collection_reference_tag;     // 4 'core'
    i16 sequence;                     // 8
    i16 value_10;
    i16 value_12;
    i16 second_sequence;              // 14
    // Run-time.
    i16 collection_reference_index;   // 16
    i16 collection_index;             // 18
    i16 first_color_table;            // 20
    u8 raw_22[10];
};
static_assert(sizeof(connector_definition) == 32);

// "connector definition"
inline constexpr byte_swap_code connector_definition_descriptor[] = {
    -100, 1, -4, -4, -2, -2, -2, -2, -2, -2, -2, 10, -101};
static_assert(byte_swap_descriptor_covers<connector_definition>(connector_definition_descriptor));

// "connector definitions" ('conn', 4 of 32 bytes).
extern definition_group connector_definitions;

void update_connectors();

void initialize_connectors();
void initialize_connectors_for_new_map();
void dispose_connectors();
void create_mesh_connectors();
