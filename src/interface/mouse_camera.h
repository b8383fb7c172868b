// The mouse camera control: before selection sees an input record, its camera
// keys, mouse-look and screen-edge scrolling become the observer's five analog
// axes and are written back as the record's camera actions, and its cursor
// becomes relative to the view.
#pragma once

#include "platform/basic_types.h"

struct action_queue_record;
struct rectangle;

// origin: the view's top-left in client pixels; view: its rectangle; a view
// drawn at half size halves the cursor unless full_size; transition: the
// camera-transition flag word (a running camera move takes the camera keys).
void update_mouse_camera_control(action_queue_record *record, i16 origin_x, i16 origin_y, const rectangle *view,
    bool full_size, u32 transition);

// Adds screen-edge scrolling for a cursor (x, y) in the view to the four axes,
// each left within -1..1. mouse_flags are the binding set's mouse flags: 0x4
// and 0x8 give the top and bottom bands, 0x2 inverts all but forward.
void edge_scroll_axes(const rectangle *view, i32 x, i32 y, u32 mouse_flags, f32 *forward, f32 *sidestep, f32 *turn,
    f32 *orbit);

// Edge scrolling waits until the cursor has been inside the view again
// (the action queue's flush clears this).
void clear_mouse_camera_entered_view();
// Leaves mouse-look, if on, and forgets the state (new map, tests).
void reset_mouse_camera_control();
