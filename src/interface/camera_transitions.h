// Camera transitions and the scripted camera.
#pragma once

#include "foundation/basic_types.h"

void update_camera_transitions();
void update_camera_map_action_if_active();

// The camera-transition flag word; 0x4 the object-watching camera is on.
u32 get_camera_transition_flags();
void set_camera_transition_flags(u32 flags);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_camera_transitions_for_new_map();
void dispose_camera_transitions();
void move_object_watching_camera_if_active();
