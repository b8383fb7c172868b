// 'suic': units that run for the enemy and blow themselves up among it;
// 'assa': assassins that hunt lone enemies and keep clear of groups.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

#include <cstddef>

constexpr i32 MAXIMUM_SUICIDE_UNITS = 64;
constexpr i32 MAXIMUM_ASSASSIN_UNITS = 10;

// One unit of either band.
struct suicide_unit {
    i16 unit_index;       // -1 until resolved
    u16 identifier;
    i16 evade_countdown;  // engine runs
    i16 start_delay;      // engine runs
};
static_assert(sizeof(suicide_unit) == 8);

constexpr u32 SUICIDE_STARTED = 0x01;
constexpr u32 SUICIDE_DUMB = 0x02;

// The '#glo' state (type 1, host order).
struct suicide_globals {
    u32 flags;
    i16 action;
    i16 start_gate;
    i32 reach;
    i32 evade_time;
    i32 crowd;
    i32 power_threshold;
    i32 swerve_distance;
    i32 arrival_distance;
    i16 unit_count;
    suicide_unit units[MAXIMUM_SUICIDE_UNITS];
    u8 pad[2];
};
static_assert(sizeof(suicide_globals) == 548);
static_assert(offsetof(suicide_globals, reach) == 8 && offsetof(suicide_globals, arrival_distance) == 28);
static_assert(offsetof(suicide_globals, unit_count) == 32 && offsetof(suicide_globals, units) == 34);

struct assassin_globals {
    u32 flags;
    i16 action;
    i16 unused_gate;
    i32 reach;
    i32 evade_time;
    i32 unused[4];
    i16 unit_count;
    suicide_unit units[MAXIMUM_ASSASSIN_UNITS];
    u8 pad[2];
};
static_assert(sizeof(assassin_globals) == 116);
static_assert(offsetof(assassin_globals, reach) == 8 && offsetof(assassin_globals, evade_time) == 12);
static_assert(offsetof(assassin_globals, unit_count) == 32 && offsetof(assassin_globals, units) == 34);

i32 suicide_map_action(i16 action);
i32 assassin_map_action(i16 action);

// The point a unit at from walks to on its way to `to`, bent sideways by
// 0x4000000 / (distance x 0x648 >> 8), at most 0x1000, to the left (+angle)
// for an even identifier; unbent within the arrival distance.
world_point2d suicide_bent_point(world_point2d from, world_point2d to, u16 identifier, i32 arrival_distance);
