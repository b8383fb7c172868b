// The map's particle system (rain, snow): its on/off rhythm and density run in
// the tick from the global generator, because projectiles read the density;
// the particles themselves are drawn per frame and never touch the game.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/maths.h"
#include "foundation/tag_file_formats.h"

struct definition_group;

// Definition flags.
constexpr u32 PARTICLE_SYSTEM_STAYS_OFF = 0x1;     // once off, it never turns on again
constexpr u32 PARTICLE_SYSTEM_NO_DENSITY = 0x2;    // the density query answers 0
constexpr u32 PARTICLE_SYSTEM_FACES_TRAVEL = 0x8;  // drawing only

struct particle_system_phase {
    i16 off_duration_base;
    i16 off_duration_range;
    u16 density_base;
    u16 density_range;
    i16 on_duration_base;
    i16 on_duration_range;
};
static_assert(sizeof(particle_system_phase) == 12);

// "particle system", 128 bytes, big-endian in its tag ('part').
struct particle_system_definition {
    u32 flags;
    tag sprite_tag;                  // 4, required
    i32 near_distance;               // 8
    i32 fade_distance;               // 12
    i32 far_distance;                // 16
    i16 carried_20;
    i16 maximum_particle_count;      // 22
    i16 carried_24[2];
    i32 velocity[3];                 // 28, 8.8 per tick, stored × 256
    i32 velocity_range[3];           // 40
    i16 west_density;                // 52, 256 = 1.0
    i16 east_density;
    i16 north_density;               // 56
    i16 south_density;
    particle_system_phase phases[2]; // 60
    tag ambient_sound_tag;           // 84, 0 or -1 none
    tag local_group_tag;             // 88, 0 or -1 none
    i16 carried_92;
    i16 appear_height;               // 94
    i16 recycle_height;              // 96
    i16 carried_98[2];
    u8 carried_102[20];
    // Run-time.
    i16 sprite_index;                // 122
    i16 ambient_sound_index;         // 124
    i16 local_group_index;           // 126
};
static_assert(sizeof(particle_system_definition) == 128);

inline constexpr byte_swap_code particle_system_definition_descriptor[] = {BYTE_SWAP_GROUP, 1,
    BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_GROUP, 6, BYTE_SWAP_4, BYTE_SWAP_END, BYTE_SWAP_GROUP, 4, BYTE_SWAP_2, BYTE_SWAP_END,
    BYTE_SWAP_GROUP, 12, BYTE_SWAP_2, BYTE_SWAP_END, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_GROUP, 5, BYTE_SWAP_2,
    BYTE_SWAP_END, 20, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<particle_system_definition>(particle_system_definition_descriptor));

// "particle system" ('part', version 1, one definition of 128 bytes).
extern definition_group particle_system_definitions;
i32 postprocess_particle_system_definition(definition_group *group, i16 index, tag_handle handle, void *definition);

// The run-time state the tick advances.
struct particle_system_state {
    u16 phase;               // 0 or 1
    i32 timer;               // ticks left in the current state
    u32 on;
    i32 transition_length;   // ticks of the ease toward the target
    u16 previous_density;
    u16 target_density;
    u16 multiplier;          // 8.8, 256 = 1.0
    i16 local_group;         // -1 none
    i32 box_size;
};

// Start-up: allocates the group.
void initialize_particle_systems();
// New map: 1 when the map's system (tag, -1 none) runs.
i32 initialize_particle_systems_for_new_map(tag particle_system_tag);
void dispose_particle_systems();

// Per tick: the on/off rhythm; draws only the global generator.
void update_particle_system();

// The weather's particle density at the point, 0..65535; 0 without a system
// or with its flag 0x2. Draws nothing from either generator.
u16 get_particle_density_at_point(const world_point3d *point);

// The running system's definition and state; none without a system.
const particle_system_definition *get_particle_system_definition();
const particle_system_state *get_particle_system_state();

// Map action 'part': 'swit' switches the state now, 'mult' (1.0 = 65536) sets
// the multiplier; 2 when either was given, else 0.
i32 map_action_particle_system(i16 action);
