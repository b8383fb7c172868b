// Local projectile groups and their physics: visual particles advanced per drawn frame.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/data_arrays.h"
#include "foundation/maths.h"
#include "foundation/tag_file_formats.h"

struct marker_data;
struct marker_palette_entry;

// 64 bytes, big-endian in its tag ('phys'): a kind and its parameter block,
// whose layout (and swapping) depends on the kind.
struct local_physics_definition {
    i16 kind;  // 0 linear, 1 cylindrical, 2 spherical spring, 3 point attractor, 4 converging, 5 explosive gas
    u8 unused_2[2];
    u8 block[60];
};
static_assert(sizeof(local_physics_definition) == 64);
constexpr i16 NUMBER_OF_LOCAL_PHYSICS_KINDS = 6;

// "local physics": the kind only; the block is swapped by its kind's descriptor.
inline constexpr byte_swap_code local_physics_definition_descriptor[] = {-100, 1, -2, 2, 60, -101};
static_assert(byte_swap_descriptor_covers<local_physics_definition>(local_physics_definition_descriptor));

// The parameter blocks by kind (60 bytes each).
inline constexpr byte_swap_code linear_physics_descriptor[] = {-100, 1, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4,
    -4, -4, 8, -101};
inline constexpr byte_swap_code cylindrical_physics_descriptor[] = {-100, 1, -4, -2, -2, -2, -2, -4, -4, -4, 36,
    -101};
inline constexpr byte_swap_code spherical_spring_physics_descriptor[] = {-100, 1, -4, -2, -2, -4, 48, -101};
inline constexpr byte_swap_code point_attractor_physics_descriptor[] = {-100, 1, -4, -4, -4, -4, -2, 42, -101};
inline constexpr byte_swap_code converging_physics_descriptor[] = {-100, 1, -4, -2, -2, -2, -2, 48, -101};
inline constexpr byte_swap_code explosive_gas_physics_descriptor[] = {-100, 1, -4, -4, -4, -4, -4, -4, -4, -2, 30,
    -101};
static_assert(byte_swap_descriptor_size(linear_physics_descriptor) == 60);
static_assert(byte_swap_descriptor_size(cylindrical_physics_descriptor) == 60);
static_assert(byte_swap_descriptor_size(spherical_spring_physics_descriptor) == 60);
static_assert(byte_swap_descriptor_size(point_attractor_physics_descriptor) == 60);
static_assert(byte_swap_descriptor_size(converging_physics_descriptor) == 60);
static_assert(byte_swap_descriptor_size(explosive_gas_physics_descriptor) == 60);

// "local physics" ('phys', version 1, 128 definitions of 64 bytes).
struct definition_group;
extern definition_group local_physics_definitions;
// Swaps the block by its kind; another kind is left as it is and acts as no physics.
i32 byte_swap_local_physics(definition_group *group, i16 index, tag_handle handle, void *record);

// 128 bytes, big-endian in its tag ('lpgr').
struct local_projectile_group_definition {
    u32 flags;
    tag appearance_tag;                 // 'core' reference, skeletal model (bit 28) or sprite type (bit 30)
    tag physics_tag;                    // -1 none
    i16 model_animation;
    i16 carried_14;
    i16 particle_value_base, particle_value_range;  // 16
    i16 carried_20[2];
    i16 target_count_base, target_count_range;      // 24
    i32 speed_base, speed_range;                    // 28: also the start radius
    i32 life_base, life_range;                      // 36: ticks
    i16 carried_44;
    i16 height;                                     // 46
    i16 fade_in_base, fade_in_range;                // 48
    i16 ending_base, ending_range;                  // 52
    i32 active_base, active_range;                  // 56
    i16 rise_speed, rise_acceleration;              // 64
    i16 fade_in_delay_base, fade_in_delay_range;    // 68
    u8 carried_72[8];
    tag chain_tag;                                  // 80 (bit 29)
    tag light_tag;                                  // 84 'loli'; 0 or -1 none
    u8 carried_88[28];
    // Run-time, 116.
    i16 appearance_index;
    i16 collection_reference_index;
    i16 unused_120;
    i16 physics_index;
    i16 chain_index;
    i16 light_index;
};
static_assert(sizeof(local_projectile_group_definition) == 128);

