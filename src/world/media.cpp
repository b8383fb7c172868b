#include "world/media.h"

#include "foundation/definitions.h"

definition_group media_definitions = {"media", 'medi', 1, 2, sizeof(media_definition), nullptr, nullptr, nullptr,
    nullptr, media_definition_descriptor};

// Least behaviour until the module is built.
void start_media_ambient_group(i16) {}

i16 get_media_projectile(i16) { return -1; }
