#include "interface/camera_transitions.h"

// Nothing to do until the module is built.
void update_camera_transitions() {}
void update_camera_map_action_if_active() {}

static u32 camera_transition_flags = 0;

u32 get_camera_transition_flags()
{
    return camera_transition_flags;
}

void set_camera_transition_flags(u32 flags)
{
    camera_transition_flags = flags;
}

// Least behaviour until the module is built.
void initialize_camera_transitions_for_new_map() {}
void dispose_camera_transitions() {}
void move_object_watching_camera_if_active() {}
