#include "world/object_watching_camera.h"

// Nothing is watched until the module is built.
void watch_object(i16) {}
