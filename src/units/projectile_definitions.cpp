#include "units/projectile_definitions.h"

definition_group projectile_definitions = {"projectile", 'proj', 2, 500, 256, nullptr, nullptr, nullptr, nullptr,
    nullptr};
definition_group projectile_group_definitions = {"projectile group", 'prgr', 1, 1024, 512, nullptr, nullptr, nullptr,
    nullptr, nullptr};
