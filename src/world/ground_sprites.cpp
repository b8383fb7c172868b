#include "world/ground_sprites.h"

// Least behaviour until the module is built.
void initialize_ground_sprites() {}
void load_ground_sprites(tag) {}
void dispose_ground_sprites() {}
