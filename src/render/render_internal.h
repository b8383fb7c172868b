// What the renderer's model modules share among themselves.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/byte_swapping.h"

struct skelmodel;
struct object_data;

// The world object that owns the instance, none when it has none.
object_data *skelmodel_owner_object(const skelmodel *model);

