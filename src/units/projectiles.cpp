#include "units/projectiles.h"

// Nothing to do until the module is built.
void update_projectiles() {}

// Least behaviour until the module is built.
void initialize_projectiles() {}
void initialize_projectiles_for_new_map() {}
void dispose_projectiles() {}
