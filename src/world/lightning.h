// Lightning: bolts that grow along a curve between two points or objects,
// hold, fade and, when their definition says so, damage what they grow over.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"
#include "foundation/maths.h"
#include "world/explosions.h"

constexpr i16 MAXIMUM_LIGHTNING_BOLTS = 32;

// lightning_definition flags
constexpr u32 LIGHTNING_DIES_PAST_ITS_LENGTH = 0x1;
constexpr u32 LIGHTNING_DAMAGES = 0x4;
constexpr u32 LIGHTNING_KEEPS_GROUND_END = 0x8;

// 64 bytes, big-endian in the tag ('ligh').
struct lightning_definition {
    u32 flags;
    tag texture_stack_tag;
    i32 holding_time;
    i32 fading_time;
    i32 extra_length;
    i16 texture;
    i16 second_texture;
    i16 value_24;
    i16 growth;              // per tick; also one curve segment's length
    i16 values_28[2];
    i16 fork_length;
    i16 values_34[3];
    damage_definition damage;
    i16 strand_count;
    i16 texture_slots[2];    // run time
    u8 unused_62[2];
};
static_assert(sizeof(lightning_definition) == 64);
inline constexpr byte_swap_code lightning_definition_descriptor[] = {BYTE_SWAP_GROUP, 1,
    -4, -4, -4, -4, -4, -2, -2, -2,
    -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2,
    6, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<lightning_definition>(lightning_definition_descriptor));

// "lightning systems" ('ligh', version 1, 4 definitions of 64 bytes).
extern definition_group lightning_definitions;
// "lightning data": the bolts.
extern data_array lightning_data_array;

enum : u16 {
    lightning_growing = 0,
    lightning_holding = 1,
    lightning_fading = 2,
};

// Element of "lightning data"; memory only.
struct lightning_data {
    u16 identifier;
    i16 definition;
    i16 source_object;
    u16 source_identifier;
    i16 target_object;
    u16 target_identifier;
    world_point3d start, end;
    world_point3d controls[2];
    world_point3d previous_tip, tip;
    i32 growth_age;
    i32 state_age;
    i32 segment_count;
    u16 length_over_128;
    u16 state;
    i16 hit_object;
    u16 hit_identifier;
    u8 unused[24];
};
static_assert(sizeof(lightning_data) == 128);

// NULL for a free slot or an index outside the array.
const lightning_data *get_lightning(i16 bolt);
// The bolt's definition, none when it is not loaded.
const lightning_definition *get_lightning_definition(const lightning_data *bolt);
// The bolt's cubic curve at t/256 along one axis, by repeated interpolation.
i32 lightning_curve_axis(i32 p0, i32 p1, i32 p2, i32 p3, i64 t);

// Tick step 2.
void update_lightning();

void initialize_lightning();
// 1 on success.
i32 initialize_lightning_for_new_map();
void dispose_lightning();

// A bolt from the source (object and point) to the target (object or -1 and
// point); its index, or -1 (no map, no definition, or every bolt in use).
i16 new_lightning(i16 definition, i16 source_object, const world_point3d *source, i16 target_object,
    const world_point3d *target);
// Moves either end (NULL keeps it).
void set_lightning_endpoints(i16 bolt, const world_point3d *start, const world_point3d *end);
// lightning_growing, holding or fading; fading for a bolt that is gone.
u16 get_lightning_state(i16 bolt);
void fade_lightning(i16 bolt);
