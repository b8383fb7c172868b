#include "world/wind.h"

// Nothing to do until the module is built.
void update_wind() {}

// Least behaviour until the module is built.
void initialize_wind() {}
void load_wind(tag) {}
void dispose_wind() {}

bool get_wind_velocity(i32 out[3])
{
    out[0] = out[1] = out[2] = 0;
    return false;
}
