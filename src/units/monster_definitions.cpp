#include "units/monster_definitions.h"

definition_group monster_definitions = {"monster", 'mons', 1, 1024, i16(sizeof(monster_definition)), nullptr,
    nullptr, nullptr, nullptr, nullptr};
