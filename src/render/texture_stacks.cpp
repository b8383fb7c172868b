#include "render/texture_stacks.h"

// Least behaviour until the module is built.
void initialize_texture_stacks() {}
void initialize_texture_stacks_for_new_map() {}
void dispose_texture_stacks() {}
