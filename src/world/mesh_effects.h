// Mesh effects: ring-shaped bumps started by projectiles that run outward over
// the terrain (or the media surface), settling what rests on the cells they pass.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/data_arrays.h"
#include "foundation/definitions.h"

// 36 bytes, big-endian in its tag ('meef').
struct mesh_effect_definition {
    u16 flags;             // bit 0 inverts the bump
    i16 unused_2;
    i16 amplitude;
    i16 radius;            // world units
    i16 falloff;
    i16 speed;             // world units per tick
    i16 start_distance;
    i16 camera_shake_kind; // -1 none
    i16 unused_16[10];
};
static_assert(sizeof(mesh_effect_definition) == 36);

constexpr u16 MESH_EFFECT_INVERTED = 0x1;

// "mesh_effect"
inline constexpr byte_swap_code mesh_effect_definition_descriptor[] = {-100, 1, -2, -2, -2, -2, -2, -2, -2, -2, -2,
    -2, -2, -2, -2, -2, -2, -2, -2, -2, -101};
static_assert(byte_swap_descriptor_covers<mesh_effect_definition>(mesh_effect_definition_descriptor));

// Element of the data array "mesh effect"; memory only.
struct mesh_effect {
    u16 identifier;
    i16 definition;
    i16 centre_x, centre_y;  // the nearest cell vertex
    i32 centre_height;
    i32 age;                 // ticks
    i32 unused_16[4];
};
static_assert(sizeof(mesh_effect) == 32);

constexpr i16 MAXIMUM_MESH_EFFECTS = 16;

extern data_array mesh_effect_data_array;
// "mesh_effect" ('meef', version 1, 32 definitions of 36 bytes).
extern definition_group mesh_effect_definitions;

// Step 6 of the tick.
void update_mesh_effects();

void initialize_mesh_effects();
void initialize_mesh_effects_for_new_map();
void dispose_mesh_effects();

// Starts the effect centred at the vertex nearest (x, y); -1 without a free
// slot or a ready definition.
i16 new_mesh_effect(i16 definition, i32 x, i32 y);
// Puts what rests in the cell back on its ground (or on the media, for floaters).
void settle_cell_objects(i16 cell_x, i16 cell_y);
