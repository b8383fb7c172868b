#include "world/lightning.h"

// Nothing to do until the module is built.
void update_lightning() {}

// Least behaviour until the module is built.
void initialize_lightning() {}
void initialize_lightning_for_new_map() {}
void dispose_lightning() {}
