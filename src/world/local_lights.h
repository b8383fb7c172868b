// Local lights: coloured, flickering point lights carried by skeletal models
// and local projectile groups, or standing free while they fade out. Their
// life runs per tick from local_random only: lights never touch the
// synchronised simulation.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/data_arrays.h"

struct definition_group;

// 48 bytes, big-endian in its tag ('loli').
struct local_light_definition {
    i16 carried_0;
    i16 fade_in_time;          // ticks
    i16 on_time;               // ticks; negative: on until told to fade
    i16 fade_out_time;         // ticks
    i32 radius;                // world units
    i16 first_color[3];        // 12: red, green, blue
    i16 carried_18;
    i16 second_color[3];       // 20
    i16 carried_26;
    i16 flicker_rates[2];      // 28
    i16 carried_32[2];
    i16 wobble_x_rate, wobble_x_amplitude;  // 36
    i16 wobble_y_rate, wobble_y_amplitude;  // 40
    i16 wobble_z_rate, wobble_z_amplitude;  // 44
};
static_assert(sizeof(local_light_definition) == 48);

// "local light"
inline constexpr byte_swap_code local_light_definition_descriptor[] = {-100, 1, -2, -2, -2, -2, -4, -2, -2, -2, -2,
    -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<local_light_definition>(local_light_definition_descriptor));

// Light flags.
constexpr u16 LOCAL_LIGHT_ON_SKELMODEL = 0x1;
constexpr u16 LOCAL_LIGHT_ON_GROUP = 0x2;
constexpr u16 LOCAL_LIGHT_IN_WORLD = 0x4;

enum local_light_state : u16 { local_light_fading_in = 0, local_light_on = 1, local_light_fading_out = 2 };

constexpr i16 MAXIMUM_LOCAL_LIGHTS = 1024;

// Element of the data array "local light"; memory only.
struct local_light {
    u16 identifier;
    i16 definition;
    u16 flags;
    i16 age;                   // ticks in the state
    u16 state;
    u8 unused_10[2];
    f32 intensity;             // 0..1 by state, set by the renderer
    i16 holder;                // model instance or group
    u16 attachment_point;
    i16 previous, next;        // in the holder's (or the world) list
    i32 x, y, z;
    u16 phases[5];             // flicker 1, 2; wobble x, y, z
    u8 unused_46[2];
    f32 last_position[3];
    f32 last_brightness;
    u16 color_words[10];
};
static_assert(sizeof(local_light) == 84);

// "local lights" ('loli', version 1, 64 definitions of 48 bytes).
extern definition_group local_light_definitions;
extern data_array local_light_data_array;

// Step 5 of the tick.
void update_local_lights();

void initialize_local_lights();
void initialize_local_lights_for_new_map();
void dispose_local_lights();

// A fading-in light of a ready definition, attached to nothing; -1 when the
// definition is not ready or the array is full.
i16 new_local_light(i16 definition);
void attach_local_light_to_skelmodel(i16 light, i16 instance, i16 attachment_point);
void attach_local_light_to_local_projectile_group(i16 light, i16 group);
void add_local_light_to_world(i16 light);
// Unlinks the light from whatever holds it.
void remove_local_light(i16 light);
// Starts its fade-out, unless it is fading out already.
void fade_out_local_light(i16 light);
// Fades the light out, detaches it and hands it to the free-standing lights.
void release_local_light_to_world(i16 light);
// The next light on the same holder's list, -1 at the end.
i16 get_next_skelmodel_local_light(i16 light);
// The reach of the light's definition, 0..32767.
i16 get_local_light_radius(i16 light);
// The first free-standing light, -1 none.
i16 get_first_world_local_light();
// The light and its definition; none for an index out of range or not in use
// (other modules keep light indices that the lights' own life may have freed).
local_light *get_local_light(i16 light);
const local_light_definition *get_local_light_definition(i16 definition);

// A ramp of 65 packed colours (red in the low byte, then green, then blue)
// rising from the base colour (black when there is none) by the top colour
// every 64 entries: per channel base / 256 + i × top / 16384, held at 255.
// Colours are red, green and blue of 16 bits each.
void build_light_color_ramp(u32 *ramp, const u16 *base_color, const u16 *top_color);
