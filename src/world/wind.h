// Wind: one drifting 3D vector per map whose target changes in gusts. Drawn
// from the global generator, so every machine blows the same way.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct definition_group;

// 128 bytes, big-endian in its tag; vectors are 8.8 fixed point.
struct wind_definition {
    i32 word;
    i32 base_gust_interval;    // ticks
    i32 random_gust_interval;  // ticks
    i32 approach_step;         // per tick
    i32 base_wind[3];          // i, j, k
    i32 random_range[3];
    // Run-time.
    i32 gust_countdown;
    i32 current[3];
    i32 target[3];
    i32 unused_68[15];
};
static_assert(sizeof(wind_definition) == 128);

// "wind"
inline constexpr byte_swap_code wind_definition_descriptor[] = {
    -100, 1, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4,
    -4, -4, -4, -4, -4, -4, -4, -101};
static_assert(byte_swap_descriptor_covers<wind_definition>(wind_definition_descriptor));

// "wind" ('wind', version 1, one definition of 128 bytes).
extern definition_group wind_definitions;

void update_wind();

void initialize_wind();
// 1 when the map has a wind; a tag of 0 or NONE is a map without one.
i32 load_wind(tag wind_tag);
void dispose_wind();

// The map's wind (8.8 per component); false (and zero) without wind.
bool get_wind_velocity(i32 out[3]);
