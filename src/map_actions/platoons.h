// Platoons: a 'plat' action runs one state action at a time ('plmo' moves
// along waypoints and fights what comes near, 'plsc' scouts, standing off from
// or attacking enemy groups); the state moves the platoon's 'squa' actions
// together, each squad keeping its place in the platoon's frame. Everything
// lives in the actions' parameters, so a platoon saves and replays with them.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

constexpr i32 MAXIMUM_PLATOON_UNITS = 400;
constexpr i32 MAXIMUM_SQUAD_UNITS = 300;
constexpr i32 MAXIMUM_PLATOON_WAYPOINTS = 32;
constexpr i32 DEFAULT_SEGMENT_SPACING = 512;

// Substates of a state action ('#sub').
enum platoon_substate : i32 {
    platoon_substate_new = -1,
    platoon_substate_follow = 0,
    platoon_substate_regroup = 1,
    platoon_substate_stand_off = 2,
    platoon_substate_attack = 3,
};

i32 platoon_procedure(i16 action);        // 'plat'
i32 platoon_state_procedure(i16 action);  // 'plmo', 'plsc'
i32 squad_procedure(i16 action);          // 'squa'

// -1 empties the platoon's current state.
void set_platoon_state(i16 platoon, i16 state);
void initialize_platoon_squads(i16 platoon);
void move_platoon_squads(i16 platoon, world_point2d point, angle direction);
void move_squad(i16 squad, world_point2d reference, world_point2d target, angle platoon_facing, angle direction);
void check_squad_alive(i16 squad);

// Steps of a segment (from waypoint segment - 1 to waypoint segment, the last
// of a loop back to waypoint 0): its length over 'spac', at least 1.
i32 count_segment_steps(i16 state, i32 segment);
// The first waypoint nearest the point; 0 for none.
i32 nearest_waypoint(const world_point2d *waypoints, i32 count, world_point2d point);
// Where a platoon stands off from a target: distance from its centre, turned
// from the direction the platoon comes from toward the preferred direction by
// at most 4096. The facing it stands at goes to *facing.
world_point2d stand_off_point(world_point2d target, i32 distance, angle preferred, world_point2d centre,
    angle *facing);
// The units' strength: the sum of their definitions' power.
i32 sum_unit_threat(const i16 *units, i32 count);
