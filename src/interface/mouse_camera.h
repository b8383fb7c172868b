// The mouse camera control.
#pragma once

#include "foundation/basic_types.h"

struct action_queue_record;

void update_mouse_camera_control(action_queue_record *record);
