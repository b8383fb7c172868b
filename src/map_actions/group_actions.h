// Group actions: 'surr' spreads units round the nearest enemy cluster and then
// sends them in, 'mele' marches units onto the nearest enemy army, 'look'
// tests whether an enemy cluster touches a group, 'swsc' swaps scenery.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

constexpr i16 MAXIMUM_SURROUND_UNITS = 300;
constexpr i16 MAXIMUM_MELEE_UNITS = 400;
constexpr i16 MAXIMUM_LOOK_UNITS = 400;

enum : i32 { surround_surrounding = 0, surround_attacking = 1 };

// 'surr' state, '#cst' (type 1, 12 bytes, kept in host order).
struct surround_state {
    i32 state;
    i16 loss_limit;      // 'loss', -1 none
    i16 initial_count;   // -1 until the first run
    i32 remaining_runs;  // 'time', -1 none
};
static_assert(sizeof(surround_state) == 12);
inline constexpr byte_swap_code surround_state_descriptor[] = {BYTE_SWAP_GROUP, 1, -4, -2, -2, -4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<surround_state>(surround_state_descriptor));

enum : i16 { melee_no_target = -1, melee_marching = 0, melee_attacking = 1 };
constexpr u32 MELEE_STARTED = 0x01;

// 'mele' state, '#glo' (type 1, 16 bytes, kept in host order).
struct melee_globals {
    u32 flags;
    i16 action;
    i16 state;
    i32 formation;   // 'form'
    i32 hysteresis;  // 'dith'
};
static_assert(sizeof(melee_globals) == 16);
inline constexpr byte_swap_code melee_globals_descriptor[] = {BYTE_SWAP_GROUP, 1, -4, -2, -2, -4, -4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<melee_globals>(melee_globals_descriptor));

// 4 when no unit is left, else 0.
i32 surround_map_action(i16 action);
i32 melee_map_action(i16 action);
// 2 when an enemy cluster touches the units (or there are none), else 0.
i32 look_map_action(i16 action);
// 2 once the objects are swapped; 0 without a usable scenery definition.
i32 switch_scenery_map_action(i16 action);
