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