// "local proj group"
inline constexpr byte_swap_code local_projectile_group_definition_descriptor[] = {-100, 1, -4, -4, -4, -2, -2, -2,
    -2, -2, -2, -2, -2, -4, -4, -4, -4, -2, -2, -2, -2, -2, -2, -4, -4, -2, -2, -2, -2, 8, -4, -4, 28, 12, -101};
static_assert(byte_swap_descriptor_covers<local_projectile_group_definition>(
    local_projectile_group_definition_descriptor));

// Group flags.
constexpr u32 LPG_DEATH_LOWERS_TARGET = 1u << 0;
constexpr u32 LPG_WIND = 1u << 1;
constexpr u32 LPG_DIE_BELOW_TERRAIN = 1u << 2;
constexpr u32 LPG_AGE_WITH_LIFE = 1u << 3;
constexpr u32 LPG_AGE = 1u << 4;
constexpr u32 LPG_NOT_ANIMATED = 1u << 5;
constexpr u32 LPG_FADE_IN = 1u << 6;
constexpr u32 LPG_TIMED = 1u << 7;
constexpr u32 LPG_ENDING = 1u << 8;
constexpr u32 LPG_FADE_IN_OPACITY = 1u << 9;
constexpr u32 LPG_FADE_IN_COUNT = 1u << 10;
constexpr u32 LPG_LOADED = 1u << 11;
constexpr u32 LPG_PARTICLES_FOLLOW = 1u << 12;
constexpr u32 LPG_ENDING_OPACITY = 1u << 13;
constexpr u32 LPG_ENDING_COUNT = 1u << 14;
constexpr u32 LPG_ENDING_DROPS_COUNT = 1u << 15;
constexpr u32 LPG_UNTIL_EMPTY = 1u << 16;
constexpr u32 LPG_FADE_IN_DELAY = 1u << 17;
constexpr u32 LPG_FADE_IN_SIZE = 1u << 18;
constexpr u32 LPG_ENDING_SIZE = 1u << 19;
constexpr u32 LPG_FOLLOW_BY_OFFSET = 1u << 20;
constexpr u32 LPG_EVEN_SPREAD = 1u << 21;
constexpr u32 LPG_ONE_AT_A_TIME = 1u << 23;
constexpr u32 LPG_EACH_TICK = 1u << 26;
constexpr u32 LPG_MODEL_COLORS = 1u << 27;
constexpr u32 LPG_SKELMODEL = 1u << 28;
constexpr u32 LPG_CHAIN = 1u << 29;
constexpr u32 LPG_SPRITE = 1u << 30;

enum local_projectile_group_state : u16 { lpg_starting = 0, lpg_active = 1, lpg_ending = 2 };

constexpr i16 MAXIMUM_LOCAL_PROJECTILE_GROUPS = 1024;

// Element of "local proj grps"; memory only.
struct local_projectile_group {
    u16 identifier;
    u16 flags;                          // from the creation record; 4: a networked owner
    i16 definition;
    u16 target_count, live_count;
    i16 first_particle;
    world_point3d point;
    i32 active_time_left;
    i16 fade_in_delay, fade_in_duration, ending_duration;
    u16 word;
    i16 followed_object;
    u16 followed_identifier;
    i16 copied_radius, copied_lower, copied_upper;  // radius 0xFFFF: none
    u8 unused_46[2];
    world_point3d copied_point;
    u16 particle_value;
    u16 opacity;                        // 0xFFFF full
    angle facing;
    i16 model_instance;
    u16 model_identifier;
    i16 attachment_point;
    i16 previous_on_model, next_on_model;
    i16 rise_height, rise_speed;
    u16 largest_reach;
    u8 colors[4];
    // This frame's opacity (0xFFFF full) and size (0..255, 255 full) from the
    // state machine, which the drawing of its particles takes.
    u16 frame_opacity;
    u16 frame_size;
    u8 runtime_90[28];
    u16 state;
    i16 state_timer;
    i16 next_in_chain, previous_in_chain;
    i16 light;
};
static_assert(sizeof(local_projectile_group) == 128);

