#include "map_actions/ambient_life.h"

void initialize_monster_ambient_life() {}
u32 new_monster_ambient_action(i16) { return 0; }
