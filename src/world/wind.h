// Wind.
#pragma once

#include "foundation/basic_types.h"

void update_wind();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_wind();
void load_wind(tag wind_tag);
void dispose_wind();
