#include "interface/mouse_camera.h"

// Least behaviour until the module is built.
void update_mouse_camera_control(action_queue_record *) {}
