// Ground sprites.
#pragma once

#include "foundation/basic_types.h"

void initialize_ground_sprites();
void dispose_ground_sprites();
