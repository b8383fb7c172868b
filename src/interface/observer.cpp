#include "interface/observer.h"

#include "render/frame.h"

#include "foundation/maths.h"

// The camera the player looks through; the listener hears from it once this
// map has placed it.
static observer_camera camera = {0, 0, 0, 0, 0, 0};
static bool camera_placed = false;

// Least behaviour until the module is built.
void initialize_observer() {}
bool initialize_observer_for_new_map(tag)
{
    camera = {};
    camera_placed = false;
    return true;
}
void dispose_observer() { camera_placed = false; }
// Only the ticks the frame covers until the camera is built; with no bitmap
// to draw into, the renderer draws no world.
void build_observer_view(render_view *view, i16 elapsed)
{
    if (view) view->elapsed_ticks = elapsed;
}
observer_camera *get_observer_camera() { return &camera; }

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
    camera_placed = true;
}

bool get_observer_listener(world_point3d *listener)
{
    if (!camera_placed || !listener) return false;
    *listener = {camera.x, camera.y, camera.z};
    return true;
}

i32 get_observer_zoom() { return camera.zoom; }

static observer_shake_request last_shake = {0, 0, 0, 0};

void start_observer_shake(i16 kind, i32 magnitude, i32 duration)
{
    last_shake = {kind, magnitude, duration, last_shake.count + 1};
}

const observer_shake_request *get_last_observer_shake() { return &last_shake; }
