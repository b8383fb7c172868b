// Skins of skeletal models.
#pragma once

#include "foundation/basic_types.h"

void initialize_skins();
void initialize_skins_for_new_map();
void dispose_skins();
void count_skin_texels(bool show_progress);
