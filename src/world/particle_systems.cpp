#include "world/particle_systems.h"

// Nothing to do until the module is built.
void update_particle_system() {}

// Least behaviour until the module is built.
void initialize_particle_systems() {}
void initialize_particle_systems_for_new_map(tag) {}
void dispose_particle_systems() {}

u16 get_particle_density_at_point(const world_point3d *) { return 0; }

void draw_particle_system(const render_view *) {}
