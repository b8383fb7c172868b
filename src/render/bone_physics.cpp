#include "render/bone_physics.h"

// Nothing to do until the module is built.
void age_bone_physics() {}
