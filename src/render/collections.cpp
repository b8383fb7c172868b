#include "render/collections.h"

// No collection data is read yet: nothing is ever bootstrapped.
bool bootstrap_collection(tag_handle, collection_definition *, bool)
{
    return false;
}

void save_collection_preload_data(tag, tag_handle)
{
}

// Least behaviour until the module is built.
void initialize_shapes() {}
void initialize_shapes_for_new_map(bool) {}
void dispose_shapes() {}
// No collection is loaded until the module is built.
i16 get_collection(tag) { return -1; }
i16 get_collection_picture_count(i16) { return 0; }
