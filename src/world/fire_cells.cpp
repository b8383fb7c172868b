#include "world/fire_cells.h"

// Nothing to do until the module is built.
void update_fire_cells() {}

// Least behaviour until the module is built.
void initialize_fire_cells() {}
void initialize_fire_cells_for_new_map() {}
void dispose_fire_cells() {}
