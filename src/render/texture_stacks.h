// Texture stacks ('txst' tags).
#pragma once

#include "foundation/basic_types.h"

void initialize_texture_stacks();
void initialize_texture_stacks_for_new_map();
void dispose_texture_stacks();
