#include "world/local_lights.h"

// Nothing to do until the module is built.
void update_local_lights() {}

// Least behaviour until the module is built.
void initialize_local_lights() {}
void initialize_local_lights_for_new_map() {}
void dispose_local_lights() {}
