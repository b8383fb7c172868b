#include "render/skeletal_animations.h"

#include "foundation/data_arrays.h"

data_array skeletal_animation_data_array = {"skelanims", 350, 12, 0};

void dispose_skeletal_animations()
{
    make_data_array_invalid(&skeletal_animation_data_array);
}
