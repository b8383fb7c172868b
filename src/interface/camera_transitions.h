// Camera transitions and the scripted camera.
#pragma once

#include "platform/basic_types.h"
#include "core/simulation_hooks.h"
#include "foundation/maths.h"

void update_camera_transitions();
void update_camera_map_action_if_active();

// The camera-transition flag word's bits are the simulation's (core/simulation_hooks.h).
// The game option that starts each map with the object-watching camera.
constexpr u32 GAME_OPTION_OBJECT_WATCHING_CAMERA = 0x400;
u32 get_camera_transition_flags();
void set_camera_transition_flags(u32 flags);


// A camera path: at each point's time (in input frames since the path began)
// the camera stands at its start plus the point's offset from the first point,
// 512 world units to the unit.
struct camera_path_point {
    f32 time;
    f32 x, y, z;
    u32 further[2];
};
static_assert(sizeof(camera_path_point) == 24);

// Copies the points and makes the path drive the camera from the next tick
// (the flag word becomes 0x8). Nothing without points.
void begin_camera_path(const camera_path_point *points, i32 count);
// Clears 0x8 and frees the path.
void end_camera_path();

// Hooks called by the shell and the module lifecycle. A new map starts with no
// path and a reset watching camera, watching when the game options ask for it.
void initialize_camera_transitions_for_new_map();
void dispose_camera_transitions();
void move_object_watching_camera_if_active();
