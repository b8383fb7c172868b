// Unit definitions: placeable kinds of unit, a monster definition with up to
// four colour schemes, and the per-player variants made in the players' colours.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"

constexpr i16 MAXIMUM_UNIT_DEFINITIONS = 512;
constexpr i32 MAXIMUM_UNIT_COLOURS = 4;
constexpr i32 MAXIMUM_INSIGNIA_INDEX = 2047;  // the logo table's last entry

// 24 bytes.
struct unit_colour_entry {
    tag insignia_stack_tag;   // 'txst', -1 none
    i32 insignia_index;       // run-time, -1 none
    u16 primary[4];
    u16 secondary[4];
};
static_assert(sizeof(unit_colour_entry) == 24);

// 128 bytes, big-endian in the tag ('unit').
struct unit_definition {
    u32 monster_tag;
    i32 colour_count;              // 0..4
    unit_colour_entry colour_entries[MAXIMUM_UNIT_COLOURS];
    u8 carried[14];
    i16 player_index;              // run-time: owner of a per-player variant, -1 for a loaded definition
    u32 own_tag;                   // run-time
    i16 monster_definition_index;  // run-time
    u8 run_time_126[2];
};
static_assert(sizeof(unit_definition) == 128);

inline constexpr byte_swap_code unit_definition_descriptor[] = {BYTE_SWAP_GROUP, 1, -4, -4,
    BYTE_SWAP_GROUP, 4, -4, -4, -2, -2, -2, -2, -2, -2, -2, -2, BYTE_SWAP_END, 14, 2, 4, 4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<unit_definition>(unit_definition_descriptor));

// "unit" ('unit', version 2, 512 definitions of 128 bytes).
extern definition_group unit_definitions;

void enumerate_unit_definition_references(definition_group *group, i16 index, void *definition,
    definition_visit_proc visit);
i32 postprocess_unit_definition(definition_group *group, i16 index, tag_handle handle, void *definition);
i32 convert_unit_definition(definition_group *group, tag_handle handle, i32 stored_version, const void *stored_copy,
    void *definition);

// The loaded (not per-player) definition of the tag, loading it on first use;
// -1 when missing or refused.
i16 get_base_unit_definition(tag unit_tag);
// A copy of the loaded definition in the given colours (primary NULL: the
// definition's own); its index or -1.
i16 new_unit_definition_variant(tag unit_tag, const u16 *primary, const u16 *secondary, i16 insignia_index);
// The variant of the tag made for that player, -1 when none.
i16 find_unit_definition_variant(tag unit_tag, i16 player);
// A ready definition; none otherwise.
unit_definition *get_unit_definition(i16 index);
