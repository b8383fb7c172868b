#include "units/visibility.h"

// Least behaviour until the module is built.
void initialize_monster_visibility_for_new_map() {}

// Every cell is visible until the module is built.
u8 get_cell_visibility(i32, i32) { return 3; }

void mark_monster_visibility(i16) {}
void update_monster_visibility() {}
