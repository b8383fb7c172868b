// Following: a band of up to 16 units keeps behind its nearest friendly army
// (or its named leaders), on the side away from the enemy and facing it.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

constexpr i32 MAXIMUM_FOLLOWERS = 16;
constexpr i32 MAXIMUM_FOLLOWED_LEADERS = 12;

// `flags` of the band's state.
constexpr u32 FOLLOW_STARTED = 0x01;
constexpr u32 FOLLOW_FAR = 0x02;
constexpr u32 FOLLOW_NOTHING = 0x04;
constexpr u32 FOLLOW_LEADERS = 0x08;
constexpr u32 FOLLOW_STOP = 0x10;

// The action's own '!glb' (type 1, 36 bytes, host order).
struct follow_globals {
    u32 flags;
    u16 action;
    u8 unused[2];
    i32 radius;             // 'radi', 7680
    i32 standing_distance;  // 'fora', 256
    world_point2d centre;
    world_point2d last_move_point;
    u8 reserved[4];
};
static_assert(sizeof(follow_globals) == 36);

i32 follow_map_action(i16 action);  // 'foll'
