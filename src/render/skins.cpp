#include "render/skins.h"

// Least behaviour until the module is built.
void initialize_skins() {}
void initialize_skins_for_new_map() {}
void dispose_skins() {}
void count_skin_texels(bool) {}

i16 get_skin(i16, i16, const skelmodel_colors *) { return -1; }
