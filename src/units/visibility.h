// Unit visibility.
#pragma once

#include "foundation/basic_types.h"

void initialize_monster_visibility_for_new_map();
