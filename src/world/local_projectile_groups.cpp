#include "world/local_projectile_groups.h"

// Least behaviour until the module is built.
void initialize_local_projectile_groups() {}
void initialize_local_projectile_groups_for_new_map() {}
void dispose_local_projectile_groups() {}
void update_local_projectile_groups_without_drawing(i16) {}

// No group is placed until the module is built.
void local_projectile_group_marker_palette_proc(marker_palette_entry *) {}
i16 place_local_projectile_group_marker(marker_data *) { return NONE; }

i16 new_local_projectile_group(const local_projectile_group_spec *) { return -1; }
void attach_local_projectile_group_to_skelmodel(i16, i16, i16) {}
void detach_local_projectile_group_from_skelmodel(i16) {}
void stop_local_projectile_group(i16) {}
i16 get_next_skelmodel_local_projectile_group(i16) { return -1; }
void mark_local_projectile_group_chain(i16) {}
