#include "world/lightning.h"

// Nothing to do until the module is built.
void update_lightning() {}

// Least behaviour until the module is built.
definition_group lightning_definitions = {"lightning systems", 'ligh', 1, 4, 64, nullptr, nullptr, nullptr, nullptr,
    nullptr};

void initialize_lightning() { allocate_definitions(&lightning_definitions); }
void initialize_lightning_for_new_map() { make_definitions_valid(&lightning_definitions); }
void dispose_lightning() { make_definitions_invalid(&lightning_definitions); }

i16 new_lightning(i16, i16, const world_point3d *, i16, const world_point3d *) { return NONE; }
