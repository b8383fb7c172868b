// Artifacts: items a unit can carry that replace its damage modifiers and give it an attack.
#pragma once

#include "foundation/basic_types.h"

// The artifact definition's sixteen damage modifiers (the object definition's
// layout), or NULL when the artifact is missing or not ready.
const i16 *get_artifact_damage_modifiers(i16 artifact_index);
