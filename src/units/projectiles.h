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
