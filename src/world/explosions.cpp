#include "world/explosions.h"

// Nothing to do until the module is built.
void update_explosions() {}

// Least behaviour until the module is built.
void initialize_explosions() {}
void initialize_explosions_for_new_map() {}
void dispose_explosions() {}
