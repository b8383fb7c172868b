// Drawing the map's particle system: the drawn particles, their sprites and
// the ambient sound they make.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

struct render_view;

// New map: the particles forgotten (the sprite pool was emptied with them).
void forget_drawn_particles();
// The particles' sprites deleted.
void delete_drawn_particles();

// The system's ambient sound and its volume (live particles × 256 / maximum);
// false without a system or a sound.
bool get_particle_system_sound(const world_point3d *listener, i16 *sound, i16 *volume);

// Per drawn frame: makes the particles the density at the camera asks for,
// moves them by the frame's ticks and lists their sprites for drawing; only
// the local generator is drawn.
void draw_particle_system(const render_view *view);
