#include "world/artifacts.h"

// No artifact is loaded until the group is built.
const i16 *get_artifact_damage_modifiers(i16) { return nullptr; }
