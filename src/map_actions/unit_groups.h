// Unit groups: a 'grou' action owns units and a list of state actions it
// triggers on every run; a 'spup' state splits its owner group by how many of
// its units still live into new groups of the nearest units; 'spwn' brings
// listed units back from their markers.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

constexpr i32 MAXIMUM_GROUP_UNITS = 300;
constexpr i32 MAXIMUM_GROUP_STATES = 16;
constexpr i32 MAXIMUM_TRIGGERED_GROUP_STATES = 30;
constexpr u16 TAKEN_GROUP_UNIT = 0xFFFF;
constexpr i32 UNTAKEN_DISTANCE_NONE = 0x7FFFFFFF;

i32 group_procedure(i16 action);        // 'grou'
i32 split_group_procedure(i16 action);  // 'spup'
i32 respawn_procedure(i16 action);      // 'spwn'

// Replaces a 'grou' action's state list (the first 16; the rest traced) and
// marks the group and each new state restructured.
void set_group_states(i16 group, const u16 *identifiers, i32 count);
// A new 'grou' action holding units chosen by the setup action; the units
// taken are marked TAKEN_GROUP_UNIT. -1 when no action could be made.
i16 create_subgroup(i16 setup, i16 *units, i32 count);
// Each unit's distance from the point (0x7FFFFFFF for a taken one; all 0 without a point).
void measure_unit_distances(u32 *distances, const world_point2d *point, const i16 *units, i32 count);
// The available unit nearest by distance (the first on a tie), marked taken; -1 when none is left.
i16 take_nearest_unit(const u32 *distances, i16 *units, i32 count);
