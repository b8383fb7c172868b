#include "render/skeletal_models.h"

// No model blocks are read yet.
bool read_skelmodel_data(tag_handle, skeletal_model_definition *, bool)
{
    return false;
}

// Least behaviour until the module is built.
void initialize_skelmodels() {}
void initialize_skelmodels_for_new_map() {}
void dispose_skelmodels() {}
