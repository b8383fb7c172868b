#include "world/local_projectile_groups.h"

// Least behaviour until the module is built.
void initialize_local_projectile_groups() {}
void initialize_local_projectile_groups_for_new_map() {}
void dispose_local_projectile_groups() {}
void update_local_projectile_groups_without_drawing(i16) {}

// No group is placed until the module is built.
void local_projectile_group_marker_palette_proc(marker_palette_entry *) {}
i16 place_local_projectile_group_marker(marker_data *) { return NONE; }
