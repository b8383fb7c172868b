// Skeletal models ('skmd' tags): their level-of-detail blocks and instances.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/tag_file_formats.h"

struct skeletal_model_definition;

// Reads the model's level-of-detail blocks, through the read-ahead window
// when preloading; nonzero on success.
bool read_skelmodel_data(tag_handle handle, skeletal_model_definition *definition, bool preload);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_skelmodels();
void initialize_skelmodels_for_new_map();
void dispose_skelmodels();
