// Local projectile groups and their physics: visual particles advanced per drawn frame.
#pragma once

#include "foundation/basic_types.h"

void initialize_local_projectile_groups();
void initialize_local_projectile_groups_for_new_map();
void dispose_local_projectile_groups();
void update_local_projectile_groups_without_drawing(i16 ticks);
