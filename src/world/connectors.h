// Connectors: chains of posts joined by fences between them.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/maths.h"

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

constexpr i16 MAXIMUM_CONNECTORS = 32;
constexpr i16 MAXIMUM_CONNECTOR_POINTS = 31;
constexpr u32 CONNECTOR_SEGMENT_STANDING = 0x1;  // from this point to the next

struct connector_point {
    u32 flags;
    i16 object_index;
    u16 object_identifier;
    i32 x, y;
};
static_assert(sizeof(connector_point) == 16);

// Element of the data array "connectors"; memory only.
struct connector_data {
    u16 identifier;
    i16 definition_index;
    i16 color_table;
    i16 point_count;
    connector_point points[MAXIMUM_CONNECTOR_POINTS];
    u8 unused[8];
};
static_assert(sizeof(connector_data) == 512);

// What new_connector is given: per point an object (-1 none).
struct connector_creation {
    i16 definition_index;
    i16 point_count;
    i16 object_indices[MAXIMUM_CONNECTOR_POINTS];
    u16 object_identifiers[MAXIMUM_CONNECTOR_POINTS];
};

// NULL for a free slot or an index outside the array.
const connector_data *get_connector(i16 connector_index);

// Tick step 13: posts that vanished open the fences on both sides of them.
void update_connectors();

void initialize_connectors();
// 1 on success.
i32 initialize_connectors_for_new_map();
void dispose_connectors();
// At new map, after the markers made their objects: the mesh's chains.
void create_mesh_connectors();
// The connector index, -1 when refused or full.
i16 new_connector(const connector_creation *creation);

void mark_connector_segments(i16 connector_index, bool mark);
void mark_connector_segment(const world_point2d &from, const world_point2d &to, bool mark);
// Blocks (0xEE) or opens (0x66) a cell; an opened one may tell the units.
void set_connector_cell(i32 cell_x, i32 cell_y, bool mark, bool notify_units);
