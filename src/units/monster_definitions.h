// Monster definitions: the kinds of unit.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/definitions.h"

// monster_definition flags read outside the units.
constexpr u32 MONSTER_DEFINITION_NOT_SUMMARIZED = 0x800;

// 1024 bytes, big-endian in the tag ('mons'); only the fields read so far are named.
struct monster_definition {
    u32 flags;
    u8 fields_4[434];
    i16 class_;                 // 0..6
    u8 fields_440[62];
    i16 point_cost;             // 0 or less costs nothing
    u8 fields_504[488];
    i16 kind_name_list;         // run-time: string list of the kind's name
    i16 personal_name_list;     // run-time: string list of personal names
    u8 fields_996[24];
    i16 object_definition_index; // run-time
    u8 fields_1022[2];
};
static_assert(sizeof(monster_definition) == 1024);
static_assert(__builtin_offsetof(monster_definition, class_) == 438);
static_assert(__builtin_offsetof(monster_definition, point_cost) == 502);
static_assert(__builtin_offsetof(monster_definition, kind_name_list) == 992);
static_assert(__builtin_offsetof(monster_definition, object_definition_index) == 1020);

// "monster" ('mons', version 1, 1024 definitions of 1024 bytes).
extern definition_group monster_definitions;
