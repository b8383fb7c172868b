#include "render/ground_shadow_decal.h"

// Least behaviour until the module is built.
void initialize_shbl_decal() {}
void initialize_shbl_decal_for_new_map() {}
void dispose_shbl_decal() {}
void draw_shbl_decals() {}
