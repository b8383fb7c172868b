#include "interface/observer.h"

#include "render/frame.h"
#include "render/screen.h"
#include "world/mesh.h"
#include "world/terrain.h"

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
// The least camera: the whole screen at a 70-degree field of view, from the
// camera record once the map has placed it; before that, and for the height
// and pitch a placing leaves unset, high over the map's centre looking down.
void build_observer_view(render_view *view, i16 elapsed)
{
    if (!view) return;
    constexpr i32 HEIGHT_OVER_GROUND = 6144;
    constexpr i16 LOOKING_DOWN = -8192;
    view->elapsed_ticks = elapsed;
    view->destination = get_screen_bitmap();
    view->flags = 0;
    view->field_of_view = 70.0f;
    view->scale[0] = view->scale[1] = 1.0f;
    view->centre_offset[0] = view->centre_offset[1] = 0.0f;
    i32 x = get_mesh_width() * 512 / 2, y = get_mesh_height() * 512 / 2;
    u16 facing = 0;
    i16 pitch = LOOKING_DOWN;
    i32 z = 0;
    bool height_known = false;
    if (camera_placed) {
        x = camera.x;
        y = camera.y;
        facing = camera.facing;
        if (camera.z != 0) {
            z = camera.z;
            height_known = true;
        }
        if (camera.pitch != 0) pitch = camera.pitch;
    }
    if (!height_known) z = (mesh_is_loaded() ? mesh_height_at_point(x, y, HEIGHT_MODE_GROUND) : 0) + HEIGHT_OVER_GROUND;
    view->camera = {x, y, z};
    view->angles[VIEW_FACING] = angle(facing);
    view->angles[VIEW_ELEVATION] = angle(pitch);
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
