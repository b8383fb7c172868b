// Wind.
#pragma once

#include "foundation/basic_types.h"

void update_wind();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_wind();
void load_wind(tag wind_tag);
void dispose_wind();

// The map's wind (8.8 per component); false (and zero) without wind. Least
// behaviour until wind is built: none.
bool get_wind_velocity(i32 out[3]);
