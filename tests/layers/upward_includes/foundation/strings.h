// An upward include the layer check must refuse: the foundation reaching the renderer.
#pragma once

#include "platform/basic_types.h"
#include "render/screen.h"
