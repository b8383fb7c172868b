// Ambient life: animals and peasants placed with an ambient behaviour get a
// private repeating map action of that behaviour's type, plus a small record
// carved from a fixed pool that is handed out afresh at every map.
#pragma once

#include "platform/basic_types.h"

constexpr i32 AMBIENT_LIFE_POOL_SIZE = 4096;

// 'chic' and 'peas' (12 bytes).
struct ambient_wanderer_record {
    i32 timer;  // ticks
    i32 home_x, home_y;
};
static_assert(sizeof(ambient_wanderer_record) == 12);

// 'deer' (20 bytes).
constexpr u32 DEER_HAS_FLED = 0x01;
struct ambient_deer_record {
    u32 flags;
    i32 timer;
    i32 home_x, home_y;
    u16 vitality;  // at the last run
    u8 unused[2];
};
static_assert(sizeof(ambient_deer_record) == 20);

// Start-up: allocates the pool.
void initialize_monster_ambient_life();
// Every byte of the pool is free again.
void initialize_monster_ambient_life_for_new_map();
// From new_monster for a unit with an ambient behaviour: creates its action
// and record. Returns what the unit keeps: the record's pool offset + 1, 0 for none.
u32 new_monster_ambient_action(i16 monster_index, tag behaviour);
// The unit's record (a unit whose kind has none, or one the pool could not
// hold, has none: NULL).
void *get_monster_ambient_record(i16 monster_index);
// Free bytes left in the pool.
i32 get_ambient_life_free_bytes();
// Record size of a behaviour code, 0 for a code with none.
i32 ambient_record_size(tag behaviour);
