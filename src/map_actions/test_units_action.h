// 'tuni': the script's test of a set of units against counts, teams,
// vitality, power, carried items, difficulty and the closeness of enemies.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/maths.h"

// The action's own '#glo' bytes parameter.
constexpr i32 UNIT_TEST_GLOBALS_SIZE = 16;
struct unit_test_globals {
    i16 largest_count;      // the divisor of the means; only grows
    i16 reference_count;    // of 'chng'
    u16 pending_count;      // 0xFFFF none
    u8 unused[2];
    i32 reference_vitality; // of 'devi'
    i32 pending_vitality;   // -1 none
};
static_assert(sizeof(unit_test_globals) == UNIT_TEST_GLOBALS_SIZE);
constexpr byte_swap_code unit_test_globals_descriptor[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_2, 2, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<unit_test_globals>(unit_test_globals_descriptor));

constexpr i32 MAXIMUM_TESTED_UNITS = 400;
constexpr i32 MAXIMUM_TEST_POLYGON_POINTS = 64;

// 2 when every given condition holds, else 0.
i32 test_units_map_action(i16 action);
// 1 when the unit's object lies closer than radius to the centre.
i32 unit_within_radius(i16 monster_index, const world_point2d &centre, i32 radius);
// 1 within near, 0 from far on, a falling chance in between (one global draw).
i32 unit_closeness_test(i16 object_a, i16 object_b, i32 near, i32 far);
