// Units: the `monster_data` records of the data array "monster".
#pragma once

#include "foundation/basic_types.h"

struct marker_data;
struct marker_palette_entry;
#include "foundation/data_arrays.h"
#include "foundation/maths.h"

constexpr i16 MAXIMUM_MONSTERS = 400;
constexpr i32 MAXIMUM_MONSTER_WAYPOINTS = 16;

// `monster_action` values of the action byte.
enum monster_action : i8 {
    monster_action_idle = 1,
    monster_action_celebrate = 2,
    monster_action_taunt = 3,
    monster_action_move = 4,
    monster_action_turn = 5,
    monster_action_engage = 6,
    monster_action_aim = 7,
    monster_action_attack = 8,
    monster_action_dodge = 9,
    monster_action_pick_up = 10,
    monster_action_activate = 11,
    monster_action_deactivate = 12,
    monster_action_down = 13,
    monster_action_stunned = 14,
    monster_action_dead = 15,
    monster_action_knocked_flat = 16,
    monster_action_flinch = 17,
};

// `flags` bits read by the command filter.
constexpr u32 MONSTER_FLAG_PLAYER_ORDERED = 0x8000000;
constexpr u32 MONSTER_FLAG_MARKER_PALETTE_1 = 0x10000000;
constexpr u32 MONSTER_FLAG_OUT_OF_PLAY = 0x40000000;
// `flags2` bits read by the command filter.
constexpr u32 MONSTER_FLAG2_TIMED_EFFECT = 0x100;
constexpr u32 MONSTER_FLAG2_BROKEN = 0x4000;

// Lives only in memory.
struct monster_data {
    u16 identifier;
    u8 battles_survived;
    u8 name_index;
    u32 flags;
    i8 definition_index;
    u16 unit_index;
    angle final_facing;
    u8 terrain;
    u8 steering_countdown;
    u16 impassable_terrain;
    i8 team;
    i8 owner;
    i8 action;
    u8 action_parameter;
    i8 ammunition;
    angle wanted_facing;
    i16 action_counter;
    i16 path;
    i16 goal_distance;
    u8 waypoint_count;
    u8 waypoint_index;
    world_point2d waypoints[MAXIMUM_MONSTER_WAYPOINTS];
    world_point2d goal;
    u32 flags2;
    i16 target;
    i16 action_timer;
    i16 shot_time;
    angle attack_aim;
    i16 shot_speed;
    i16 carried_object;
    world_point2d attack_location;
    i16 attack_location_height;
    char name[24];
    u8 experience;
    u8 damage_immunity_timer;
    i16 last_attacker;
    i16 order_object;
    i16 order_object_identifier;
    i16 success_action;
    i16 object;
    i16 artifact;
    u32 ambient_action;
    i16 energy;
    i16 speed;
    u16 formation_identifier;
    i16 effect_timer;
    i16 effect_group;
    i16 order_source;  // source of the last order naming the unit: -1 the queue, else the direct order's
};

// The data array "monster" (MAXIMUM_MONSTERS elements, with identifiers).
extern data_array monster_data_array;

// One tick of every unit.
void update_monsters();

// Kills every unit of the team.
void kill_all_monsters_of_team(i16 team);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_monsters();
void initialize_monsters_for_new_map();
void dispose_monsters();
void preload_monster_animations();

// The "Unit" marker type's procedures: the palette entry's unit definition,
// and a unit made from its marker (index written back; -1 when none).
void unit_marker_palette_proc(marker_palette_entry *entry);
i16 new_monster(marker_data *marker);

// Marks what the unit's definition and colour permutation use, for preloading.
void mark_monster_object_dependencies(i16 monster_index);
