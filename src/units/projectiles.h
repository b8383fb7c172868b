// Projectiles in flight.
#pragma once

#include "foundation/basic_types.h"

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

// A projectile from the record; -1 when none can be made. Least behaviour
// until projectiles are built: none is made; the record goes to the observer
// that tests may set (none by default).
i16 new_projectile(const projectile_spec *spec);
void set_stand_in_projectile_observer(void (*observer)(const projectile_spec *spec));
