// The map's global light ('glli'): the record, and the colour ramps and
// vectors that light terrain and models, built when the mesh loads.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

constexpr i32 GLOBAL_LIGHT_RAMP_SIZE = 65;
constexpr i32 GLOBAL_LIGHT_RAMP_COUNT = 3;
// Length of the light and second vectors: a dot product with a unit normal
// indexes a ramp (0 to 64).
constexpr f32 GLOBAL_LIGHT_VECTOR_LENGTH = 64.4f;

// Channels of 16 bits: red, green, blue and a spare.
struct global_light_color {
    u16 red;
    u16 green;
    u16 blue;
    u16 spare;
};

struct global_light_definition {
    global_light_color ambient_base_color;   //  0 base of ramp 0
    global_light_color ambient_top_color;    //  8 top of ramp 0
    global_light_color light_color;          // 16 top of ramp 1
    global_light_color second_light_color;   // 24 top of ramp 2
    i32 direction[3];                        // 32 16.16
    i32 second_direction[3];                 // 44 16.16
};
static_assert(sizeof(global_light_definition) == 56);

// Every field is swapped as 16-bit halves, each 32-bit value low half first
// as it is stored; a 32-bit swap would exchange the halves.
inline constexpr byte_swap_code global_light_definition_descriptor[] = {
    BYTE_SWAP_GROUP, 28, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<global_light_definition>(global_light_definition_descriptor));

// The light a map without its own uses.
extern const global_light_definition default_global_light;

// Reads the map's global light and builds the lighting tables. A tag that is
// missing, short or unreadable gives the defaults (logged, for a named tag).
void load_global_light(tag light_tag);
// Builds the lighting tables from a record in memory order.
void set_global_light(const global_light_definition *light);

const global_light_definition *get_global_light();
// Ramp 0 (ambient, by the normal's height), 1 (the light), 2 (the second
// light): 65 packed colours, red in the low byte. NULL for any other index.
const u32 *get_global_light_ramp(i32 ramp);
// The light vector: length 64.4, always pointing down (z < 0). Three values.
const f32 *get_global_light_vector();
// The second vector: length 64.4. Three values.
const f32 *get_global_light_second_vector();
// Where a point's ground shadow falls per unit of height (x, y), each within
// -2.0 to 2.0.
const f32 *get_global_light_shadow_offset();
