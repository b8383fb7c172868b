// Bone physics of skeletal models: pooled records aged each tick.
#pragma once

#include "foundation/basic_types.h"

void age_bone_physics();
