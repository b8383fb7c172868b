#include "interface/observer.h"

#include "render/frame.h"

// Least behaviour until the module is built.
void initialize_observer() {}
bool initialize_observer_for_new_map(tag) { return true; }
void dispose_observer() {}
// Only the ticks the frame covers until the camera is built; with no bitmap
// to draw into, the renderer draws no world.
void build_observer_view(render_view *view, i16 elapsed)
{
    if (view) view->elapsed_ticks = elapsed;
}
static observer_camera camera = {0, 0, 0, 0, 0, 0};

observer_camera *get_observer_camera() { return &camera; }

world_point3d get_observer_listener() { return {camera.x, camera.y, camera.z}; }

void get_observer_position(observer_position *position)
{
    if (position) *position = {camera.x, camera.y, camera.facing, 0};
}

void set_observer_position(const observer_position *position)
{
    if (!position) return;
    camera.x = position->x;
    camera.y = position->y;
    camera.facing = position->facing;
}

i32 get_observer_zoom() { return camera.zoom; }

static observer_shake_request last_shake = {0, 0, 0, 0};

void start_observer_shake(i16 kind, i32 magnitude, i32 duration)
{
    last_shake = {kind, magnitude, duration, last_shake.count + 1};
}

const observer_shake_request *get_last_observer_shake() { return &last_shake; }
