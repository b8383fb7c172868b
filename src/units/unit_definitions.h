// Unit definitions: placeable kinds of unit, with per-player variants.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/definitions.h"

constexpr i16 MAXIMUM_UNIT_DEFINITIONS = 512;

// 128 bytes, big-endian in the tag ('unit').
struct unit_definition {
    u32 monster_tag;
    i32 colour_count;
    u8 colour_entries[4][24];
    u8 carried[14];
    i16 player_index;              // run-time: owner of a per-player variant, -1 for a loaded definition
    u32 own_tag;                   // run-time
    i16 monster_definition_index;  // run-time
    u8 run_time_126[2];
};
static_assert(sizeof(unit_definition) == 128);

// "unit" ('unit', version 2, 512 definitions of 128 bytes).
extern definition_group unit_definitions;
