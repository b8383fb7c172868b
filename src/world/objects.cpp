#include "world/objects.h"

definition_group object_definitions = {"object", 'obje', 1, 128, i16(sizeof(object_definition)), nullptr, nullptr,
    nullptr, nullptr, nullptr};

// Least behaviour until the module is built.
void initialize_objects() {}
void initialize_objects_for_new_map() {}
void dispose_objects() {}
void mark_object_dependencies() {}
