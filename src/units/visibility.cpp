#include "units/visibility.h"

// Least behaviour until the module is built.
void initialize_monster_visibility_for_new_map() {}
