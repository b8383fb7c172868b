#include "units/projectiles.h"

// Nothing to do until the module is built.
void update_projectiles() {}

// Least behaviour until the module is built.
void initialize_projectiles() {}
void initialize_projectiles_for_new_map() {}
void dispose_projectiles() {}

// No projectile is placed until the module is built.
void projectile_marker_palette_proc(marker_palette_entry *) {}
i16 projectile_marker_placement_proc(marker_data *) { return NONE; }

// Nothing is marked until the module is built.
void mark_projectile_object_dependencies(i16) {}
void mark_projectile_dependencies(i16, i32) {}
bool projectile_survives_damage(i16) { return false; }

i16 new_projectile(const projectile_spec *) { return -1; }
