#include "world/media.h"

#include "foundation/definitions.h"

definition_group media_definitions = {"media", 'medi', 1, 2, 256, nullptr, nullptr, nullptr, nullptr, nullptr};
