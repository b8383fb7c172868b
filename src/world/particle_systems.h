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

#include "foundation/maths.h"

// The weather's particle density at the point, 0..65535. Least behaviour
// until particle systems are built: 0. Draws nothing from either generator.
u16 get_particle_density_at_point(const world_point3d *point);

// Per drawn frame: moves and draws the map's particle system. Least
// behaviour until the particle system is built: nothing is drawn.
void draw_particle_system(const render_view *view);
