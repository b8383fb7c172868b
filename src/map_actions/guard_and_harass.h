// Two unit behaviours driven by map actions and the spatial groups: 'guar'
// keeps guards calm at a point until enemies come near, then hands them to the
// attack AI; 'girl' lets up to 64 skirmishers harass the nearest enemy group,
// fetch items from the field and return to a waypoint.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

constexpr i32 MAXIMUM_HARASS_UNITS = 64;
constexpr i32 HARASS_GLOBALS_SIZE = 672;

enum harass_state : i16 {
    harass_idle = 0,
    harass_fetching = 1,
    harass_returning = 2,
    harass_approaching = 3,
    harass_attacking = 4,
    harass_finishing = 5,
    harass_falling_back = 6,
    NUMBER_OF_HARASS_STATES = 7,
};

// One skirmisher of a 'girl' action.
struct harass_unit {
    i16 unit;
    u16 identifier;
    u16 vitality;       // at the last run
    i16 state;
    i16 target_object;  // being fetched, -1 none
};
static_assert(sizeof(harass_unit) == 10);

constexpr u32 HARASS_STARTED = 0x01;
constexpr u32 HARASS_HAS_WAYPOINT = 0x02;

// The action's '#glo' bytes, kept in the machine's order (never swapped).
struct harass_globals {
    i16 action;
    u8 pad_2[2];
    i32 radius;           // enemy groups nearer than this are harassed
    i32 pursuit_radius;   // items nearer than this are fetched
    i16 count;
    harass_unit units[MAXIMUM_HARASS_UNITS];
    u8 pad_654[2];
    world_point2d waypoint;
    i32 team;
    u32 flags;
};
static_assert(sizeof(harass_globals) == HARASS_GLOBALS_SIZE);
static_assert(__builtin_offsetof(harass_globals, units) == 14 && __builtin_offsetof(harass_globals, waypoint) == 656);

// 'guar' and 'girl'.
i32 guard_map_action(i16 action);
i32 harass_map_action(i16 action);

// The guards' state for this run: 1 alert, 0 calm (draws at most once).
i16 guard_alert_test(i16 action, i16 first_guard, const world_point2d &point, i16 previous_state);
// The object the unit should fetch, -1 none.
i16 find_harass_object(const harass_globals *state, const world_point2d &position, i16 item_kind);
// 1 when the point lies strictly inside the circle.
i32 point_in_circle(const world_point2d &point, const world_point2d &centre, i32 radius);
