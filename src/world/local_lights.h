// Local lights: short-lived lights attached to objects and points.
#pragma once

#include "foundation/basic_types.h"

void update_local_lights();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_local_lights();
void initialize_local_lights_for_new_map();
void dispose_local_lights();

// Services the skeletal models call; least behaviour until local lights are
// built: no light is ever made, so no model carries one.
i16 new_local_light(i16 definition);
void attach_local_light_to_skelmodel(i16 light, i16 instance, i16 attachment_point);
// Detaches the light, sets it fading and hands it to the free-standing lights.
void release_local_light_to_world(i16 light);
// The next light on the same instance's list, -1 at the end.
i16 get_next_skelmodel_local_light(i16 light);
// The reach of the light's definition, 0..32767.
i16 get_local_light_radius(i16 light);

// Renderer side, per drawn frame: forget last frame's applied lights, then
// apply the free-standing ones. Least behaviour until local lights are built.
void reset_frame_local_lights();
void apply_world_local_lights();
