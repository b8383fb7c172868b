// The game's main window and its OpenGL context.
#pragma once

#include "foundation/basic_types.h"

void dispose_opengl_context();
