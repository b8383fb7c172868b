// Objects: every physical thing of the world, and their definitions.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/definitions.h"

// 64 bytes, big-endian in the tag ('obje').
struct object_definition {
    u8 fields_0[8];
    i16 base_vitality;
    i16 random_vitality_range;
    u8 fields_12[52];
};
static_assert(sizeof(object_definition) == 64);

// "object" ('obje', version 1, 128 definitions of 64 bytes).
extern definition_group object_definitions;

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_objects();
void initialize_objects_for_new_map();
void dispose_objects();
void mark_object_dependencies();
