// 'legi': up to six groups hold a battle line together from an anchor that
// follows the nearest enemy group, switching between holding and attacking by
// the enemy's strength, their own losses and calls from allied legions, and
// falling back when pushed to the line's start.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

constexpr i32 MAXIMUM_LEGION_GROUPS = 6;
constexpr i32 MAXIMUM_LEGION_UNITS = 60;

// `flags` of the legion's state.
constexpr u32 LEGION_SET_UP = 0x01;
constexpr u32 LEGION_AT_START = 0x02;
constexpr u32 LEGION_ENEMY_IN_REACH = 0x04;
constexpr u32 LEGION_LOSSES = 0x10;
constexpr u32 LEGION_CALLED = 0x20;
constexpr u32 LEGION_CIRCLE = 0x40;

// One group, in the frame of the reference facing. Host order, like its owner.
struct legion_group {
    i32 offset_x, offset_y;
    angle facing_offset;
    u8 unused_10[2];
    i32 formation;
    i32 guarded;          // the group it guards, -1 none
    i16 container;        // the action whose 'subj' units form it, -1 an unusable group
    i16 unit_count;
    i32 centre_x, centre_y;
    i32 spread;
    i16 state;
    i16 mode;             // 1 while attacking
    i32 point_x, point_y; // where it was last sent
    angle facing;
    u8 unused_50[2];
};
static_assert(sizeof(legion_group) == 52);
static_assert(offsetof(legion_group, container) == 20 && offsetof(legion_group, centre_x) == 24 &&
              offsetof(legion_group, state) == 36 && offsetof(legion_group, point_x) == 40 &&
              offsetof(legion_group, facing) == 48);

// The action's '#glo' (type 1, 384 bytes, host order).
struct legion_globals {
    u32 flags;
    i32 view_radius;
    i32 reach[2];         // of an enemy group in mode 0 and mode 1
    i32 ratio;            // strength needed to attack, 1.0 = 65536
    i32 tolerance;        // loss of vitality per run, x 256
    i16 action;
    i16 mode;             // 0 holding, 1 attacking
    u32 last_vitality;
    u32 strength;
    angle anchor_facing;
    i16 circle_radius;
    i32 margin;
    world_point2d anchor;
    world_point2d line_start;
    world_point2d line_end;
    i32 group_count;
    legion_group groups[MAXIMUM_LEGION_GROUPS];
};
static_assert(sizeof(legion_globals) == 384);
static_assert(offsetof(legion_globals, action) == 24 && offsetof(legion_globals, last_vitality) == 28 &&
              offsetof(legion_globals, anchor_facing) == 36 && offsetof(legion_globals, margin) == 40 &&
              offsetof(legion_globals, anchor) == 44 && offsetof(legion_globals, line_start) == 52 &&
              offsetof(legion_globals, line_end) == 60 && offsetof(legion_globals, group_count) == 68 &&
              offsetof(legion_globals, groups) == 72);

i32 legion_action(i16 action);  // 'legi'
// A stored state fit to resume from: group count, guards and containers in range.
bool legion_globals_usable(const legion_globals &globals);
