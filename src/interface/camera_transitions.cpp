#include "interface/camera_transitions.h"

#include "map_actions/camera_actions.h"
#include "world/object_watching_camera.h"

static u32 camera_transition_flags = 0;

void update_camera_transitions()
{
    if (camera_transition_flags & CAMERA_TRANSITION_WATCHING) update_object_watching_camera();
    // The camera path (0x8) waits for the camera screens.
}

void update_camera_map_action_if_active()
{
    if (camera_transition_flags & CAMERA_TRANSITION_SCRIPTED) update_camera_map_action();
}

u32 get_camera_transition_flags()
{
    return camera_transition_flags;
}

void set_camera_transition_flags(u32 flags)
{
    camera_transition_flags = flags;
}

void initialize_camera_transitions_for_new_map()
{
    camera_transition_flags = 0;
    reset_object_watching_camera();
}

void dispose_camera_transitions()
{
    camera_transition_flags = 0;
}

void move_object_watching_camera_if_active()
{
    if (camera_transition_flags & CAMERA_TRANSITION_WATCHING) move_object_watching_camera();
}

void move_point_toward(const world_point3d &from, i32 distance, const world_point3d &to, world_point3d *out)
{
    const i64 dx = i64(to.x) - from.x, dy = i64(to.y) - from.y;
    const i64 gap = i64(isqrt64(u64(dx * dx + dy * dy)));
    if (gap == 0) {
        *out = to;
        return;
    }
    *out = {i32(from.x + dx * distance / gap), i32(from.y + dy * distance / gap), to.z};
}
