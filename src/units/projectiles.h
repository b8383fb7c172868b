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
