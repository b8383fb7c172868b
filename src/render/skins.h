// Skins of skeletal models.
#pragma once

#include "foundation/basic_types.h"

void initialize_skins();
void initialize_skins_for_new_map();
void dispose_skins();
void count_skin_texels(bool show_progress);

struct skelmodel_colors;
// The skin of (texture stack, variant, colours); least behaviour until skins
// are drawn: none (-1).
i16 get_skin(i16 texture_stack, i16 variant, const skelmodel_colors *colors);
