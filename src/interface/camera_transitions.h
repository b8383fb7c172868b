// Camera transitions and the scripted camera.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/maths.h"

void update_camera_transitions();
void update_camera_map_action_if_active();

// The camera-transition flag word: 0x2 a scripted camera move drives the
// camera, 0x4 the object-watching camera is on.
constexpr u32 CAMERA_TRANSITION_SCRIPTED = 0x2;
constexpr u32 CAMERA_TRANSITION_WATCHING = 0x4;
u32 get_camera_transition_flags();
void set_camera_transition_flags(u32 flags);

// The point `distance` from `from` toward `to` in x and y (past `to` when the
// distance is longer), at `to`'s height; `to` itself when the two coincide in x and y.
void move_point_toward(const world_point3d &from, i32 distance, const world_point3d &to, world_point3d *out);

// Hooks called by the shell and the module lifecycle. A new map starts with no
// camera move and a reset watching camera; the camera path waits for the camera screens.
void initialize_camera_transitions_for_new_map();
void dispose_camera_transitions();
void move_object_watching_camera_if_active();
