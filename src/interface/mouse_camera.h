// The mouse camera control: before selection sees an input record, its camera
// keys become the observer's five analog axes and are written back as the
// record's camera actions, and its cursor becomes relative to the view.
#pragma once

#include "foundation/basic_types.h"

struct action_queue_record;
struct rectangle;

// origin: the view's top-left in client pixels; view: its rectangle; a view
// drawn at half size halves the cursor unless full_size; transition: the
// camera-transition flag word (a running camera move takes the camera keys).
void update_mouse_camera_control(action_queue_record *record, i16 origin_x, i16 origin_y, const rectangle *view,
    bool full_size, u32 transition);
