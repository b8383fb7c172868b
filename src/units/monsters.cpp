#include "units/monsters.h"

#include "world/path.h"

data_array monster_data_array = {"monster", MAXIMUM_MONSTERS, i16(sizeof(monster_data)), 0};

// Units do not act yet.
void update_monsters() {}

// Units are not killed yet.
void kill_all_monsters_of_team(i16) {}

// Least behaviour until the module is built.
// Least behaviour until the module is built: the paths units walk are kept
// by the monsters' hooks.
void initialize_monsters() { initialize_paths(); }
void initialize_monsters_for_new_map() { initialize_paths_for_new_map(); }
void dispose_monsters() { dispose_paths(); }
void preload_monster_animations() {}

// No unit is made until the module is built.
void unit_marker_palette_proc(marker_palette_entry *) {}
i16 new_monster(marker_data *) { return NONE; }

// Nothing is marked until the module is built.
void mark_monster_object_dependencies(i16) {}
