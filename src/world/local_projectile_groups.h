// Local projectile groups and their physics: visual particles advanced per drawn frame.
#pragma once

#include "foundation/basic_types.h"

struct marker_data;
struct marker_palette_entry;

void initialize_local_projectile_groups();
void initialize_local_projectile_groups_for_new_map();
void dispose_local_projectile_groups();
void update_local_projectile_groups_without_drawing(i16 ticks);

// The "local projectile group" marker type's procedures.
void local_projectile_group_marker_palette_proc(marker_palette_entry *entry);
i16 place_local_projectile_group_marker(marker_data *marker);
