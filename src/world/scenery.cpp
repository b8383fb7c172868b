#include "world/scenery.h"

// Nothing to do until the module is built.
void update_animated_scenery() {}

// Least behaviour until the module is built.
void initialize_scenery() {}
void initialize_scenery_for_new_map() {}
void dispose_scenery() {}
