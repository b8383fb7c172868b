#include "world/particle_systems.h"

// Nothing to do until the module is built.
void update_particle_system() {}

// Least behaviour until the module is built.
void initialize_particle_systems() {}
void initialize_particle_systems_for_new_map(tag) {}
void dispose_particle_systems() {}

void draw_particle_system(const render_view *) {}
