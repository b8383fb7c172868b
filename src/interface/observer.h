// The observer: the player's camera.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/maths.h"

struct render_view;

// The camera's place, kept with a saved game.
struct observer_position {
    i32 x;
    i32 y;
    u16 facing;
    u16 reserved;
};

void initialize_observer();
bool initialize_observer_for_new_map(tag constants_tag);
void dispose_observer();
void build_observer_view(render_view *view, i16 elapsed);
// The camera the player looks through: scripted camera moves and the
// object-watching camera write it; sounds are heard from its point.
struct observer_camera {
    i32 x, y, z;
    u16 facing;
    i16 pitch;
    i32 zoom;
};
observer_camera *get_observer_camera();

void get_observer_position(observer_position *position);
void set_observer_position(const observer_position *position);
// The sound listener: the camera's point; false before the observer has a
// position on this map.
bool get_observer_listener(world_point3d *listener);
// The camera's zoom, kept with a saved game.
i32 get_observer_zoom();

// Starts a camera shake of kind -1/0/1; -1 magnitude or duration take the
// kind's defaults. Least behaviour until the camera is built: the last request
// is kept, nothing shakes.
void start_observer_shake(i16 kind, i32 magnitude, i32 duration);
struct observer_shake_request {
    i16 kind;
    i32 magnitude;
    i32 duration;
    u32 count;  // requests so far
};
const observer_shake_request *get_last_observer_shake();
