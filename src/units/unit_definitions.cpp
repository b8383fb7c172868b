#include "units/unit_definitions.h"

definition_group unit_definitions = {"unit", 'unit', 2, MAXIMUM_UNIT_DEFINITIONS, i16(sizeof(unit_definition)),
    nullptr, nullptr, nullptr, nullptr, nullptr};
