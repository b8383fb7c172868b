/*
 * Sets up and retires the two tables behind skeletal models, the instance array and the definition
 * group. initialize_skelmodels allocates both and has to come first; after that, each map makes
 * them valid at its start and invalid at its end. Definition lookups here find nothing, so callers
 * must accept null, NONE or 0.
 */
#include "render/skeletal_models.h"

#include "foundation/data_arrays.h"
#include "render/skelmodel_instances.h"

// Interface step: final records and calls, least bodies.

static constexpr byte_swap_code skeletal_model_definition_codes[] = {
    BYTE_SWAP_GROUP, 1,
    BYTE_SWAP_4, 4, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_GROUP, MAXIMUM_SKELMODEL_BLOCKS, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2, BYTE_SWAP_2, 4, BYTE_SWAP_END,
    BYTE_SWAP_END};
// Checked while compiling, so a change to the record that the codes no longer cover stops the
// build.
static_assert(byte_swap_descriptor_covers<skeletal_model_definition>(skeletal_model_definition_codes));
const byte_swap_descriptor skeletal_model_definition_descriptor = skeletal_model_definition_codes;

definition_group skeletal_model_definitions = {"skeletal model", 'skmd', 1, 350,
    i16(sizeof(skeletal_model_definition)), nullptr, nullptr, nullptr, nullptr, skeletal_model_definition_descriptor};

void initialize_skelmodels()
{
    allocate_data_array_with_identifiers(&skelmodel_data_array);
    allocate_definitions(&skeletal_model_definitions);
}

void initialize_skelmodels_for_new_map()
{
    make_data_array_valid(&skelmodel_data_array);
    make_definitions_valid(&skeletal_model_definitions);
}

void dispose_skelmodels()
{
    make_data_array_invalid(&skelmodel_data_array);
    make_definitions_invalid(&skeletal_model_definitions);
}

bool read_skelmodel_data(tag_handle, skeletal_model_definition *, bool) { return false; }
i32 skelmodel_postprocess(definition_group *, i16, tag_handle, void *) { return 0; }
void mark_skeletal_model_dependencies(i16, void *) {}
skeletal_model_definition *get_skelmodel_definition(i16) { return nullptr; }
const skmd_block_view *get_skelmodel_block(i16, i16) { return nullptr; }
i16 get_skelmodel_animation_set(i16) { return NONE; }
i32 get_skelmodel_animation_count(i16) { return 0; }

// Multiplies |k| times, so 3 gives 8 and -2 gives 0.25, while 0 skips both loops and gives 1.
f32 power_of_two(i32 k)
{
    f32 value = 1.0f;
    for (; k > 0; k--) value *= 2.0f;
    for (; k < 0; k++) value *= 0.5f;
    return value;
}
