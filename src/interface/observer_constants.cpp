/*
 * Keeps the index of the loaded 'obpc' definition and hands out either that definition or a
 * built-in table. Initialize has to come before load, since it allocates the group that load
 * searches. A failed load or a dispose sets the index back to NONE, and the getter then returns
 * the built-in table, so its callers get a usable pointer without checking whether a load
 * succeeded.
 */
#include "interface/observer_constants.h"

#include "foundation/definitions.h"
#include "foundation/errors.h"

const observer_physics_constants built_in_observer_physics_constants = {
    {
        {42, 4, 4, 42, 4, 4},
        {42, 4, 4, 42, 4, 4},
        {68, 4, 4, 68, 4, 4},
        {546, 78, 91, 546, 78, 91},
        {8, 2, 2, 8, 2, 2},
        {34, 34, 34, 34, 34, 34},
        {10922, 1560, 1560, 10922, 1560, 1560},
    },
    {},
};

definition_group observer_physics_constants_definitions = {"observer physics constants", 'obpc', 1, 1,
    i16(sizeof(observer_physics_constants)), nullptr, nullptr, nullptr, nullptr, observer_physics_constants_descriptor};

static i16 loaded_constants = NONE;

void initialize_observer_constants()
{
    allocate_definitions(&observer_physics_constants_definitions);
}

bool load_observer_constants(tag constants_tag)
{
    make_definitions_invalid(&observer_physics_constants_definitions);
    make_definitions_valid(&observer_physics_constants_definitions);
    loaded_constants = get_definition_index(&observer_physics_constants_definitions, constants_tag);
    if (!definition_is_ready(&observer_physics_constants_definitions, loaded_constants)) {
        // A stale index would make the getter ask the group for a definition that is not ready;
        // NONE sends it to the built-in table.
        loaded_constants = NONE;
        report_error(error_data_missing, __FILE__, __LINE__, "observer physics constants missing.");
        return false;
    }
    return true;
}

void dispose_observer_constants()
{
    loaded_constants = NONE;
    make_definitions_invalid(&observer_physics_constants_definitions);
}

const observer_physics_constants *get_observer_constants()
{
    const void *loaded = loaded_constants == NONE
        ? nullptr
        : get_definition(&observer_physics_constants_definitions, loaded_constants);
    return loaded ? static_cast<const observer_physics_constants *>(loaded) : &built_in_observer_physics_constants;
}