// "local proj group" ('lpgr', version 1, 128 definitions of 128 bytes).
struct definition_group;
extern definition_group local_projectile_group_definitions;
extern data_array local_projectile_group_data_array;
i32 postprocess_local_projectile_group_definition(definition_group *group, i16 index, tag_handle handle,
    void *record);

// What the state machine asks of this frame's drawing and emission.
struct local_projectile_group_frame {
    u16 opacity;
    u16 count;
    u16 size;      // 0..255, 255 full
    bool deleted;  // the group is gone
};
local_projectile_group_frame update_local_projectile_group_state(i16 group, i16 ticks);

void initialize_local_projectile_groups();
void initialize_local_projectile_groups_for_new_map();
void dispose_local_projectile_groups();
void update_local_projectile_groups_without_drawing(i16 ticks);

// The "local projectile group" marker type's procedures.
void local_projectile_group_marker_palette_proc(marker_palette_entry *entry);
i16 place_local_projectile_group_marker(marker_data *marker);
// Map action 'lpgr': starts the listed markers' groups ('__on'), sets their
// opacity ('opac') or stops them ('_off'); always done (2).
i32 map_action_local_projectile_group(i16 action);

#include "foundation/maths.h"

// Group creation record.
struct local_projectile_group_spec {
    i16 definition;
    u16 flags;
    world_point3d point;
    u8 unused_16[8];
    i16 followed_object;
    u16 followed_identifier;
    i16 copied_object;
    u16 copied_identifier;
    u16 opacity;                        // 0xFFFF full; 0, as a zeroed record gives, full too
    angle facing;
    u16 word;
    u8 unused_38[2];
};
static_assert(sizeof(local_projectile_group_spec) == 40);

i16 new_local_projectile_group(const local_projectile_group_spec *spec);
void attach_local_projectile_group_to_skelmodel(i16 group, i16 instance, i16 attachment_point);
void detach_local_projectile_group_from_skelmodel(i16 group);
// Puts it and the groups chained behind it into their ending; their lights fade out in the world.
void stop_local_projectile_group(i16 group);
void delete_local_projectile_group(i16 group);
// On the group and the groups chained behind it.
void set_local_projectile_group_opacity(i16 group, u16 opacity);
void set_local_projectile_group_target_count(i16 group, u16 count);
// The live group, nullptr for an index out of range or not in use.
local_projectile_group *get_local_projectile_group(i16 group);
// The next group on the same instance's list, -1 at the end.
i16 get_next_skelmodel_local_projectile_group(i16 group);
// Sets flag 4 on the group and on the groups chained behind it.
void mark_local_projectile_group_chain(i16 group);
// Marks what a group definition needs: its model and its chained group.
void mark_local_projectile_group_dependencies(i16 definition, i32 argument);

// Per drawn frame (the frame's draw_local_projectile_groups): advances every
// live group by the ticks the frame covers (0..15, clamped). Sprite particles
// are placed and tinted by their group's opacity, colours and size for the
// sprite pass; model particles wait for the renderer to queue them
// (`for_each_local_projectile_model`).
void step_local_projectile_groups(i16 ticks_covered);

// A model particle as the renderer queues it.
struct local_projectile_model {
    i16 instance;
    world_point3d position;
    u16 opacity;  // the group's this frame, 0xFFFF full
    bool only_where_seen;  // a networked owner's: drawn only where the local player sees
};
typedef void (*local_projectile_model_procedure)(const local_projectile_model &model, void *context);
// Each live particle with a model, group by group.
void for_each_local_projectile_model(local_projectile_model_procedure visit, void *context);
// Where a particle is and which way it faces, for posing its model; false
// when no such particle lives.
bool get_local_projectile_placement(i16 particle, world_point3d *position, angle *facing);
