// What the renderer's model modules share among themselves.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

#include "render/skelmodel_instances.h"
#include "world/objects.h"

// The world object that owns the instance, none when it has none. Inline:
// an animated unit asks for it several times a tick.
inline object_data *skelmodel_owner_object(const skelmodel *model)
{
    if (!model || !(model->flags & SKELMODEL_OWNER_OBJECT) || model->owner < 0 || model->owner >= MAXIMUM_OBJECTS ||
        object_data_array.high_index < 0 || model->owner >= object_data_array.high_index)
        return nullptr;
    return get_object(model->owner);
}

