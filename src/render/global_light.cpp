#include "render/global_light.h"

// Least behaviour until the module is built.
void load_global_light(tag) {}
