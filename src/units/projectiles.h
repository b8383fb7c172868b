// Projectiles in flight.
#pragma once

#include "platform/basic_types.h"
#include "foundation/data_arrays.h"

struct marker_data;
struct marker_palette_entry;

void update_projectiles();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_projectiles();
void initialize_projectiles_for_new_map();
void dispose_projectiles();

// The "projectile" marker type's procedures.
void projectile_marker_palette_proc(marker_palette_entry *entry);
i16 projectile_marker_placement_proc(marker_data *marker);

// Marks what the projectile's definition uses, with the colour permutation of its owner.
void mark_projectile_object_dependencies(i16 projectile_index);
// Marks what a projectile definition uses (-1 nothing); argument: a colour-variant list or 0.
void mark_projectile_dependencies(i16 projectile_definition_index, i32 argument);
// Whether the projectile's definition keeps it from dying of damage (its flag 0x20000).
bool projectile_survives_damage(i16 projectile_index);

struct damage_definition;
struct damage_origin;
// Damage dealt to a projectile's object (flying or resting).
void damage_projectile(const damage_definition *damage, damage_origin *origin, i16 object_index);

#include "foundation/maths.h"

constexpr u16 PROJECTILE_SPEC_REUSE_MODEL = 0x20;
constexpr u16 PROJECTILE_SPEC_START_SPENT = 0x40;

// Projectile creation record, filled by callers.
struct projectile_spec {
    i16 definition;
    u16 flags;
    world_point3d position;
    world_vector3d velocity;
    i16 orientation[5];  // ground clearance, facing, pitch, roll, spare
    u16 damage_word;
    i16 owner;           // monster or -1
    i16 source_projectile;
    i16 source_object;
    i16 target;
    u8 unused_42[2];
    world_point3d target_point;
    u16 model;
    u16 model_identifier;
    u32 color;
};
static_assert(sizeof(projectile_spec) == 64);

// A projectile from the record; -1 when none can be made (then nothing is left behind).
i16 new_projectile(const projectile_spec *spec);
// Tests may watch every creation record handed to new_projectile (none by default).
void set_stand_in_projectile_observer(void (*observer)(const projectile_spec *spec));

constexpr i16 MAXIMUM_PROJECTILES = 8192;

// projectile_data flags
constexpr u16 PROJECTILE_DETONATING = 0x1;
constexpr u16 PROJECTILE_DORMANT = 0x2;
constexpr u16 PROJECTILE_TRAIL_A = 0x4;
constexpr u16 PROJECTILE_TRAIL_B = 0x8;
constexpr u16 PROJECTILE_HAS_TARGET_POINT = 0x10;

// Element of the data array "projectile"; memory only.
struct projectile_data {
    u16 identifier;
    u16 flags;
    i16 definition;          // -1 for an object holder
    i16 object;
    i16 target;              // monster, -1 none
    u16 owner_unit_type;     // unit_index of the unit that fired it, 0xFFFF none
    i16 owner;               // monster, -1 none
    u16 damage_word;
    i16 trail_counter;
    i16 trail_count;
    i16 lifetime;            // ticks left; 0 no limit
    u16 trail_chance;
    u16 density;
    i16 delay;
    world_point2d mark_point;
    i16 lightning;
    u16 lightning_identifier;
    world_point3d target_point;
    i16 launch_group;
    u8 unused_54[2];
    i32 horizontal_speed;
    i32 closest_distance;    // -1 before the first measure
};
static_assert(sizeof(projectile_data) == 64);

extern data_array projectile_data_array;
// The live projectile; none for a free slot or an index out of range.
projectile_data *get_projectile(i16 projectile_index);

// projectile_group_spawn flags
constexpr u32 SPAWN_USES_VELOCITY = 0x1;
constexpr u32 SPAWN_AT_POINT = 0x2;
constexpr u32 SPAWN_TRAIL_A = 0x4;
constexpr u32 SPAWN_TRAIL_B = 0x8;
constexpr u32 SPAWN_DORMANT = 0x10;
constexpr u32 SPAWN_CLASS_8_DETONATES = 0x20;
constexpr u32 SPAWN_RANDOM_DELAY = 0x80;
constexpr u32 SPAWN_SKIPS_STAINS = 0x100;
constexpr u32 SPAWN_PASSES_MODEL = 0x200;
constexpr u32 SPAWN_SPENT = 0x400;

struct projectile_group_spawn {
    u32 flags;
    i16 definition;          // projectile group
    i16 color_source_object;
    i16 object;
    i16 owner;
    world_point3d point;
    i32 speed;
    world_vector3d velocity;
    u16 model;
    u16 model_identifier;
    u32 color;
};

void new_projectile_group(const projectile_group_spawn *spawn);
i16 new_projectile_group_element(const projectile_group_spawn *spawn, i16 height_base, i16 height_range,
    i16 projectile_definition, u32 part_flags, bool skip_stains);

// Ends a projectile: damage, its detonation group and marks. point may be
// none (the object's centre); hit_object -1 none; keep leaves it flying.
void detonate_projectile(const world_point3d *point, i16 strength, i16 projectile_index, i16 hit_object, bool keep);
void fizzle_projectile(i16 projectile_index);
void settle_projectile(i16 projectile_index);
i16 relaunch_resting_projectile(i16 object_index, u16 owner_word);
// An object holder for a unit leaving the map; its index or -1.
i16 new_inert_projectile(bool flag, i16 object_index, i16 delay, i16 transfer_period);
void release_projectile_owner(i16 projectile_index);
i16 find_nearest_unit_for_projectile(const world_point3d *point, i16 radius);
void steer_guided_projectile(i16 projectile_index);
// One tick of a bolt's projectile: its object is aimed at the bolt's end and
// moves; the contact flags, the object hit (-1 none) and whether it detonates.
u32 update_lightning_projectile(i16 projectile_index, i16 *hit_object, bool *detonate);
// Unit event callback: the unit no longer owns or is aimed at by any projectile.
void projectile_monster_event(i16 monster_index, i32 argument);
// The alternative trail projectiles ('indc' A, 'inst' B), -1 when missing.
i16 get_alternative_trail_projectile(i32 which);
