// The map's particle system (rain, snow).
#pragma once

#include "foundation/basic_types.h"

struct render_view;

// Only the on/off state and density change per tick.
void update_particle_system();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_particle_systems();
void initialize_particle_systems_for_new_map(tag particle_system_tag);
void dispose_particle_systems();

// Per drawn frame: moves and draws the map's particle system. Least
// behaviour until the particle system is built: nothing is drawn.
void draw_particle_system(const render_view *view);
