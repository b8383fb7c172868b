// The observer's velocity constants ('obpc'): for each camera axis the top
// speed, acceleration and braking in either direction.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct definition_group;

// One axis: what a negative input and a positive input may do.
struct observer_axis_constants {
    i32 maximum_negative_speed;
    i32 negative_acceleration;
    i32 negative_braking;
    i32 maximum_positive_speed;
    i32 positive_acceleration;
    i32 positive_braking;
};
static_assert(sizeof(observer_axis_constants) == 24);

enum : i32 {
    OBSERVER_FORWARD_AXIS = 0,
    OBSERVER_SIDESTEP_AXIS = 1,
    OBSERVER_TURN_AXIS = 2,
    OBSERVER_ORBIT_AXIS = 3,
    OBSERVER_ZOOM_AXIS = 6,
    NUMBER_OF_OBSERVER_AXIS_BLOCKS = 7,
};

// 256 bytes, big-endian in its tag; blocks 4 and 5 are kept but unused.
struct observer_physics_constants {
    observer_axis_constants axes[NUMBER_OF_OBSERVER_AXIS_BLOCKS];
    u8 reserved[88];
};
static_assert(sizeof(observer_physics_constants) == 256);

// "observer physics constants"
inline constexpr byte_swap_code observer_physics_constants_descriptor[] = {-100, 1, -100, 42, -4, -101, 88, -101};
static_assert(byte_swap_descriptor_covers<observer_physics_constants>(observer_physics_constants_descriptor));

// ('obpc', version 1, one definition.)
extern definition_group observer_physics_constants_definitions;

// The constants the game carries itself.
extern const observer_physics_constants built_in_observer_physics_constants;

void initialize_observer_constants();
// The map's constants; false (kind 11 reported) when they are missing.
bool load_observer_constants(tag constants_tag);
void dispose_observer_constants();
// The loaded constants, or the built-in ones before any are loaded.
const observer_physics_constants *get_observer_constants();
