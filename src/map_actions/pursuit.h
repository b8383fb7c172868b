// 'invi': a band of searchers hunts one invisible unit, wandering between
// search points until it gives itself away, then watching or sniffing,
// yelling and attacking it or the ground where it was.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

#include <cstddef>

constexpr i32 MAXIMUM_PURSUERS = 32;
constexpr i32 MAXIMUM_PURSUIT_WAYPOINTS = 16;

enum pursuer_state : i16 {
    pursuer_moving = 0,
    pursuer_moving_uninterrupted = 1,
    pursuer_watching_media = 2,
    pursuer_yelling = 3,
    pursuer_yelling_attacking_ground = 4,
    pursuer_sniffing = 5,
    pursuer_attacking = 6,
    pursuer_attacking_ground = 7,
    NUMBER_OF_PURSUER_STATES = 8,
};

struct pursuer {
    i16 unit_index;
    u16 identifier;
    i16 state;
    i8 timer;      // engine runs left in the state
    i8 repeat;     // further ground attacks
    i16 alertness; // compared with a random byte
};
static_assert(sizeof(pursuer) == 10);

// The '#glo' state (type 1, host order).
struct pursuit_globals {
    i16 action;
    i16 invisible_unit;
    u16 invisible_identifier;
    u8 pad_6[2];
    world_point2d last_position;
    u32 moved;
    i32 liquid_notice_distance;
    i32 notice_distance;
    u16 initial_alertness;
    u16 alertness_gain;
    u16 alertness_loss;
    u8 pad_34[2];
    i32 attack_scatter;
    i16 pursuer_count;
    pursuer pursuers[MAXIMUM_PURSUERS];
    i16 waypoint_count;
    world_point2d waypoints[MAXIMUM_PURSUIT_WAYPOINTS];
    i32 waypoint_scatter;
};
static_assert(sizeof(pursuit_globals) == 496);
static_assert(offsetof(pursuit_globals, attack_scatter) == 36 && offsetof(pursuit_globals, pursuers) == 42);
static_assert(offsetof(pursuit_globals, waypoint_count) == 362 && offsetof(pursuit_globals, waypoints) == 364);
static_assert(offsetof(pursuit_globals, waypoint_scatter) == 492);

i32 pursuit_map_action(i16 action);
// The trace name of a state; "<unknown>" outside 0..7.
const char *pursuer_state_name(i32 state);
